#!/usr/bin/env bash
# Sets up, builds and starts the server with the standard-I/O console.
#
# Without an fs_basepath among the arguments the server plays the build's sample content with the
# default settings (zone files on): base path build/sample-base, the sample map mp_sample, game
# port 28960, and build/sample-home as the home path (saved settings, logs). Every argument is passed on after those, so "+set net_port 28970"
# or "+set fs_homepath /srv/zarvo" win over them; with "+set fs_basepath /path/to/game" the server
# starts on that game folder with its own defaults instead.
#
# ZARVO_RUN_NOBUILD=1 skips the set-up and the build (the tests use it on a finished build).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${ZARVO_RUN_NOBUILD:-0}" != 1 ]; then
  bash scripts/build.sh Zarvo-Morrow sample_content
fi

own_base=0
for arg in "$@"; do
  case "${arg,,}" in
    *fs_basepath*) own_base=1 ;;
  esac
done

# The environment variable selects the standard-I/O console: a -nogui word would also reach the
# command line as a command of its own.
export ZARVO_NOGUI=1
if [ "$own_base" = 1 ]; then
  exec ./build/Zarvo-Morrow "$@"
fi
mkdir -p build/sample-home
exec ./build/Zarvo-Morrow +set fs_basepath "$PWD/build/sample-base" +set fs_homepath "$PWD/build/sample-home" \
  +set net_port 28960 +map mp_sample "$@"
