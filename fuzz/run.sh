#!/usr/bin/env bash
# Builds the libFuzzer targets with clang++ and runs each for DURATION
# seconds (60 by default): the session (maillist_fuzz) and the CSV reader
# (csv_fuzz); TARGETS names a subset.  New inputs go to fuzz/corpus-run/ and
# fuzz/corpus-run-csv/ (not committed), the committed seeds in fuzz/corpus/
# and fuzz/corpus-csv/ are read, and an input that fails is kept in
# build-fuzz/ as crash-* (rerun it: build-fuzz/fuzz/TARGET FILE).
set -euo pipefail
duration="${1:-60}"
read -r -a targets <<<"${TARGETS:-maillist_fuzz csv_fuzz}"
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-fuzz"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMAILLIST_BUILD_FUZZ=ON -DMAILLIST_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j4 --target "${targets[@]}"

# A memory-backed directory keeps each run's files cheap where there is one.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
for target in "${targets[@]}"; do
  case "$target" in
    maillist_fuzz) corpus="$root/fuzz/corpus" run="$root/fuzz/corpus-run" extra=(-dict="$root/fuzz/keys.dict") ;;
    csv_fuzz) corpus="$root/fuzz/corpus-csv" run="$root/fuzz/corpus-run-csv" extra=(-dict="$root/fuzz/csv.dict") ;;
    *) echo "no fuzz target $target" >&2; exit 2 ;;
  esac
  mkdir -p "$run"
  echo "== $target, $duration s"
  "$build/fuzz/$target" "$run" "$corpus" "${extra[@]}" -max_len=8192 -timeout=10 -rss_limit_mb=2048 \
    -max_total_time="$duration" -print_final_stats=1 -artifact_prefix="$build/"
done
