#!/usr/bin/env bash
# Installs the dependencies if missing, builds everything and runs the whole test suite, then the
# sanitized run of the engine, processor and editor tests, the Windows modules' tests under Wine
# when the Windows tools are installed, and last the install tried as an unprivileged user with
# a temporary home (the Linux bundles, and the Windows dependency step on the libraries just
# built).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure -j"$(nproc)"
bash scripts/sanitizer-test.sh
bash scripts/windows-build.sh test
bash scripts/user-install-test.sh
