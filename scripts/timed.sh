#!/usr/bin/env bash
# Runs a command and adds its wall-clock seconds to FILE, so a tree's summary
# line can say how long its build and its tests took (scripts/test-summary.sh).
# Usage: timed.sh [--first] FILE COMMAND [ARG...]; --first starts FILE afresh
# (a tree's first step). The command's exit status is kept.
set -uo pipefail
first=0
if [ "${1:-}" = --first ]; then
  first=1
  shift
fi
file=${1:?seconds file}
shift
start=$(date +%s)
"$@"
rc=$?
mkdir -p "$(dirname "$file")"
[ $first = 1 ] && rm -f "$file"
echo $(($(date +%s) - start)) >>"$file"
exit $rc
