#!/usr/bin/env bash
# Checks that every C++ source of the tree is as clang-format makes it with
# the tree's .clang-format; names each file that is not. With --fix, formats
# them instead.
# Usage: check-format.sh [--fix] [SOURCE_DIR]
# Exit: 0 formatted, 1 some file is not, 2 clang-format missing.
set -euo pipefail

fix=
if [[ ${1:-} == --fix ]]; then fix=1; shift; fi
cd "${1:-$(dirname "$0")/..}"
format=${CLANG_FORMAT:-clang-format}
command -v "$format" >/dev/null || { echo "check-format: $format not installed" >&2; exit 2; }

# Tracked and new files, not the ignored build trees; a file deleted in the
# working tree is gone from the check too.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t listed < <(git ls-files -co --exclude-standard -- '*.cpp' '*.h')
else
  mapfile -t listed < <(find . -path './build*' -prune -o \( -name '*.cpp' -o -name '*.h' \) -print)
fi
files=()
for f in "${listed[@]}"; do [[ -f $f ]] && files+=("$f"); done

if [[ -n $fix ]]; then
  "$format" -i "${files[@]}"
  exit 0
fi
if ! "$format" --dry-run --Werror "${files[@]}" 2>"${TMPDIR:-/tmp}/check-format.$$"; then
  grep -oE '^[^:]+:[0-9]+:[0-9]+: (error|warning)' "${TMPDIR:-/tmp}/check-format.$$" |
    cut -d: -f1 | sort -u | sed 's/^/check-format: not formatted: /' >&2
  echo "check-format: run scripts/check-format.sh --fix" >&2
  rm -f "${TMPDIR:-/tmp}/check-format.$$"
  exit 1
fi
rm -f "${TMPDIR:-/tmp}/check-format.$$"
echo "check-format: ${#files[@]} files formatted"
