#!/usr/bin/env bash
# Installs the dependencies if missing, builds everything and runs the whole test suite, the
# Windows modules' tests under Wine included when the Windows tools are installed. Then the
# Linux install is tried as an unprivileged user with a temporary home.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure -j"$(nproc)"
bash scripts/user-install-test.sh
bash scripts/windows-build.sh test
