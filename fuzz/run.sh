#!/usr/bin/env bash
# Builds the libFuzzer targets with clang++ and runs each for DURATION
# seconds (60 by default): the session (maillist_fuzz), the readers of
# outside input (csv_fuzz, vcard_fuzz, ldif_fuzz, message_catalog_fuzz), the template reader
# (template_fuzz), the letter reader (letter_fuzz) and the web server's
# request bodies (web_request_fuzz), or only the TARGETs
# named.  Each target's new inputs go to fuzz/corpus-run-NAME/ (not
# committed), its committed seeds in
# fuzz/corpus-NAME/ (fuzz/corpus/ for the session) are read, and an input
# that fails is kept in build-fuzz/ as NAME-crash-* (rerun it:
# build-fuzz/fuzz/TARGET FILE).  -rss_limit_mb and -timeout hold every
# target to bounded memory and time.
# Usage: fuzz/run.sh [DURATION] [TARGET...]
set -euo pipefail
duration="${1:-60}"
shift $(($# > 0 ? 1 : 0))
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(maillist_fuzz csv_fuzz vcard_fuzz ldif_fuzz message_catalog_fuzz template_fuzz letter_fuzz web_request_fuzz vdir_fuzz)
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
  name="${target%_fuzz}"
  options=(-timeout=10 -rss_limit_mb=2048)
  case $target in
    maillist_fuzz) corpus=corpus options+=(-dict="$root/fuzz/keys.dict" -max_len=8192) ;;
    csv_fuzz) corpus=corpus-csv options+=(-dict="$root/fuzz/csv.dict" -max_len=8192) ;;
    vcard_fuzz | ldif_fuzz) corpus=corpus-$name options=(-timeout=5 -rss_limit_mb=512 -max_len=65536) ;;
    message_catalog_fuzz) corpus=corpus-message_catalog options=(-timeout=5 -rss_limit_mb=512 -max_len=65536) ;;
    template_fuzz) corpus=corpus-template options+=(-dict="$root/fuzz/template.dict" -max_len=65536) ;;
    letter_fuzz) corpus=corpus-letter options+=(-dict="$root/fuzz/letter.dict" -max_len=65536) ;;
    web_request_fuzz) corpus=corpus-web_request options+=(-max_len=65536) ;;
    vdir_fuzz) corpus=corpus-vdir options=(-timeout=5 -rss_limit_mb=512 -max_len=65536) ;;
    *) echo "fuzz/run.sh: no target $target (maillist_fuzz, csv_fuzz, vcard_fuzz, ldif_fuzz, message_catalog_fuzz, template_fuzz, letter_fuzz, web_request_fuzz, vdir_fuzz)" >&2
       exit 2 ;;
  esac
  mkdir -p "$root/fuzz/corpus-run-$name" "$root/fuzz/$corpus"
  echo "== $target, $duration s"
  "$build/fuzz/$target" "$root/fuzz/corpus-run-$name" "$root/fuzz/$corpus" "${options[@]}" \
    -max_total_time="$duration" -print_final_stats=1 -artifact_prefix="$build/$name-"
done
