#!/usr/bin/env bash
# Sets up, builds and runs every test: the unit and process tests through CTest, every benchmark
# once in its short mode, then each fuzz target for a short bounded time on its seed corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
(cd build && ctest --output-on-failure -j"$(nproc)" --timeout 300)
bash scripts/bench.sh
bash scripts/fuzz.sh "${ZARVO_FUZZ_SECONDS:-20}"
