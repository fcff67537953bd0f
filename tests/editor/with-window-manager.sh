#!/usr/bin/env bash
# Runs a program on the current X display with a window manager (openbox) running, as on a
# desktop: it frames and places the windows and hands out the input focus.
#
#   with-window-manager.sh PROGRAM [ARGS...]
set -uo pipefail

openbox --sm-disable >/dev/null 2>&1 &
wm=$!

# Waits until the window manager has taken over the screen (it announces itself on the root).
for _ in $(seq 50); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
done

"$@"
status=$?
kill "$wm" 2>/dev/null
wait "$wm" 2>/dev/null
exit "$status"
