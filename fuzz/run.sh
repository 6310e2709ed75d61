#!/usr/bin/env bash
# Builds the libFuzzer targets with clang++ and runs the readers of vCard
# and LDIF files for a third of DURATION seconds each, then the session for
# DURATION (60 by default).  New inputs go to fuzz/corpus-run*/ (not
# committed), the committed seeds in fuzz/corpus*/ are read, and an input
# that fails is kept in build-fuzz/ as crash-* (rerun it:
# build-fuzz/fuzz/maillist_fuzz FILE, or vcard_fuzz, ldif_fuzz).
set -euo pipefail
duration="${1:-60}"
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-fuzz"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMAILLIST_BUILD_FUZZ=ON -DMAILLIST_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j4 --target maillist_fuzz vcard_fuzz ldif_fuzz

# A memory-backed directory keeps each run's files cheap where there is one.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi

mkdir -p "$root/fuzz/corpus-run"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# -rss_limit_mb and -timeout hold each reader to bounded memory and time.
reader_time=$(( duration / 3 > 5 ? duration / 3 : 5 ))
for reader in vcard ldif; do
  mkdir -p "$root/fuzz/corpus-run-$reader"
  "$build/fuzz/${reader}_fuzz" "$root/fuzz/corpus-run-$reader" "$root/fuzz/corpus-$reader" \
    -max_len=65536 -timeout=5 -rss_limit_mb=512 -max_total_time="$reader_time" \
    -print_final_stats=1 -artifact_prefix="$build/$reader-"
done
exec "$build/fuzz/maillist_fuzz" "$root/fuzz/corpus-run" "$root/fuzz/corpus" \
  -dict="$root/fuzz/keys.dict" -max_len=8192 -timeout=10 -max_total_time="$duration" \
  -print_final_stats=1 -artifact_prefix="$build/"
