#!/usr/bin/env bash
# Runs every benchmark once in its short mode (a few iterations, free ports, the fixture or sample
# content where a map is needed) to show that none hangs or binds a fixed port: each one runs under
# strace watching its binds, and a bind to a port a server takes when none is configured (28960 to
# 28969) fails it, as does running past ZARVO_BENCH_SECONDS (default 180).
set -uo pipefail
cd "$(dirname "$0")/.."
limit="${ZARVO_BENCH_SECONDS:-180}"
export ZARVO_BENCH_SHORT=1 BENCHMARK_MIN_TIME=0.001

failed=()
for bench in build/bench/bench_*; do
  [ -x "$bench" ] && [ -f "$bench" ] || continue
  case "$bench" in *.log) continue ;; esac
  name=$(basename "$bench")
  log="build/bench/$name.short.log"
  binds="build/bench/$name.binds.log"
  start=$(date +%s)
  timeout -k 5 "$limit" strace -f --seccomp-bpf -qq -e trace=bind -o "$binds" "$bench" >"$log" 2>&1
  rc=$?
  why=""
  if [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ]; then
    why="hung past $limit s"
  elif [ "$rc" -ne 0 ]; then
    why="exit $rc"
  elif grep -Eq 'port=htons\(2896[0-9]\)' "$binds"; then
    why="bound a default game port"
  fi
  if [ -z "$why" ]; then
    echo "ok      $name ($(( $(date +%s) - start )) s)"
  else
    echo "FAILED  $name ($why): see $log"
    tail -n 20 "$log"
    grep -E 'port=htons\(2896[0-9]\)' "$binds" | head -3
    failed+=("$name")
  fi
done
if [ "${#failed[@]}" -gt 0 ]; then
  echo "benchmarks failed in short mode: ${failed[*]}"
  exit 1
fi
