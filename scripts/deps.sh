#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any of them is missing.
#
#   deps.sh                 the packages of the Linux build and of the Windows cross-build
#   deps.sh --linux-only    the Linux build's packages only
#   deps.sh --tests         both, and what the test command adds: Ardour for the trial in a DAW
#                           and gdb for the stacks of a run that hangs
#
# Run as a desktop user, it installs what is missing with sudo (or says which command to run
# as root); as root it runs apt-get itself.
set -euo pipefail
source "$(dirname "$0")/as-root.sh"

linux_packages=(
    build-essential cmake ninja-build pkg-config ccache
    juce-modules-source
    libfreetype-dev libfontconfig1-dev libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev
    libxext-dev libasound2-dev libpng-dev libjpeg-dev zlib1g-dev
    # The XML parser of state texts from outside.
    libexpat1-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    # The state tests make a UTF-8 locale of their own with localedef from its sources.
    locales
    # The editor tests drive a virtual X server's pointer and keyboard, with and without a
    # window manager.
    xvfb xauth libxtst-dev openbox x11-utils
    python3
)
# The Windows cross build: MinGW-w64, zlib for MinGW, nasm (libjpeg-turbo), dpkg-dev (apt-get
# source), Wine for its tests and pefile to inspect its modules.
windows_packages=(
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    libz-mingw-w64-dev nasm dpkg-dev
    wine wine64
    python3-pefile
)

# The trial in a DAW (tests/ardour): Debian's Ardour, run headless, and gdb.
test_packages=(ardour gdb)

packages=("${linux_packages[@]}")
case "${1:-}" in
    "") packages+=("${windows_packages[@]}") ;;
    --linux-only) ;;
    --tests) packages+=("${windows_packages[@]}" "${test_packages[@]}") ;;
    *) echo "usage: $0 [--linux-only | --tests]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
    # The status is taken whole, not piped into grep -q (which, stopping early, can make the
    # pipeline fail under pipefail).
    status="$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)"
    [ "$status" = "install ok installed" ] || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    # A user is asked for root once, for this whole step run as root.
    if [ "$(id -u)" -ne 0 ]; then
        as_root bash "$(cd "$(dirname "$0")" && pwd)/deps.sh" "$@"
        exit
    fi
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
