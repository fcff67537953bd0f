#!/usr/bin/env bash
# Headless trial of the five VST3 bundles in Ardour 7 (Debian's ardour package, ardour7-lua).
# For each plug-in, in a new temporary session on Ardour's Dummy backend:
#   1. choose a factory preset and set p1 = 0.1 at once, ten times: the edit must hold;
#   2. save the session after a preset and an edit, choose another preset, reload the session:
#      the saved state must come back;
#   3. with TRIAL_USER_PRESET=1 only: choose a factory preset and at once load a saved user
#      preset (Ardour 7.3 hangs in loading a user preset of these bundles; the run then times out).
# Ardour's controls, what the plug-in reported to Ardour and the plug-in's own saved state are
# all checked after 400-500 ms of running engine.
#
# Usage: tests/ardour/program-change-trial.sh BUILD_OR_BUNDLE_FOLDER [plugin...]
#   e.g. tests/ardour/program-change-trial.sh build
#        tests/ardour/program-change-trial.sh build/ostrel_artefacts/Release/VST3 ostrel
# Needs `apt-get install ardour`. Not part of CI (Ardour is no CI dependency); run it by hand.
# Uses a private HOME and XDG folders under a temporary folder (kept with KEEP_TRIAL=1), never
# the user's own Ardour settings. TRIAL_TIMEOUT (seconds, default 90) bounds each plug-in's run.
# Exits non-zero when any check fails. About 13 s a plug-in.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
folder="${1:?usage: $0 BUILD_OR_BUNDLE_FOLDER [plugin...]}"
folder="$(cd "$folder" && pwd)"
shift

# Plug-in name and the name of its first control.
declare -A first_control=(
    [ostrel]=size [brimvale]=absence [tessiel]=mass [quillon]=age [morvath]=exposure
)
plugins=("$@")
[ ${#plugins[@]} -gt 0 ] || plugins=(ostrel brimvale tessiel quillon morvath)

command -v ardour7-lua >/dev/null || { echo "ardour7-lua not found (apt-get install ardour)"; exit 2; }
scanner=/usr/lib/ardour7/ardour-vst3-scanner
[ -x "$scanner" ] || { echo "$scanner not found"; exit 2; }

work="$(mktemp -d /tmp/program-change-trial.XXXXXX)"
if [ "${KEEP_TRIAL:-0}" = 1 ]; then
    echo "keeping $work"
else
    trap 'rm -rf "$work"' EXIT
fi

export HOME="$work/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache" XDG_DATA_HOME="$HOME/.local/share"
mkdir -p "$HOME/.vst3" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME"
unset VST3_PATH

status=0
for name in "${plugins[@]}"; do
    [ -n "${first_control[$name]:-}" ] || { echo "unknown plug-in $name"; exit 2; }
    bundle="$(find "$folder" -maxdepth 5 -type d -name "$name.vst3" -path '*VST3*' | sort | head -n 1)"
    [ -z "$bundle" ] && bundle="$(find "$folder" -maxdepth 5 -type d -name "$name.vst3" | sort | head -n 1)"
    [ -n "$bundle" ] || { echo "FAIL $name: no $name.vst3 under $folder"; status=1; continue; }
    ln -sfn "$bundle" "$HOME/.vst3/$name.vst3"
    # ardour7-lua only reads the plug-in cache; the scanner writes it for the path Ardour searches.
    LD_LIBRARY_PATH=/usr/lib/ardour7 "$scanner" -q -f "$HOME/.vst3/$name.vst3"
done

for name in "${plugins[@]}"; do
    [ -e "$HOME/.vst3/$name.vst3" ] || continue
    log="$work/$name.log"
    start=$(date +%s.%N)
    TRIAL_PLUGIN="$name" TRIAL_P1="${first_control[$name]}" TRIAL_SESSION="$work/sessions/$name" \
        timeout "${TRIAL_TIMEOUT:-90}" stdbuf -oL ardour7-lua "$here/program-change-trial.lua" >"$log" 2>&1 || true
    seconds=$(echo "$(date +%s.%N) - $start" | bc)
    grep -vE '^\[WARNING\]: Falling back|^Butler drops|^lua/unknown direct dispatch' "$log" | grep -v '^RESULT' || true
    if grep -q "^RESULT $name PASS" "$log"; then
        printf 'PASS %s (%.1f s)\n' "$name" "$seconds"
    else
        result="$(grep "^RESULT $name" "$log" || echo "no result: Ardour hung or stopped early, see above")"
        printf 'FAIL %s (%.1f s): %s\n' "$name" "$seconds" "$result"
        status=1
    fi
done

exit $status
