#!/usr/bin/env bash
# The peak memory of an import of a few rows into a large list, beside the
# list's size and the input's, and beside its bound: half the list plus
# twice the input.  The import looks at the list a block at a time, so its
# peak should not grow with the list.  Baseline in the same run: cp of the
# same list (its peak, a process that streams the same bytes).
#
# Usage: bench/import_memory.sh MAILLIST MAKE_MAILDAT [RECORDS]
#   RECORDS defaults to 10000000 (a 1.28 GB list, made under TMPDIR).
# Environment: RUNS (imports measured, default 3), TMPDIR.
set -euo pipefail

if [ $# -lt 2 ]; then
  sed -n '2,/^set -eu/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//' >&2
  exit 2
fi
maillist=$(realpath "$1")
make_maildat=$(realpath "$2")
records=${3:-10000000}
runs=${RUNS:-3}
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (GNU time)" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$make_maildat" --seed 7 "$records" MAILDAT >/dev/null
# Five rows, new to the list in each run, so that every record of the list
# is compared with them and the list is then written anew.
few_rows() {
  printf 'Company,Name,Street,City State Zip,Phone\r\n'
  for i in 1 2 3 4 5; do printf 'Bench Co %d,Run %d Row %d,%d Bench St,"Bend, OR 97701",555000%d\r\n' "$i" "$1" "$i" "$i" "$i"; done
}
few_rows 0 > few.csv

# Peak resident set of a command, in KiB.
peak_kib() { /usr/bin/time -f '%M' -o peak "$@" >/dev/null 2>err || { cat err >&2; exit 1; }; cat peak; }

list_bytes=$(stat -c %s MAILDAT)
input_bytes=$(stat -c %s few.csv)
bound_kib=$(( (list_bytes / 2 + 2 * input_bytes) / 1024 ))
echo "list: $records records, $list_bytes bytes; input: $input_bytes bytes (5 rows)"
echo "bound: 0.5 x list + 2 x input = $bound_kib KiB"
for run in $(seq "$runs"); do
  few_rows "$run" > few.csv
  cp_kib=$(peak_kib cp MAILDAT copy)
  rm -f copy
  before=$(stat -c %s MAILDAT)
  import_kib=$(peak_kib "$maillist" import few.csv)
  [ "$(stat -c %s MAILDAT)" -eq $(( before + 5 * 128 )) ] || { echo "run $run: the import did not add 5 records" >&2; exit 1; }
  echo "run $run: import peak $import_kib KiB ($(( import_kib * 100 / bound_kib ))% of the bound," \
       "$(awk -v p="$import_kib" -v l="$list_bytes" 'BEGIN { printf "%.4f", p * 1024 / l }') x the list);" \
       "cp of the same list: $cp_kib KiB"
done
echo "list after the runs: $(stat -c %s MAILDAT) bytes"
