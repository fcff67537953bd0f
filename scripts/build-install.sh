#!/usr/bin/env bash
# Installs the build dependencies, builds the five VST3 plug-ins and installs them into ~/.vst3;
# then cross-builds the five Windows modules into build-win/dist/.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)"
cmake --install build
bash scripts/windows-build.sh
