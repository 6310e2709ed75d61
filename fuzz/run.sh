#!/usr/bin/env bash
# Builds the libFuzzer targets with clang++ and runs each for DURATION
# seconds (60 by default): the session (maillist_fuzz) and the template
# reader (template_fuzz), or only the TARGETs named.  New inputs go to
# fuzz/corpus-run/ and fuzz/corpus-template-run/ (not committed), the
# committed seeds in fuzz/corpus/ and fuzz/corpus-template/ are read, and an
# input that fails is kept in build-fuzz/ as crash-* (rerun it:
# build-fuzz/fuzz/TARGET FILE).
# Usage: fuzz/run.sh [DURATION] [TARGET...]
set -euo pipefail
duration="${1:-60}"
shift $(($# > 0 ? 1 : 0))
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(maillist_fuzz template_fuzz)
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
  case $target in
    maillist_fuzz) corpus=corpus dict=keys.dict max_len=8192 ;;
    template_fuzz) corpus=corpus-template dict=template.dict max_len=65536 ;;
    *) echo "fuzz/run.sh: no target $target (maillist_fuzz, template_fuzz)" >&2; exit 2 ;;
  esac
  mkdir -p "$root/fuzz/$corpus-run"
  "$build/fuzz/$target" "$root/fuzz/$corpus-run" "$root/fuzz/$corpus" \
    -dict="$root/fuzz/$dict" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 -max_total_time="$duration" \
    -print_final_stats=1 -artifact_prefix="$build/"
done
