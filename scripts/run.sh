#!/usr/bin/env bash
# Sets up, builds and starts the server with the standard-I/O console and default settings.
# Game data is read from ./base (fs_basepath); extra arguments are passed on ("+set net_port 28960").
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
mkdir -p base/main
exec ./build/Zarvo-Morrow -nogui +set fs_basepath "$PWD/base" "$@"
