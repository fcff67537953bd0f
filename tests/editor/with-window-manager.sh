#!/usr/bin/env bash
# Runs a program on the current X display with a window manager (openbox) running, as on a
# desktop: it frames and places the windows and hands out the input focus.
#
#   with-window-manager.sh PROGRAM [ARGS...]
set -uo pipefail

openbox --sm-disable >/dev/null 2>&1 &
wm=$!

# Waits until the window manager has taken over the screen (it announces itself on the root),
# for at most 20 s on a slow machine. The property is read whole, not piped into a reader that
# may stop early: under pipefail a pipe that closes early fails the test although it matched.
for _ in $(seq 200); do
    [[ "$(xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null)" == *"window id"* ]] && break
    sleep 0.1
done

"$@"
status=$?
kill "$wm" 2>/dev/null
wait "$wm" 2>/dev/null
exit "$status"
