#!/usr/bin/env bash
# Headless trial of the five VST3 bundles in Ardour 7 (Debian's ardour package, ardour7-lua), on
# Ardour's Dummy backend. For each plug-in, in Ardour runs of their own:
#   main         a factory preset and at once p1 = 0.1, ten times: the edit must hold; sessions
#                saved after a factory preset and an edit (six presets), right after a preset
#                with no edit, and with no preset ever chosen, each reloaded in the same process
#                after another preset was chosen: the saved values must come back;
#   fresh 1..3   three sessions saved after a preset and an edit, each reopened in a new process;
#   user-preset  an Ardour preset (Ardour's copy of the plug-in's state) saved, then loaded after
#                edits and right after factory presets: each load returns within a second and
#                brings back the saved values.
# Ardour's controls, what the plug-in reported to Ardour and the plug-in's own saved state are
# all checked after 200-500 ms of running engine.
#
# Usage: tests/ardour/program-change-trial.sh BUILD_OR_BUNDLE_FOLDER [plugin...]
#   e.g. tests/ardour/program-change-trial.sh build
#        tests/ardour/program-change-trial.sh build/ostrel_artefacts/Release/VST3 ostrel
# Needs `apt-get install ardour` (scripts/deps.sh --tests installs it); gdb, where installed,
# prints the stacks of a run that hangs. Uses a private HOME and XDG folders under a temporary
# folder (kept with KEEP_TRIAL=1), never the user's own Ardour settings. TRIAL_TIMEOUT (seconds,
# default 120) bounds each Ardour run; a run that has not finished by then fails, with its stacks.
# Exits non-zero when any check fails.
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
timeout_seconds="${TRIAL_TIMEOUT:-120}"

command -v ardour7-lua >/dev/null || { echo "ardour7-lua not found (apt-get install ardour)"; exit 2; }
scanner=/usr/lib/ardour7/ardour-vst3-scanner
[ -x "$scanner" ] || { echo "$scanner not found"; exit 2; }

work="$(mktemp -d /tmp/program-change-trial.XXXXXX)"
if [ "${KEEP_TRIAL:-0}" = 1 ]; then
    echo "keeping $work"
else
    trap 'rm -rf "$work"' EXIT
fi

unset VST3_PATH

# Each plug-in runs in a home of its own (Ardour's settings, its plug-in cache, its presets), so
# that the plug-ins can be tried side by side.
use_home() {
    export HOME="$work/$1/home"
    export XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache" XDG_DATA_HOME="$HOME/.local/share"
}

for name in "${plugins[@]}"; do
    [ -n "${first_control[$name]:-}" ] || { echo "unknown plug-in $name"; exit 2; }
done

# Seconds since a `date +%s%N` time, to a tenth.
elapsed() {
    local ms=$(( ($(date +%s%N) - $1) / 1000000 ))
    printf '%d.%d' $((ms / 1000)) $((ms % 1000 / 100))
}

