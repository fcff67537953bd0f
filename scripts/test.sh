#!/usr/bin/env bash
# Installs the dependencies if missing (with the tests' own: Ardour and gdb), builds everything and
# runs the whole test suite, then the five bundles in Ardour (tests/ardour), the sanitized run of
# the engine, processor and editor tests, the Windows modules' tests under Wine when the Windows
# tools are installed, and last the install tried as an unprivileged user with a temporary home
# (the Linux bundles, and the Windows dependency step on the libraries just built).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh --tests
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure -j"$(nproc)"
bash tests/ardour/program-change-trial.sh build
bash scripts/sanitizer-test.sh
bash scripts/windows-build.sh test
bash scripts/user-install-test.sh
