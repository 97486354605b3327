#!/usr/bin/env bash
# Counts the floating-point instructions the driver's operations execute on
# the gateway target, for the soft-float advice in the README: each of them
# traps into the kernel's FPU emulator on a core without an FPU.
# Runs the gateway tree's vorlan_cost under qemu-mipsel with every translated
# block traced (-d in_asm,exec,nochain), once with 1 run of an operation and
# once with 1+N, and reports the difference per run: all instructions, FPU
# instructions (arithmetic, compares, conversions, and the FPU's loads,
# stores and moves), and the arithmetic ones alone. Everything the process
# executes counts: the driver, jsoncpp, libstdc++ and libc.
# Usage: fpu-instructions.sh [--runs N] MIPSEL_TREE [OPERATION...]
#        (operations: `vorlan_cost list`; default round_mode1 snapshot_first)
set -euo pipefail

runs=5
if [[ ${1:-} == --runs ]]; then runs=${2:?}; shift 2; fi
tree=$(realpath "${1:?gateway build tree, e.g. build-mipsel}")
shift
operations=("$@")
((${#operations[@]})) || operations=(round_mode1 snapshot_first)

cost=$tree/tests/bench/vorlan_cost
[[ -x $cost ]] || { echo "fpu-instructions: no $cost (make mipsel-build)" >&2; exit 2; }
cache=$tree/CMakeCache.txt
sysroot=$(sed -n 's/^VORLAN_MIPSEL_SYSROOT:PATH=//p' "$cache")
root=$(sed -n 's/^VORLAN_MIPSEL_QEMU_LD_PREFIX:PATH=//p' "$cache")
if [[ -z $root ]]; then
  compiler=$(sed -n 's/^VORLAN_MIPSEL_PREFIX:[A-Z]*=//p' "$cache")g++
  root=$(dirname "$(dirname "$(realpath "$("$compiler" -print-file-name=libc.so.6)")")")
fi
libs=$root/lib${sysroot:+:$sysroot/usr/lib/mipsel-linux-gnu:$sysroot/usr/lib}

work=$(mktemp -d "${TMPDIR:-/tmp}/vorlan-fpu.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Prints: instructions fpu arithmetic, over the whole traced process.
count() {
  qemu-mipsel -L "$root" -E LD_LIBRARY_PATH="$libs" -d in_asm,exec,nochain -D "$work/log" \
    "$cost" repeat "$1" "$2" >/dev/null 2>&1
  awk '
    function key(a) { sub(/^0x/, "", a); sub(/:$/, "", a); sub(/^0+/, "", a); return a }
    /^IN:/ { block = 1; start = ""; next }
    block && /^0x[0-9a-f]+:/ {
      if (start == "") { start = key($1); n[start] = fpu[start] = arith[start] = 0 }
      n[start]++
      if ($2 ~ /\.(s|d|w|l|ps)$/ || $2 ~ /^(l|s)(w|d|wx|dx|ux)c1$/ || $2 ~ /^(mt|mf|mth|mfh|ct|cf)c1$/ ||
          $2 ~ /^bc1(t|f)l?$/ || $2 == "movf" || $2 == "movt") {
        fpu[start]++
        if ($2 ~ /\.(s|d|w|l|ps)$/ && $2 !~ /^mov/) arith[start]++
      }
      next
    }
    block && /^$/ { block = 0; next }
    /^Trace / {
      block = 0
      split($0, f, "/"); pc = key(f[2])
      if (pc in n) { total += n[pc]; fp += fpu[pc]; ar += arith[pc] }
    }
    END { print total, fp, ar }' "$work/log"
  rm -f "$work/log"
}

printf '%-16s %14s %8s %11s   (per run, over %d runs)\n' operation instructions fpu arithmetic "$runs"
for op in "${operations[@]}"; do
  read -r i1 f1 a1 < <(count "$op" 1)
  read -r i2 f2 a2 < <(count "$op" $((runs + 1)))
  printf '%-16s %14d %8d %11d\n' "$op" $(((i2 - i1) / runs)) $(((f2 - f1) / runs)) $(((a2 - a1) / runs))
done
