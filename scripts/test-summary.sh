#!/usr/bin/env bash
# One line per build tree from the ctest.log its test run left behind.
# Usage: test-summary.sh NAME=BUILD_DIR...
# ctest counts a skipped test as passed; here it counts as skipped only.
# The seconds are those scripts/timed.sh kept: configure and build, then ctest,
# each as wall-clock seconds and CPU seconds. The last line adds up the CPU
# seconds of every tree: what the run cost, whatever else the machine did.
set -uo pipefail

# Column 1 of a seconds file is wall time, column 2 CPU time.
column_sum() {
  if [ -f "$1" ]; then
    awk -v c="$2" '{ s += $c } END { print s + 0 }' "$1"
  else
    echo 0
  fi
}

seconds() {
  if [ -f "$1" ]; then
    echo "$(column_sum "$1" 1)s (cpu $(column_sum "$1" 2)s)"
  else
    echo "-"
  fi
}

cpu_total=0

for arg in "$@"; do
  name=${arg%%=*}
  dir=${arg#*=}
  log="$dir/ctest.log"
  for f in "$dir/build.seconds" "$dir/ctest.seconds"; do
    cpu_total=$((cpu_total + $(column_sum "$f" 2)))
  done
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" 2>/dev/null | tail -n 1)
  if [ -z "$line" ]; then
    printf '%-7s %-14s not run (configure, build or ctest failed; see above)\n' "$name" "$dir"
    continue
  fi
  failed=$(sed -E 's/.* ([0-9]+) tests? failed out of.*/\1/' <<<"$line")
  total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")
  skipped=$(grep -cE ' \(Skipped\)$' "$log")
  # Disabled tests are not in ctest's total; they are skipped all the same.
  disabled=$(grep -cE ' \(Disabled\)$' "$log")
  printf '%-7s %-14s %d passed, %d failed, %d skipped; build %s, test %s\n' \
    "$name" "$dir" $((total - failed - skipped)) "$failed" $((skipped + disabled)) \
    "$(seconds "$dir/build.seconds")" "$(seconds "$dir/ctest.seconds")"
done
printf 'cpu     all trees      %ds (%d min %d s)\n' $cpu_total $((cpu_total / 60)) $((cpu_total % 60))
