#!/usr/bin/env bash
# The vdir export of the real binary beside its baseline, the vCard export
# of the same list to one file, on the same bytes in one run:
#
#   export --format vdir to an empty folder   / export --format vcard -o FILE
#   the same again with nothing changed        / export --format vcard -o FILE
#
# The runs go by turns (vCard, vdir to an empty folder, vdir again), so that
# a machine shared with others slows every side alike; each figure is the
# median of the runs, and each ratio the median of the runs' own ratios.
#
# Usage: bench/vdir_export.sh MAILLIST MAKE_MAILDAT [RECORDS]
#   RECORDS defaults to 100000.
# Environment: RUNS (default 5), TMPDIR (where the list and folders are made).
set -euo pipefail

if [ $# -lt 2 ]; then
  sed -n '2,/^set -eu/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//' >&2
  exit 2
fi
maillist=$(realpath "$1")
make_maildat=$(realpath "$2")
records=${3:-100000}
runs=${RUNS:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$make_maildat" "$records" MAILDAT >/dev/null

seconds() {  # the wall time of the command, in seconds
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
median() { sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

: >vcard.t; : >first.t; : >again.t; : >first.r; : >again.r
for ((i = 0; i < runs; ++i)); do
  rm -rf cards out.vcf
  v=$(seconds "$maillist" export --format vcard -o out.vcf)
  f=$(seconds "$maillist" export --format vdir -o cards)
  a=$(seconds "$maillist" export --format vdir -o cards)
  echo "$v" >>vcard.t; echo "$f" >>first.t; echo "$a" >>again.t
  echo "$f / $v" | bc -l >>first.r
  echo "$a / $v" | bc -l >>again.r
done
[ "$(find cards -name '*.vcf' | wc -l)" -eq "$records" ] || { echo "the folder does not hold $records cards" >&2; exit 1; }

printf '%-44s %10s %10s\n' "$records records, $runs runs (median)" seconds "x vCard"
printf '%-44s %10.3f %10s\n' "export --format vcard -o out.vcf" "$(median <vcard.t)" 1
printf '%-44s %10.3f %10.2f\n' "export --format vdir, empty folder" "$(median <first.t)" "$(median <first.r)"
printf '%-44s %10.3f %10.2f\n' "export --format vdir, nothing changed" "$(median <again.t)" "$(median <again.r)"
