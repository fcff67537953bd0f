#!/usr/bin/env bash
# The image libraries of the 64-bit Windows build (its Debian packages: scripts/deps.sh).
#
#   windows-deps.sh libs PREFIX     builds libpng and libjpeg-turbo from Debian's source packages
#                                   as static MinGW libraries into PREFIX (skipped when PREFIX
#                                   already holds this exact build)
#   windows-deps.sh sources         adds the deb-src entries the libs step needs, unless apt
#                                   already serves the source packages (only adding them
#                                   needs root)
#
# Debian has no MinGW packages of the two image libraries, so they are built here from the very
# sources Debian builds its own packages from. Nothing of those sources enters the repository.
# The XML parser, expat, is built the same way.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
source_dir="$(dirname "$here")"
source "$here/as-root.sh"

# Source package versions to build. When the archive no longer serves one, the newest version
# it does serve is taken instead.
png_source=libpng1.6
png_version=1.6.39-2+deb12u5
jpeg_source=libjpeg-turbo
jpeg_version=1:2.1.5-2
expat_source=expat
expat_version=2.5.0-1+deb12u2

# Whether apt serves the image libraries' source packages, that is whether deb-src entries are in
# use. apt-cache's output is taken whole before it is searched: a reader that stops at the first
# match (grep -q in a pipe) kills apt-cache with SIGPIPE, which pipefail reports as a failure.
source_entries_present() {
    local records
    records="$(apt-cache showsrc "$png_source" 2>/dev/null)" || return 1
    grep -q '^Package:' <<< "$records"
}

# apt-get source needs deb-src entries: add them for the mirrors and suites of the binary
# entries, in files of our own, unless apt already serves the source packages. Adding them needs
# root; a user is asked once, for this whole step run as root.
enable_source_archive() {
    if source_entries_present; then
        return
    fi
    echo "Adding deb-src entries to apt's sources, for the image libraries' source packages" >&2
    if [ "$(id -u)" -ne 0 ]; then
        as_root bash "$here/windows-deps.sh" sources
        return
    fi
    local parts sources_list
    eval "$(apt-config shell parts Dir::Etc::sourceparts/d sources_list Dir::Etc::sourcelist/f)"
    parts="${parts%/}"
    local list="$parts/vesperine-deb-src.sources"
    local entries
    entries="$(mktemp)"
    for f in "$parts"/*.sources; do
        [ -e "$f" ] || continue
        [ "$f" = "$list" ] && continue
        sed -n '/^Types:.*\bdeb\b/,/^$/p' "$f" | sed 's/^Types:.*/Types: deb-src/' >> "$entries"
        echo >> "$entries"
    done
    if [ -f "$sources_list" ]; then
        grep -E '^deb ' "$sources_list" | sed 's/^deb /deb-src /' > "$parts/vesperine-deb-src.list" || true
        chmod 644 "$parts/vesperine-deb-src.list"
    fi
    install -m 644 "$entries" "$list"
    rm -f "$entries"
    apt-get update -qq
}

# Fetches and unpacks source package $1, version $2 (or the newest served one) into the current
# folder; prints the unpacked folder's name.
fetch_source() {
    local name="$1" version="$2" v
    local candidates=("$version")
    while read -r v; do
        [ "$v" = "$version" ] || candidates+=("$v")
    done < <(apt-cache showsrc "$name" | sed -n 's/^Version: //p' | sort -rV)
    for v in "${candidates[@]}"; do
        rm -f ./*.dsc
        if apt-get source -qq --download-only "$name=$v" >/dev/null 2>&1; then
            [ "$v" = "$version" ] || echo "note: $name $version is not served; using $v" >&2
            local dsc upstream
            dsc="$(ls ./*.dsc)"
            upstream="${v#*:}"
            upstream="${upstream%-*}"
            rm -rf "$name-$upstream"
            dpkg-source --no-check -x "$dsc" "$name-$upstream" >/dev/null
            echo "$name-$upstream"
            return 0
        fi
    done
    echo "error: no version of source package $name could be fetched" >&2
    return 1
}

build_libs() {
    local prefix="$1"
    mkdir -p "$prefix"
    prefix="$(cd "$prefix" && pwd)"
    local stamp="$prefix/.vesperine-stamp"
    local want="png=$png_version jpeg=$jpeg_version expat=$expat_version toolchain=$(sha1sum "$source_dir/cmake/toolchains/mingw-w64-x86_64.cmake" | cut -c1-12)"
    if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
        return 0
    fi

    enable_source_archive
    local work="$prefix/../deps-src"
    rm -rf "$work"
    mkdir -p "$work"
    chmod 755 "$work"
    cd "$work"

    local toolchain="$source_dir/cmake/toolchains/mingw-w64-x86_64.cmake"
    local common=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release
                  -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_POSITION_INDEPENDENT_CODE=ON)
    local jobs="${VESPERINE_JOBS:-$(nproc)}"

    local png_dir jpeg_dir expat_dir
    png_dir="$(fetch_source "$png_source" "$png_version")"
    cmake -S "$png_dir" -B png-build "${common[@]}" \
        -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF -DSKIP_INSTALL_PROGRAMS=ON \
        -DZLIB_INCLUDE_DIR=/usr/x86_64-w64-mingw32/include -DZLIB_LIBRARY=/usr/x86_64-w64-mingw32/lib/libz.a \
        > png-configure.log 2>&1
    cmake --build png-build -j"$jobs" > png-build.log
    cmake --install png-build > /dev/null

    jpeg_dir="$(fetch_source "$jpeg_source" "$jpeg_version")"
    cmake -S "$jpeg_dir" -B jpeg-build "${common[@]}" \
        -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_JPEG8=OFF \
        -DCMAKE_ASM_NASM_COMPILER=nasm \
        > jpeg-configure.log 2>&1
    cmake --build jpeg-build -j"$jobs" > jpeg-build.log
    cmake --install jpeg-build > /dev/null
    # JUCE's JPEG loader asks for the library's internal declarations next to jpeglib.h.
    cp "$jpeg_dir/jpegint.h" "$prefix/include/"

    # The XML parser of the state texts that come from outside; its sources are in expat/.
    expat_dir="$(fetch_source "$expat_source" "$expat_version")"
    cmake -S "$expat_dir/expat" -B expat-build "${common[@]}" \
        -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF -DEXPAT_BUILD_TESTS=OFF \
        -DEXPAT_BUILD_DOCS=OFF -DEXPAT_BUILD_PKGCONFIG=OFF \
        > expat-configure.log 2>&1
    # Debian's security patches test the value of XML_DTD, which Debian's own (autotools) build
    # defines as 1 and this CMake build defines as empty.
    sed -i 's/^#define XML_DTD$/#define XML_DTD 1/' expat-build/expat_config.h
    grep -q '^#define XML_DTD 1$' expat-build/expat_config.h
    cmake --build expat-build -j"$jobs" > expat-build.log
    cmake --install expat-build > /dev/null

    cd /
    rm -rf "$work"
    echo "$want" > "$stamp"
}

usage="usage: $0 libs PREFIX | sources"
case "${1:-}" in
    libs) [ $# -eq 2 ] || { echo "$usage" >&2; exit 2; }; build_libs "$2" ;;
    sources) [ $# -eq 1 ] || { echo "$usage" >&2; exit 2; }; enable_source_archive ;;
    *) echo "$usage" >&2; exit 2 ;;
esac
