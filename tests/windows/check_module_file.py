#!/usr/bin/env python3
"""Checks a Windows module file: its exports and their ordinals, its version resource, its
manifest, and that it imports nothing but Windows system DLLs.

    check_module_file.py MODULE NAME
"""
import sys
import xml.etree.ElementTree as ET

import pefile

RT_VERSION = 16
RT_MANIFEST = 24

# DLLs that every Windows installation has; a module that needs anything else (a compiler
# runtime, a library DLL) would fail to load on a clean machine.
SYSTEM_DLLS = {
    "advapi32.dll", "comctl32.dll", "comdlg32.dll", "crypt32.dll", "d2d1.dll", "d3d11.dll",
    "dwmapi.dll", "dwrite.dll", "dxgi.dll", "gdi32.dll", "imm32.dll", "iphlpapi.dll",
    "kernel32.dll", "msvcrt.dll", "ole32.dll", "oleaut32.dll", "opengl32.dll", "rpcrt4.dll",
    "setupapi.dll", "shell32.dll", "shlwapi.dll", "user32.dll", "uxtheme.dll", "version.dll",
    "winhttp.dll", "wininet.dll", "winmm.dll", "ws2_32.dll", "wsock32.dll",
}

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def main():
    path, name = sys.argv[1], sys.argv[2]
    pe = pefile.PE(path)

    check(pe.FILE_HEADER.Machine == pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"], "not an x64 image")
    check(pe.is_dll(), "not a DLL")

    # Exports: exactly the three entry points, ordinals 1 to 3 in alphabetical order, under the
    # module file's name.
    exports = getattr(pe, "DIRECTORY_ENTRY_EXPORT", None)
    check(exports is not None, "no export directory")
    if exports is not None:
        found = [(s.ordinal, s.name.decode() if s.name else None) for s in exports.symbols]
        check(found == [(1, "ExitDll"), (2, "GetPluginFactory"), (3, "InitDll")], f"exports {found}")
        dll_name = pe.get_string_at_rva(exports.struct.Name).decode()
        check(dll_name == f"{name}.vst3", f"export name {dll_name!r}")

    # Imports: Windows system DLLs only.
    imports = sorted(e.dll.decode().lower() for e in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []))
    foreign = [d for d in imports if d not in SYSTEM_DLLS]
    check(not foreign, f"imports non-system DLLs {foreign}")
    check("kernel32.dll" in imports, f"imports {imports}")
    delay = [e.dll.decode() for e in getattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT", [])]
    check(not [d for d in delay if d.lower() not in SYSTEM_DLLS], f"delay-loads {delay}")

    # Version resource, fixed part.
    fixed_records = getattr(pe, "VS_FIXEDFILEINFO", [])
    check(len(fixed_records) == 1, "one fixed version record")
    fixed = fixed_records[0] if fixed_records else None
    expected_fixed = {
        "FileVersionMS": 0x00020002, "FileVersionLS": 0x00030000,  # 2.2.3.0
        "ProductVersionMS": 0, "ProductVersionLS": 0,
        "FileFlagsMask": 0, "FileFlags": 0, "FileOS": 0, "FileType": 0, "FileSubtype": 0,
        "FileDateMS": 0, "FileDateLS": 0,
    }
    for field, value in expected_fixed.items() if fixed else []:
        check(getattr(fixed, field) == value, f"{field} = {getattr(fixed, field):#x}, expected {value:#x}")

    # Version resource, strings and translation.
    tables, translations = [], []
    for info in (getattr(pe, "FileInfo", None) or [[]])[0]:
        if info.Key == b"StringFileInfo":
            tables.extend(info.StringTable)
        elif info.Key == b"VarFileInfo":
            translations.extend(v.entry for v in info.Var)
    check([t.LangID for t in tables] == [b"040904E4"], f"string tables {[t.LangID for t in tables]}")
    if tables:
        entries = [(k.decode(), v.decode()) for k, v in tables[0].entries.items()]
        expected_entries = [
            ("CompanyName", "Quorvane Audio"),
            ("FileDescription", name),
            ("FileVersion", "2.2.3"),
            ("ProductName", name),
            ("ProductVersion", "2.2.3"),
        ]
        check(entries == expected_entries, f"string entries {entries}")
    check(translations == [{b"Translation": "0x0409 0x04e4"}], f"translation {translations}")

    # Manifest.
    resources = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    manifests = [entry for entry in resources.entries if entry.id == RT_MANIFEST] if resources else []
    check(len(manifests) == 1, "one manifest resource")
    if manifests:
        leaves = [lang for res in manifests[0].directory.entries for lang in res.directory.entries]
        check(len(leaves) == 1, f"{len(leaves)} manifests")
        data = pe.get_data(leaves[0].data.struct.OffsetToData, leaves[0].data.struct.Size)
        check_manifest(data)

    if failures:
        for f in failures:
            print(f"{path}: {f}")
        return 1
    print(f"{name}: exports, version resource, manifest and imports as expected")
    return 0


def check_manifest(data):
    ns = {
        "v1": "urn:schemas-microsoft-com:asm.v1",
        "v3": "urn:schemas-microsoft-com:asm.v3",
    }
    root = ET.fromstring(data)
    levels = root.findall("v3:trustInfo/v3:security/v3:requestedPrivileges/v3:requestedExecutionLevel", ns)
    check([(l.get("level"), l.get("uiAccess")) for l in levels] == [("asInvoker", "false")],
          f"execution level {[l.attrib for l in levels]}")
    deps = root.findall("v1:dependency/v1:dependentAssembly/v1:assemblyIdentity", ns)
    got = [(d.get("type"), d.get("name"), d.get("version"), d.get("processorArchitecture"),
            d.get("publicKeyToken"), d.get("language")) for d in deps]
    check(got == [("win32", "Microsoft.Windows.Common-Controls", "6.0.0.0", "*", "6595b64144ccf1df", "*")],
          f"dependencies {got}")


if __name__ == "__main__":
    sys.exit(main())
