#!/usr/bin/env bash
# Whole-process figures of the real binary, keys from a pipe, each beside the
# baselines that do the same work on the same bytes with ordinary tools:
#
#   start, menu and exit in an empty directory
#       / /bin/true (starting a process at all)
#   first search that misses (index load and a scan of it)
#       / cat MAILDAT > /dev/null
#       / LC_ALL=C grep -F -c KEY over the same records as lines
#   sort on the Name, and on the Zip (synced, renamed over MAILDAT)
#       / the durable copy: cp, sync of the copy, mv over MAILDAT, sync .
#   all labels to MAILDAT.LST
#       / the durable copy
#   export of the list to CSV (at the first size, all CPUs)
#       / iconv of the same MAILDAT into UTF-8
#   export of the list to vCards and to LDIF
#       / the export to CSV; and each export's peak memory beside the
#     bound of 64 MiB (the records are streamed)
#   import of that CSV into an empty folder
#       / copying the CSV and syncing; and the import's peak memory beside
#     its bound, twice the input and the data file it starts from (none)
#   import of the list exported as vCards into an empty folder
#       / abook --convert of the same cards into its own format; and the
#     import's peak memory beside twice the input (and no data file)
#   the groups of probable duplicates (duplicates > /dev/null)
#       / the sort on the Name (before each run of either: the list restored);
#     and its peak memory against the file's size
#   10,000 labels to a PDF of label sheets
#       / pdftotext reading the same PDF back
#     and the peak memory of 100,000 labels against 10,000 (pages are streamed)
#   10,000 one-page form letters to PDF (bench/letter.txt)
#       / 10,000 labels to PDF on the same list
#     and the peak memory of 100,000 letters against 10,000
#   10,000 labels on a product of the gLabels template library by name:
#   Avery 5260 (an alias of the library's 5160, in its 4th file of 38) and
#   Worldlabel WL-875 (3 x 10 on Letter too, in its 37th file)
#       / the same labels on the built-in avery-5160
#   --list-templates over the whole library
#       / cat of the library's files
#
# Program and baseline run by turns, pair after pair, in one run of this
# script on the same files (page-cached), so that a machine shared with
# others slows both sides alike; each figure is the median of the runs, and
# the ratio is the median of the pairs' own ratios.  Every case runs with all
# CPUs and again on one CPU (taskset -c 0), both sides alike.  The sort's
# peak memory is measured apart, against the file's size.  With more than
# one list size, a last table shows how each figure grows.
#
# Usage: bench/whole_process.sh MAILLIST MAKE_MAILDAT [RECORDS...]
#   RECORDS defaults to 1000000 10000000 (128 MB and 1.28 GB; the files are
#   kept under a temporary directory, several copies of the list at once).
# Environment: RUNS (pairs per figure, default 7, at least 5),
#   CPUS ("all one", "all" or "one"), TMPDIR (where the lists are made),
#   CASES (a subset of: start search sort-name sort-zip labels export import
#   vcard duplicates sheets letters library; default all).
set -euo pipefail

if [ $# -lt 2 ]; then
  sed -n '2,/^set -eu/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//' >&2
  exit 2
fi
maillist=$(realpath "$1")
make_maildat=$(realpath "$2")
bench_dir=$(realpath "$(dirname "$0")")
shift 2
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1000000 10000000)
runs=${RUNS:-7}
[ "$runs" -ge 5 ] || { echo "RUNS must be at least 5" >&2; exit 2; }
read -r -a cpu_modes <<<"${CPUS:-all one}"
read -r -a cases <<<"${CASES:-start search sort-name sort-zip labels export import vcard duplicates sheets letters library}"
key=Featherstonehaugh

