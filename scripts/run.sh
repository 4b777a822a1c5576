#!/usr/bin/env bash
# Sets up, builds and starts the server with the standard-I/O console.
#
# Without an fs_basepath among the arguments the server plays the build's sample content with the
# default settings (zone files on): base path build/sample-base and build/sample-home as the home
# path (saved settings, logs), then the sample map mp_sample unless an argument starts a map
# itself (map, devmap or map_rotate). Every argument is passed on after the two paths, so
# "+set fs_homepath /srv/zarvo" wins over them, and before the sample map, so "+exec server.cfg"
# runs before it starts. The game port is the server's own choice (28960, else the next free one
# up to 28969) unless an argument names one ("+set net_port 28970").
#
# With "+set fs_basepath /path/to/game" the server starts on that game folder with its own
# defaults, in the folder this script was started from (so a relative path means what it says
# there), and its home path is that game folder unless an argument names fs_homepath.
#
# ZARVO_RUN_NOBUILD=1 skips the set-up and the build (the tests use it on a finished build).
set -euo pipefail
caller="$PWD"
cd "$(dirname "$0")/.."
checkout="$PWD"
if [ "${ZARVO_RUN_NOBUILD:-0}" != 1 ]; then
  bash scripts/build.sh Zarvo-Morrow sample_content
fi

# The server splits its command line at "+", so a setting may come as several words or as one.
line="$*"
own_base=0
own_home=0
base=""
shopt -s nocasematch
value='fs_basepath[[:space:]]+("([^"]*)"|([^[:space:]+]+))'
if [[ "$line" == *fs_basepath* ]]; then
  own_base=1
  if [[ "$line" =~ $value ]]; then base="${BASH_REMATCH[2]}${BASH_REMATCH[3]}"; fi
fi
if [[ "$line" == *fs_homepath* ]]; then own_home=1; fi
own_map=0
starts_map='(^|\+)[[:space:]]*(map|devmap|map_rotate)([[:space:]]|$)'
if [[ "$line" =~ $starts_map ]]; then own_map=1; fi
shopt -u nocasematch

# The environment variable selects the standard-I/O console: a -nogui word would also reach the
# command line as a command of its own.
export ZARVO_NOGUI=1
if [ "$own_base" = 1 ]; then
  cd "$caller"
  home=()
  if [ "$own_home" = 0 ] && [ -n "$base" ]; then home=(+set fs_homepath "$base"); fi
  exec "$checkout/build/Zarvo-Morrow" "${home[@]}" "$@"
fi
mkdir -p build/sample-home
sample_map=(+map mp_sample)
if [ "$own_map" = 1 ]; then sample_map=(); fi
exec ./build/Zarvo-Morrow +set fs_basepath "$PWD/build/sample-base" +set fs_homepath "$PWD/build/sample-home" \
  "$@" "${sample_map[@]}"
