#!/usr/bin/env bash
# The 64-bit Windows modules, cross-built with MinGW-w64 in build-win/ (a separate configure of
# the same sources), and their tests under Wine.
#
#   windows-build.sh          configures and builds build-win/, then puts the five bundles
#                             (name.vst3/Contents/x86_64-win/name.vst3) into build-win/dist/
#   windows-build.sh test     the same, then runs the Windows tests; when the Windows tools are
#                             not installed, says so and does nothing
#
# The Linux build in build/ must exist: the tests compare the Windows modules with its modules.
set -euo pipefail
cd "$(dirname "$0")/.."

mode="${1:-build}"
jobs="${VESPERINE_JOBS:-$(nproc)}"

tools_present() {
    command -v x86_64-w64-mingw32-g++-posix >/dev/null &&
    command -v x86_64-w64-mingw32-windres >/dev/null &&
    command -v nasm >/dev/null &&
    command -v wine >/dev/null &&
    [ -f /usr/x86_64-w64-mingw32/lib/libz.a ] &&
    /usr/bin/python3 -c 'import pefile' 2>/dev/null
}

if ! tools_present; then
    if [ "$mode" = test ]; then
        echo "Windows tools (MinGW-w64, nasm, Wine, pefile) not installed: Windows tests not run"
        exit 0
    fi
    echo "Windows tools (MinGW-w64, nasm, Wine, pefile) not installed: run scripts/deps.sh" >&2
    exit 1
fi

# The Linux build's renderer and maths probe, for the Linux/Windows comparison tests.
native=()
if [ -f build/native-tools.cmake ]; then
    native=(-DVESPERINE_NATIVE_BUILD_DIR="$PWD/build")
elif [ "$mode" = test ]; then
    echo "build/native-tools.cmake is missing: build the Linux tree (with its tests) first" >&2
    exit 1
fi

cmake -S . -B build-win -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/mingw-w64-x86_64.cmake" "${native[@]}"
cmake --build build-win -j"$jobs"
rm -rf build-win/dist
cmake --install build-win

if [ "$mode" = test ]; then
    ctest --test-dir build-win --output-on-failure -j"$jobs"
fi