work=$(mktemp -d "${TMPDIR:-/tmp}/maillist-whole-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/empty"
summary="$work/summary"
: >"$summary"

# The median of the numbers on standard input, one a line.
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Milliseconds that the command line $1 takes in the current directory.
time_ms() {
  local start end
  start=$EPOCHREALTIME
  eval "$1" >/dev/null 2>&1 || true
  end=$EPOCHREALTIME
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.2f\n", (e - s) * 1000 }'
}

# pair NAME PREPARE PROGRAM BASELINE...: RUNS rounds in which PREPARE runs
# untimed before every timed command, then the program and each baseline in
# turn; prints the medians and ratios and keeps them for the growth table.
pair() {
  local name=$1 prepare=$2 program=$3
  shift 3
  local baselines=("$@") b r t
  for b in "${!baselines[@]}"; do : >"$work/ratio.$b"; : >"$work/base.$b"; done
  : >"$work/prog"
  for ((r = 0; r < runs; r++)); do
    eval "$prepare"
    t=$(time_ms "$program")
    echo "$t" >>"$work/prog"
    for b in "${!baselines[@]}"; do
      eval "$prepare"
      local bt
      bt=$(time_ms "${baselines[$b]}")
      echo "$bt" >>"$work/base.$b"
      awk -v p="$t" -v q="$bt" 'BEGIN { printf "%.4f\n", p / q }' >>"$work/ratio.$b"
    done
  done
  local prog_median
  prog_median=$(median <"$work/prog")
  printf '  %9.1f ms               maillist\n' "$prog_median"
  for b in "${!baselines[@]}"; do
    local base_median ratio
    base_median=$(median <"$work/base.$b")
    ratio=$(median <"$work/ratio.$b")
    printf '  %9.1f ms  ratio %5.2f  %s\n' "$base_median" "$ratio" "${baselines[$b]}"
    printf '%s|%s|%s|%s|%s|%s\n' "$name" "$cpus" "$records" "${baselines[$b]}" "$prog_median" "$ratio" >>"$summary"
  done
}

# The peak resident memory of the program fed the keys $1 (or, with a second
# argument, of the subcommand line $2) against the size of the file.
peak_memory() {
  local keys=$1 kib
  cp original MAILDAT && sync
  if [ $# -gt 1 ]; then
    eval "/usr/bin/time -f '%M' -o '$work/rss' $maillist $2" >/dev/null 2>&1 || true
  else
    printf "$keys" | /usr/bin/time -f '%M' -o "$work/rss" "$maillist" >/dev/null 2>&1 || true
  fi
  kib=$(tail -n 1 "$work/rss")
  awk -v k="$kib" -v f="$(stat -c %s original)" \
    'BEGIN { printf "  peak memory %.1f MiB for a %.1f MiB file: %.2f x the file\n", k / 1024, f / 1048576, k * 1024 / f }'
}

has_case() { local c; for c in "${cases[@]}"; do [ "$c" = "$1" ] && return 0; done; return 1; }

all_cpus=$(taskset -p $$ | sed 's/.*: //')
durable_copy='cp MAILDAT copy && sync copy && mv copy MAILDAT && sync .'
restore='cp original MAILDAT && sync'

echo "maillist whole-process figures: $(nproc) CPUs, $(uname -sr), median of $runs pairs, page-cached"
echo "(each figure: program and baseline by turns; ratio: the median of the pairs' ratios)"

for records in "${sizes[@]}"; do
  dir="$work/list-$records"
  mkdir "$dir"
  cd "$dir"
  "$make_maildat" "$records" original >/dev/null
  cp original MAILDAT
  # The same records as lines, for grep: what an impatient operator searches instead.
  # Generated records hold no line feed; one goes behind each.
  has_case search && fold -b -w 128 original >lines
  # Warm the page cache with every file the runs read.
  cat original MAILDAT >/dev/null
  [ -f lines ] && cat lines >/dev/null
  sync

  for cpus in "${cpu_modes[@]}"; do
    # One CPU: this shell is pinned, so every command it starts, program,
    # baseline and pipe alike, runs as under `taskset -c 0`.
    case $cpus in
      all) taskset -p "$all_cpus" $$ >/dev/null ;;
      one) taskset -p 1 $$ >/dev/null ;;
      *) echo "CPUS: all or one, not $cpus" >&2; exit 2 ;;
    esac
    echo
    echo "== $records records ($(stat -c %s original) bytes), CPUs: $cpus ($(nproc) usable)"

    if has_case start && [ "$records" = "${sizes[0]}" ]; then
      echo "-- start, menu, exit in an empty directory"
      echo "  \$ printf '6\\n' | maillist"
      cd "$work/empty"
      pair start ":" "printf '6\n' | $maillist" "/bin/true"
      cd "$dir"
    fi
    if has_case search; then
      echo "-- first search that misses"
      echo "  \$ printf '1\\n$key\\n\\n6\\n' | maillist"
      pair search ":" "printf '1\n$key\n\n6\n' | $maillist" \
        "cat MAILDAT > /dev/null" "LC_ALL=C grep -F -c $key lines"
    fi
    if has_case sort-name; then
      echo "-- sort on the Name (before each run: $restore)"
      echo "  \$ printf '5\\nN\\n6\\n' | maillist"
      pair sort-name "$restore" "printf '5\nN\n6\n' | $maillist" "$durable_copy"
      [ "$cpus" = all ] && peak_memory '5\nN\n6\n'
    fi
    if has_case sort-zip; then
      echo "-- sort on the Zip (before each run: $restore)"
      echo "  \$ printf '5\\nZ\\n6\\n' | maillist"
      pair sort-zip "$restore" "printf '5\nZ\n6\n' | $maillist" "$durable_copy"
      [ "$cpus" = all ] && peak_memory '5\nZ\n6\n'
    fi
    if has_case duplicates; then
      echo "-- the groups of probable duplicates (before each run: $restore)"
      echo "  \$ maillist duplicates > /dev/null"
      pair duplicates "$restore" "$maillist duplicates" "printf '5\nN\n6\n' | $maillist"
      [ "$cpus" = all ] && peak_memory "" duplicates
    fi
    if has_case labels; then
      echo "-- all labels to MAILDAT.LST (before each run: sync)"
      echo "  \$ printf '4\\ny\\n6\\n' | maillist"
      pair labels "sync" "printf '4\ny\n6\n' | $maillist" "$durable_copy"
    fi
  done
  taskset -p "$all_cpus" $$ >/dev/null
  cpus=all
  if [ "$records" = "${sizes[0]}" ] && has_case vcard; then
    cp original MAILDAT
    "$maillist" export --format vcard -o cards.vcf
    echo
    echo "-- import of $records vCards ($(stat -c %s cards.vcf) bytes) into an empty folder, CPUs: all"
    echo "  \$ maillist import cards.vcf   (in an empty folder)"
    pair vcard "rm -rf into cards.abook && mkdir into && sync" "(cd into && $maillist import ../cards.vcf)" \
      "abook --convert --informat vcard --outformat abook --infile cards.vcf --outfile cards.abook"
    rm -rf into cards.abook && mkdir into
    (cd into && /usr/bin/time -f '%M' -o "$work/rss" "$maillist" import ../cards.vcf >/dev/null 2>&1) || true
    echo "  peak memory $(tail -n 1 "$work/rss") kB; bound: 2 x (input + MAILDAT) = $((2 * $(stat -c %s cards.vcf) / 1024)) kB"
    /usr/bin/time -f '%M' -o "$work/rss" abook --convert --informat vcard --outformat abook --infile cards.vcf \
      --outfile cards.abook >/dev/null 2>&1 || true
    echo "  abook's peak memory $(tail -n 1 "$work/rss") kB"
    rm -rf into cards.vcf cards.abook
  fi
  if [ "$records" = "${sizes[0]}" ] && { has_case export || has_case import; }; then
    cp original MAILDAT
    "$maillist" export -o export.csv
    if has_case export; then
      echo
      echo "-- export of $records records to CSV, CPUs: all"
      echo "  \$ maillist export -o export.csv"
      pair export ":" "$maillist export -o export.csv" "iconv -f IBM437 -t UTF-8 MAILDAT > iconv.txt"
      for format in vcard ldif; do
        echo
        echo "-- export of $records records to $format, CPUs: all"
        echo "  \$ maillist export --format $format -o export.$format"
        pair "export-$format" ":" "$maillist export --format $format -o export.$format" "$maillist export -o export.csv"
      done
      for format in csv vcard ldif; do
        /usr/bin/time -f '%M' -o "$work/rss" "$maillist" export --format "$format" -o "export.$format" >/dev/null 2>&1 || true
        echo "  export --format $format: peak memory $(( $(tail -n 1 "$work/rss") / 1024 )) MiB; bound: 64 MiB"
      done
      rm -f export.vcard export.ldif
    fi
    if has_case import; then
      echo
      echo "-- import of that CSV ($(stat -c %s export.csv) bytes) into an empty folder, CPUs: all"
      echo "  \$ maillist import export.csv   (in an empty folder)"
      pair import "rm -rf into copy.csv && mkdir into && sync" "(cd into && $maillist import ../export.csv)" \
        "cp export.csv copy.csv && sync"
      rm -rf into && mkdir into
      (cd into && /usr/bin/time -f '%M' -o "$work/rss" "$maillist" import ../export.csv >/dev/null 2>&1) || true
      echo "  peak memory $(tail -n 1 "$work/rss") kB; bound: 2 x (input + MAILDAT) = $((2 * $(stat -c %s export.csv) / 1024)) kB"
    fi
  fi
  cd "$work"
  rm -rf "$dir"
