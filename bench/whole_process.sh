#!/bin/sh
# Whole-process figures of the real binary, keys from a pipe: start to menu
# to exit on an empty directory, and on a list of 1,000,000 records a search
# that finds nothing, a sort on the Name and all labels to MAILDAT.LST; then
# the export and import of that list, each beside its baseline; then label
# sheets (10,000 and 100,000 records, whatever RECORDS says).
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

# Export and import of the whole list, each beside its baseline on the same
# bytes in one hyperfine run: the export to a CSV file beside iconv turning
# the same MAILDAT into UTF-8, the import of that CSV into an empty folder
# beside copying it and syncing.  Then the import's peak memory beside its
# bound, twice the input and the data file it starts from (none here).
cd "$work/list"
cp original MAILDAT
"$maillist" export -o export.csv
csv_bytes=$(stat -c %s export.csv)
echo
echo "== export of $records records to CSV, beside iconv of the same file"
export_command="$maillist export -o export.csv"
iconv_command="iconv -f IBM437 -t UTF-8 MAILDAT > iconv.txt"
printf '$ %s\n$ %s\n' "$export_command" "$iconv_command"
if command -v hyperfine >/dev/null 2>&1; then
  hyperfine --style basic --warmup 1 --runs 10 "$export_command" "$iconv_command"
fi
echo
echo "== import of that CSV ($csv_bytes bytes) into an empty folder, beside cp + sync"
import_command="cd $work/into && $maillist import $work/list/export.csv"
copy_command="cp $work/list/export.csv $work/copy.csv && sync"
printf '$ %s\n$ %s\n' "$import_command" "$copy_command"
if command -v hyperfine >/dev/null 2>&1; then
  hyperfine --style basic --warmup 1 --runs 10 --prepare "rm -rf $work/into $work/copy.csv && mkdir $work/into && sync" \
    "$import_command" "$copy_command"
fi
rm -rf "$work/into" && mkdir "$work/into" && cd "$work/into"
/usr/bin/time -v "$maillist" import "$work/list/export.csv" 2>"$work/time.txt" >/dev/null || true
grep -E 'Elapsed \(wall clock\)|Maximum resident set size|Exit status' "$work/time.txt" | sed 's/^[[:space:]]*/    /'
echo "    bound: 2 x (input + MAILDAT) = $((2 * csv_bytes / 1024)) kbytes"

# Label sheets: 10,000 labels (334 Letter pages) to PDF as a whole process,
# beside pdftotext reading the same PDF back in the same run; then peak
# memory for 100,000 labels against 10,000 (pages are streamed).
if command -v pdftotext >/dev/null 2>&1; then
  for n in 10000 100000; do
    mkdir "$work/sheets$n"
    "$make_maildat" "$n" "$work/sheets$n/MAILDAT" >/dev/null
  done
  cd "$work/sheets10000"
  labels="$maillist labels --template avery-5160 -o labels.pdf"
  echo
  echo "== 10000 labels to PDF, beside pdftotext reading the PDF back"
  printf '$ %s\n$ %s\n' "$labels" "pdftotext labels.pdf /dev/null"
  $labels 2>/dev/null
  if command -v hyperfine >/dev/null 2>&1; then
    hyperfine --style basic --warmup 2 --runs 10 "$labels" "pdftotext labels.pdf /dev/null" 2>/dev/null
  fi
  for n in 10000 100000; do
    cd "$work/sheets$n"
    /usr/bin/time -v $labels 2>"$work/time$n.txt" >/dev/null
    rss=$(sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): //p' "$work/time$n.txt")
    eval "rss$n=$rss"
    echo "    $n labels: peak RSS $rss kB ($(sed -n 's/^Pages:[[:space:]]*//p' <<EOT
$(pdfinfo labels.pdf)
EOT
) pages)"
  done
  echo "    peak memory, 100000 / 10000 labels: $(awk "BEGIN { printf \"%.2f\", $rss100000 / $rss10000 }")"
fi
