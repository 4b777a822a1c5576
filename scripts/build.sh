#!/usr/bin/env bash
# Configures and builds into build/ (warnings are errors). Without arguments it builds everything
# (the server, its tests, benchmarks and tools); with target names it builds only those, as the run
# command does with the server and the sample content.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -DZARVO_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build build -j"$(nproc)" "${targets[@]}"