# Runs one part of the trial for a plug-in in its own Ardour process, bounded by the timeout;
# a run still going then is taken to hang: its stacks are printed and it is ended.
run_part() {
    local name="$1" part="$2" session="$3" snapshot="${4:-}" label="$2${4:+ $4}"
    local log="$work/$name-$part${snapshot:+-$snapshot}.log"
    local start seconds pid waited=0 hung=no
    start=$(date +%s%N)
    TRIAL_PLUGIN="$name" TRIAL_P1="${first_control[$name]}" TRIAL_SESSION="$session" \
        TRIAL_PART="$part" TRIAL_SNAPSHOT="$snapshot" \
        stdbuf -oL ardour7-lua "$here/program-change-trial.lua" >"$log" 2>&1 </dev/null &
    pid=$!
    while kill -0 "$pid" 2>/dev/null; do
        if [ "$waited" -ge $((timeout_seconds * 10)) ]; then
            hung=yes
            break
        fi
        sleep 0.1
        waited=$((waited + 1))
    done
    local stacks="$log.stacks"
    if [ "$hung" = yes ]; then
        if command -v gdb >/dev/null; then
            timeout 120 gdb -q -nx -batch -iex "set debuginfod enabled off" -iex "set pagination off" \
                -p "$pid" -ex "thread apply all bt" 2>&1 | grep -E '^(Thread|#)' > "$stacks" || true
        else
            echo "(gdb not installed)" > "$stacks"
        fi
        kill -KILL "$pid" 2>/dev/null || true
    fi
    wait "$pid" 2>/dev/null || true
    seconds="$(elapsed "$start")"
    grep -vE '^\[WARNING\]: Falling back|^Butler drops|^lua/unknown direct dispatch' "$log" | grep -v '^RESULT' || true
    if [ "$hung" = yes ]; then
        echo "  Ardour still running after $timeout_seconds s ($name, $label); its threads' stacks:"
        sed 's/^/    /' "$stacks"
    fi
    if [ "$hung" = no ] && grep -q "^RESULT $name $part PASS" "$log"; then
        printf 'PASS %s %s (%s s)\n' "$name" "$label" "$seconds"
    else
        local result
        result="$(grep "^RESULT $name $part" "$log" || echo "no result: Ardour hung or stopped early, see above")"
        printf 'FAIL %s %s (%s s): %s\n' "$name" "$label" "$seconds" "$result"
        status=1
    fi
}

# Every part of the trial for one plug-in, one after the other; its report goes to
# $work/NAME.report and ends in a line "failed N".
try_plugin() {
    local name="$1" bundle plugin_start
    status=0
    use_home "$name"
    mkdir -p "$HOME/.vst3" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME" "$work/$name/sessions"
    plugin_start=$(date +%s%N)
    bundle="$(find "$folder" -maxdepth 5 -type d -name "$name.vst3" -path '*VST3*' | sort | head -n 1)"
    [ -z "$bundle" ] && bundle="$(find "$folder" -maxdepth 5 -type d -name "$name.vst3" | sort | head -n 1)"
    if [ -z "$bundle" ]; then
        echo "FAIL $name: no $name.vst3 under $folder"
        echo "failed 1"
        return
    fi
    ln -sfn "$bundle" "$HOME/.vst3/$name.vst3"
    # ardour7-lua only reads the plug-in cache; the scanner writes it for the path Ardour searches.
    if ! LD_LIBRARY_PATH=/usr/lib/ardour7 "$scanner" -q -f "$HOME/.vst3/$name.vst3"; then
        echo "FAIL $name: Ardour's scanner does not take $bundle"
        echo "failed 1"
        return
    fi

    local sessions="$work/$name/sessions"
    run_part "$name" main "$sessions/main"
    for k in 1 2 3; do
        if [ -e "$sessions/main/fresh$k.ardour" ]; then
            run_part "$name" fresh "$sessions/main" "fresh$k"
        else
            echo "FAIL $name fresh fresh$k: the main run saved no such session"
            status=1
        fi
    done
    run_part "$name" user-preset "$sessions/user-preset"
    echo "$name: $(elapsed "$plugin_start") s"
    echo "failed $status"
}

# TRIAL_JOBS plug-ins at a time (default all): Ardour's runs mostly wait for its engine.
jobs="${TRIAL_JOBS:-${#plugins[@]}}"
started=0
for name in "${plugins[@]}"; do
    if [ "$started" -ge "$jobs" ]; then
        wait -n || true
        started=$((started - 1))
    fi
    ( try_plugin "$name" > "$work/$name.report" 2>&1 ) &
    started=$((started + 1))
done
wait

result=0
for name in "${plugins[@]}"; do
    grep -v '^failed ' "$work/$name.report" || true
    grep -qx 'failed 0' "$work/$name.report" || result=1
done
exit $result
