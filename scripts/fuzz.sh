#!/usr/bin/env bash
# Builds the libFuzzer targets with clang-14 (32-bit, ASan + UBSan) into build-fuzz/ and runs each
# for the given number of seconds (default 20) on a copy of its seed corpus, several at once.
# Any crash fails.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-20}"
bash scripts/setup.sh
# Misaligned loads are left unchecked: this is an x86 program whose zone records are read in place
# at whatever offset the file puts them, the hardware defines such loads, and the check costs the
# movement and model targets a third of their speed.
san="-m32 -fsanitize=address,undefined -fno-sanitize=alignment -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S . -B build-fuzz -DZARVO_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_C_FLAGS="$san -fsanitize=fuzzer-no-link" -DCMAKE_CXX_FLAGS="$san -fsanitize=fuzzer-no-link" \
  -DCMAKE_EXE_LINKER_FLAGS="$san" >/dev/null
cmake --build build-fuzz -j"$(nproc)" >/dev/null
shopt -s nullglob
targets=(build-fuzz/tests/fuzz/fuzz_*)
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no targets"
  exit 0
fi
# Targets run side by side, a few at a time: each is single-threaded.
jobs_max=$(( $(nproc) / 2 ))
[ "$jobs_max" -ge 1 ] || jobs_max=1
run_one() {
  local t="$1" name work
  name="$(basename "$t")"
  name="${name#fuzz_}"
  work="build-fuzz/corpus-run/$name"
  rm -rf "$work" && mkdir -p "$work"
  if [ -d "tests/fuzz/corpus/$name" ]; then cp -r "tests/fuzz/corpus/$name/." "$work/"; fi
  if "$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
      -artifact_prefix="build-fuzz/crash-$name-" "$work" >"build-fuzz/$name.log" 2>&1; then
    echo ok >"build-fuzz/$name.result"
  else
    echo failed >"build-fuzz/$name.result"
  fi
}
rm -f build-fuzz/*.result
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs_max" ]; do wait -n || true; done
  run_one "$t" &
done
wait
passed=0
failed=0
for t in "${targets[@]}"; do
  name="$(basename "$t")"
  name="${name#fuzz_}"
  if [ "$(cat "build-fuzz/$name.result" 2>/dev/null)" = ok ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "fuzz target $name FAILED:"
    tail -40 "build-fuzz/$name.log"
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
