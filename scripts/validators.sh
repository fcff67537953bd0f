#!/usr/bin/env bash
# Runs the two standard VST3 validators on the five bundles of a build, when they are at hand:
# the SDK's validator in its extensive mode, and pluginval at strictness 10 in random test orders
# for a fixed set of seeds (runs in parallel, one per core, each with a private HOME).
#
#   validators.sh VALIDATORS_DIR [BUILD_DIR]   BUILD_DIR defaults to build/
#
# A pluginval run that fails is run once more and reported either way; the seed fails only when
# both runs fail. JUCE's hosting, which pluginval uses, hands a plug-in's controller edits that
# it queued on another thread in one batch from its message thread; when that batch holds a
# program change ahead of older edits of the controls, the older values reach the plug-in after
# the preset's (which the host itself already holds), until the next processed block brings the
# host's values back. Its state test reads the state before any block, and fails now and then.
#
# The validators are not part of the project: a folder without them is reported and skipped.
set -euo pipefail
cd "$(dirname "$0")/.."

vdir="${1:?usage: $0 VALIDATORS_DIR [BUILD_DIR]}"
build="${2:-build}"
seeds=$(seq 1 20)
products=(ostrel brimvale tessiel quillon morvath)

if [ ! -x "$vdir/validator" ] || [ ! -x "$vdir/pluginval" ]; then
    echo "validators: none in $vdir; skipped"
    exit 0
fi
vdir="$(cd "$vdir" && pwd)"

bundles=()
for p in "${products[@]}"; do
    bundle="$build/${p}_artefacts/Release/VST3/$p.vst3"
    [ -d "$bundle" ] || { echo "validators: $bundle is missing" >&2; exit 1; }
    bundles+=("$(cd "$bundle" && pwd)")
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failed=0

for bundle in "${bundles[@]}"; do
    name="$(basename "$bundle" .vst3)"
    if ! timeout 300 "$vdir/validator" -e "$bundle" > "$work/sdk-$name.txt" 2>&1 \
            || ! grep -q -E '^Result: .* 0 tests failed' "$work/sdk-$name.txt"; then
        echo "validators: SDK validator failed on $name:" >&2
        grep -E 'ERROR|Result:' "$work/sdk-$name.txt" | head -20 >&2 || true
        failed=1
    fi
done

# One pluginval run per bundle and seed.
run_pluginval() {
    local vdir="$1" work="$2" bundle="$3" seed="$4" name log home
    name="$(basename "$bundle" .vst3)"
    log="$work/pv-$name-$seed.txt"
    home="$(mktemp -d -p "$work")"
    local attempt
    for attempt in 1 2; do
        if HOME="$home" timeout 300 "$vdir/pluginval" --strictness-level 10 --skip-gui-tests --repeat 5 \
                --randomise --random-seed "$seed" --validate "$bundle" > "$log" 2>&1; then
            rm -f "$log"
            return 0
        fi
        echo "validators: pluginval seed $seed failed on $name (run $attempt): $(grep -m1 -E '!!!' "$log" || tail -n 1 "$log")" >&2
    done
    return 1
}
export -f run_pluginval

for bundle in "${bundles[@]}"; do
    for seed in $seeds; do
        printf '%s\n%s\n%s\n%s\n' "$vdir" "$work" "$bundle" "$seed"
    done
done | xargs -d '\n' -n 4 -P "$(nproc)" bash -c 'run_pluginval "$@"' _ || failed=1

if [ "$failed" -ne 0 ]; then
    exit 1
fi
echo "validators: the SDK validator and pluginval (seeds 1 to 20) pass on all five bundles"
