#!/usr/bin/env bash
# Builds the five VST3 plug-ins and installs them for the user who runs the script, into
# ~/.vst3; then cross-builds the five Windows modules into build-win/dist/.
#
#   build-install.sh                the Linux plug-ins, then the Windows modules
#   build-install.sh --linux-only   the Linux plug-ins only: no Windows cross-build, and none
#                                   of its packages are installed
#
#   VESPERINE_VST3_INSTALL_DIR=DIR  installs the Linux bundles into DIR instead of ~/.vst3 (for
#                                   example /usr/lib/vst3 for every user, or a DAW's own folder);
#                                   a folder the user cannot write to is installed into with sudo
#
# Run it as yourself: a missing package is installed with sudo (or the script says which
# command to run as root); building and installing run as you. As root (CI) it installs into
# root's ~/.vst3.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/as-root.sh

windows=yes
for arg in "$@"; do
    case "$arg" in
        --linux-only) windows=no ;;
        *) echo "usage: $0 [--linux-only]" >&2; exit 2 ;;
    esac
done

if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
    echo "note: running as root through sudo, so the plug-ins go to root's ~/.vst3; run the" >&2
    echo "      script as yourself to install them for $SUDO_USER" >&2
fi

if [ "$windows" = yes ]; then
    bash scripts/deps.sh
else
    bash scripts/deps.sh --linux-only
fi

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)"

# The install step reads VESPERINE_VST3_INSTALL_DIR itself; here it only decides who installs.
dest="${VESPERINE_VST3_INSTALL_DIR:-$HOME/.vst3}"
existing="$dest"
while [ ! -e "$existing" ]; do
    existing="$(dirname "$existing")"
done

if [ -w "$existing" ]; then
    cmake --install build
else
    as_root env VESPERINE_VST3_INSTALL_DIR="$dest" HOME="$HOME" cmake --install build
    # The install step's record of what it installed stays the user's to write next time.
    as_root chown "$(id -u):$(id -g)" build/install_manifest.txt
fi
echo "The five plug-ins are installed in $dest"

if [ "$windows" = yes ]; then
    bash scripts/windows-build.sh
fi