done

# Label sheets, once, with all CPUs: pdftotext needs poppler-utils.
if has_case sheets && command -v pdftotext >/dev/null 2>&1; then
  taskset -p "$all_cpus" $$ >/dev/null
  cpus=all records=10000
  for n in 10000 100000; do
    mkdir "$work/sheets$n"
    "$make_maildat" "$n" "$work/sheets$n/MAILDAT" >/dev/null
  done
  cd "$work/sheets10000"
  labels="$maillist labels --template avery-5160 -o labels.pdf"
  echo
  echo "== 10000 labels to PDF (334 Letter pages), CPUs: all"
  echo "  \$ maillist labels --template avery-5160 -o labels.pdf"
  $labels 2>/dev/null
  pair sheets ":" "$labels" "pdftotext labels.pdf /dev/null"
  for n in 10000 100000; do
    cd "$work/sheets$n"
    /usr/bin/time -f '%M' -o "$work/rss$n" $labels >/dev/null 2>&1
    echo "  $n labels: peak memory $(tail -n 1 "$work/rss$n") kB, $(pdfinfo labels.pdf | sed -n 's/^Pages:[[:space:]]*//p') pages"
  done
  awk -v a="$(tail -n 1 "$work/rss100000")" -v b="$(tail -n 1 "$work/rss10000")" \
    'BEGIN { printf "  peak memory, 100000 / 10000 labels: %.2f\n", a / b }'
