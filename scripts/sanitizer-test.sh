#!/usr/bin/env bash
# The engine, processor and editor tests built with AddressSanitizer and UndefinedBehaviorSanitizer
# in build-asan/, leak detection on: a memory error, undefined behaviour or a leak fails the run.
# Builds only the test programs that it runs. (The real-time test replaces the allocator, which
# the address sanitizer owns, so it runs in the plain build only.) The host tests that feed a
# bundle hostile state bytes or controller messages run too, on ostrel's bundle built sanitized:
# the module code they reach is the same in every product, and the plain run covers all five.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs="${VESPERINE_JOBS:-$(nproc)}"
flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESPERINE_BUILD_BENCH=OFF \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DVESPERINE_HOST_TEST_PRODUCTS=ostrel

programs=(tests/engine_tests tests/core/core_tests tests/editor/editor_tests tests/editor/editor_display_tests
          tests/host/host_tests)
targets=()
for program in "${programs[@]}"; do targets+=("$(basename "$program")"); done
host_filter="*HostedHostileInput.Fuzzed*:*HostedHostileInput.StatesWith*:*HostedHostileInput.HostileStateTexts*:*HostedHostileInput.NumberTexts*:*ControllerMessages*"
cmake --build build-asan -j"$jobs" --target "${targets[@]}"

export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan-suppressions.txt"

# The programs run side by side, each into its own log; a failed one's log is shown.
logs=build-asan/logs
mkdir -p "$logs"
pids=()
for program in "${programs[@]}"; do
    run=("build-asan/$program")
    if [ "$(basename "$program")" = editor_display_tests ]; then
        # Top-level windows want a display; skipped like the plain run when none can be had.
        command -v xvfb-run >/dev/null || continue
        run=(xvfb-run -a "build-asan/$program")
    elif [ "$(basename "$program")" = host_tests ]; then
        run=("build-asan/$program" --gtest_filter="$host_filter")
    fi
    "${run[@]}" >"$logs/$(basename "$program").log" 2>&1 &
    pids+=("$!:$(basename "$program")")
done

failed=0
for entry in "${pids[@]}"; do
    if wait "${entry%%:*}"; then
        echo "sanitized ${entry#*:}: passed"
    else
        echo "sanitized ${entry#*:}: FAILED" >&2
        cat "$logs/${entry#*:}.log" >&2
        failed=1
    fi
done
exit "$failed"
