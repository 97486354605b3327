#!/usr/bin/env bash
# One line per build tree from the ctest.log its test run left behind.
# Usage: test-summary.sh NAME=BUILD_DIR...
# ctest counts a skipped test as passed; here it counts as skipped only.
# The seconds are those scripts/timed.sh kept: configure and build, then ctest.
set -uo pipefail

seconds() {
  if [ -f "$1" ]; then
    awk '{ s += $1 } END { print s "s" }' "$1"
  else
    echo "-"
  fi
}

for arg in "$@"; do
  name=${arg%%=*}
  dir=${arg#*=}
  log="$dir/ctest.log"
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