fi

# Form letters, once, with all CPUs: 10,000 one-page letters (bench/letter.txt)
# beside 10,000 labels to PDF on the same list, and the peak memory of
# 100,000 letters against 10,000 (pages are written as they are made).
if has_case letters; then
  taskset -p "$all_cpus" $$ >/dev/null
  cpus=all records=10000
  letter="$bench_dir/letter.txt"
  for n in 10000 100000; do
    mkdir -p "$work/letters$n"
    "$make_maildat" "$n" "$work/letters$n/MAILDAT" >/dev/null
  done
  cd "$work/letters10000"
  letters="$maillist letters $letter -o letters.pdf"
  echo
  echo "== 10000 one-page letters to PDF, CPUs: all"
  echo "  \$ maillist letters bench/letter.txt -o letters.pdf"
  pair letters ":" "$letters" "$maillist labels --template avery-5160 -o labels.pdf"
  for n in 10000 100000; do
    cd "$work/letters$n"
    /usr/bin/time -f '%M' -o "$work/lrss$n" $letters >/dev/null 2>&1
    echo "  $n letters: peak memory $(tail -n 1 "$work/lrss$n") kB, $(pdfinfo letters.pdf | sed -n 's/^Pages:[[:space:]]*//p') pages"
  done
  awk -v a="$(tail -n 1 "$work/lrss100000")" -v b="$(tail -n 1 "$work/lrss10000")" \
    'BEGIN { printf "  peak memory, 100000 / 10000 letters: %.2f\n", a / b }'
fi

# The template library, once, with all CPUs: it needs glabels-data.
glabels=/usr/share/libglabels-3.0/templates
if has_case library && [ -d "$glabels" ]; then
  taskset -p "$all_cpus" $$ >/dev/null
  cpus=all records=10000
  mkdir -p "$work/library"
  cd "$work/library"
  "$make_maildat" 10000 MAILDAT >/dev/null
  echo
  echo "== 10000 labels to PDF on a product of the template library, CPUs: all"
  echo "  \$ maillist labels --template 'Avery 5260' -o library.pdf"
  pair library ":" "$maillist labels --template 'Avery 5260' -o library.pdf" \
    "$maillist labels --template avery-5160 -o builtin.pdf"
  echo "  \$ maillist labels --template 'Worldlabel WL-875' -o library.pdf"
  pair library-last ":" "$maillist labels --template 'Worldlabel WL-875' -o library.pdf" \
    "$maillist labels --template avery-5160 -o builtin.pdf"
  echo
  echo "-- the whole library listed ($(ls "$glabels"/*.xml | wc -l) files, $("$maillist" labels --list-templates | wc -l) products)"
  echo "  \$ maillist labels --list-templates"
  pair list ":" "$maillist labels --list-templates" "cat $glabels/*.xml"
fi

if [ ${#sizes[@]} -gt 1 ]; then
  echo
  echo "== growth: each figure at the largest size over the smallest (linear: the size ratio; n log n a little more)"
  awk -F'|' -v small="${sizes[0]}" -v large="${sizes[${#sizes[@]} - 1]}" '
    $3 == small { a[$1 "|" $2 "|" $4] = $5 }
    $3 == large { b[$1 "|" $2 "|" $4] = $5 }
    END {
      for (k in a) if (k in b) {
        split(k, f, "|")
        if (seen[f[1] "|" f[2]]++) continue
        printf "  %-10s CPUs %-4s %10.1f ms -> %10.1f ms: %.2f x for %.0f x the records\n", f[1], f[2], a[k], b[k], b[k] / a[k], large / small
      }
    }' "$summary" | sort
fi
