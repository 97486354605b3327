#!/usr/bin/env bash
# Runs a command and adds its wall-clock seconds and its CPU seconds (user and
# system, of every process it waited for) to FILE as one line "WALL CPU", so a
# tree's summary line can say how long its build and its tests took and what
# they cost (scripts/test-summary.sh). CPU seconds do not depend on what else
# the machine runs; wall seconds do.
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
# `times` prints the shell's own line, then its children's ("1m2.500s 0m3.250s");
# it runs in this shell, not in a subshell, which would have no children yet.
times_out=$(mktemp)
times >"$times_out"
cpu=$(tail -n 1 "$times_out" | awk '{
  s = 0
  for (i = 1; i <= 2; i++) { split($i, p, "m"); sub("s", "", p[2]); s += p[1] * 60 + p[2] }
  printf "%.0f", s }')
rm -f "$times_out"
mkdir -p "$(dirname "$file")"
[ $first = 1 ] && rm -f "$file"
echo "$(($(date +%s) - start)) $cpu" >>"$file"
exit $rc
