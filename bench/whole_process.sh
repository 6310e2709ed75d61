#!/bin/sh
# Whole-process figures of the real binary, keys from a pipe: start to menu
# to exit on an empty directory, and on a list of 1,000,000 records a search
# that finds nothing, a sort on the Name and all labels to MAILDAT.LST.
# Wall time from hyperfine (when installed) and peak memory from
# /usr/bin/time -v, each with the command line that produced it.
#
# Usage: bench/whole_process.sh MAILLIST MAKE_MAILDAT [RECORDS]
set -eu

maillist=$(realpath "$1")
make_maildat=$(realpath "$2")
records=${3:-1000000}

work=$(mktemp -d "${TMPDIR:-/tmp}/maillist-whole-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/empty" "$work/list"
"$make_maildat" "$records" "$work/list/original"
cp "$work/list/original" "$work/list/MAILDAT"

# name|directory|keys|prepare (run before each timed run, untimed)
cases="start, menu, exit on an empty directory|empty|6\n|
search that misses in $records records|list|1\nFeatherstonehaugh\n\n6\n|
sort of $records records on the Name|list|5\nN\n6\n|cp original MAILDAT
all labels of $records records to MAILDAT.LST|list|4\ny\n6\n|"

echo "maillist whole-process figures: $records records, $(nproc) CPUs, $(uname -sr)"
printf '%s\n' "$cases" | while IFS='|' read -r name dir keys prepare; do
  cd "$work/$dir"
  command="printf '$keys' | $maillist"
  echo
  echo "== $name"
  printf '$ %s\n' "$command"
  if command -v hyperfine >/dev/null 2>&1; then
    if [ -n "$prepare" ]; then
      hyperfine --style basic --warmup 1 --runs 10 --prepare "$prepare && sync" --output null "$command"
    else
      hyperfine --style basic --warmup 2 --runs 10 --output null "$command"
    fi
  fi
  [ -n "$prepare" ] && sh -c "$prepare && sync"
  printf "$keys" | /usr/bin/time -v "$maillist" >/dev/null 2>"$work/time.txt"
  grep -E 'Elapsed \(wall clock\)|Maximum resident set size|Exit status' "$work/time.txt" | sed 's/^[[:space:]]*/    /'
done
