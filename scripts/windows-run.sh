#!/usr/bin/env bash
# Runs a Windows program under Wine, headless, in a Wine prefix of the build tree.
#
#   windows-run.sh PREFIX PROGRAM [ARGS...]
#
# The prefix is made on first use (under a lock, since ctest starts several programs at once).
set -euo pipefail

prefix="$1"
shift

export WINEPREFIX="$prefix"
export WINEDEBUG=-all
# No .NET or HTML engine: neither is needed, and their installers would ask.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

if [ ! -f "$prefix/.vesperine-ready" ]; then
    mkdir -p "$(dirname "$prefix")"
    (
        flock 9
        if [ ! -f "$prefix/.vesperine-ready" ]; then
            wineboot -i >/dev/null 2>&1
            wineserver -w
            touch "$prefix/.vesperine-ready"
        fi
    ) 9>"$prefix.lock"
fi

exec wine "$@"
