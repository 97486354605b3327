#!/usr/bin/env bash
# Measures what the driver costs and checks it against its budgets:
#   instructions  per operation, counted by callgrind (vorlan_cost callgrind)
#   heap          held by one driver after its first snapshot (vorlan_cost heap)
#   size          of the stripped gateway plug-in (build-mipsel/plugin/vorlan.so)
# With --write, the table goes into FILE between the bench-budgets markers,
# with the line's share of a round and the command that made it.
#
# Usage: bench-budgets.sh [--quick] [--checks instructions,heap,size] [--times]
#                         [--write FILE] [--mipsel-tree DIR] [--tz ZONE] BUILD_DIR
#   --quick        a tenth of the runs (for ctest); the counts are as exact
#   --times        also run vorlan_bench and show its times in the table
#   --mipsel-tree  the gateway tree (build-mipsel): its vorlan.so is sized;
#                  with --write, its vorlan_cost is counted under qemu-mipsel
#   --tz           the local time zone of the driver (UTC): reading local time
#                  costs glibc more in some zones than in others
# Exit: 0 within budget (a check that cannot run says "skipped"), 1 over budget,
#       2 a measurement failed.
set -euo pipefail

arguments=("$@")
source_dir=$(cd "$(dirname "$0")/.." && pwd)
quick=0
checks=instructions,heap,size
times=0
write=
mipsel_tree=$source_dir/build-mipsel
zone=UTC

usage() {
  sed -n '/^# Usage:/,/^#       2 a/p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

while (($#)); do
  case $1 in
    --quick) quick=1 ;;
    --checks) checks=${2:?}; shift ;;
    --times) times=1 ;;
    --write) write=${2:?}; shift ;;
    --mipsel-tree) mipsel_tree=${2:?}; shift ;;
    --tz) zone=${2:?}; shift ;;
    -h|--help) usage ;;
    -*) echo "bench-budgets: unknown option $1" >&2; usage ;;
    *) break ;;
  esac
  shift
done
(($# == 1)) || usage
build=$(cd "$1" && pwd)
export TZ=$zone
cost=$build/tests/bench/vorlan_cost
bench=$build/tests/bench/vorlan_bench

# Budgets: instructions per operation, bytes of heap and of the plug-in.
declare -A budget=(
  [round_mode1]=30000
  [round_mode0]=120000
  [get_value]=1500
  [get_value_during_rounds]=1500
  [snapshot_first]=600000
  [snapshot_repeat]=10000
  [snapshot_reference]=2000
  [outcome_query]=2000
  [heap]=65536
  [size]=163840
)

wants() { [[ ,$checks, == *,$1,* ]]; }

failed=0
broken=0
rows=()  # name|figure|budget|result|description|time

# 1234567 -> 1,234,567 (whole numbers; fractions are dropped)
group() {
  awk '{
    n = sprintf("%d", $1); s = ""
    while (length(n) > 3) { s = "," substr(n, length(n) - 2) s; n = substr(n, 1, length(n) - 3) }
    print n s
  }' <<<"$1"
}

verdict() {  # name figure budget unit description
  local name=$1 figure=$2 limit=$3 unit=$4 what=$5 result
  if [[ -z $limit ]]; then
    result="(no budget)"
  elif ((figure <= limit)); then
    result=pass
  else
    result="OVER BUDGET"
    failed=1
  fi
  rows+=("$name|$(group "$figure")$unit|${limit:+$(group "$limit")$unit}|$result|$what|${time_of[$name]:-}")
  printf '%-26s %14s %14s  %s\n' "$name" "$(group "$figure")$unit" "${limit:+$(group "$limit")$unit}" "$result"
}

skip() {  # name budget unit reason description
  rows+=("$1|—|$(group "$2")$3|skipped: $4|$5|")
  printf '%-26s %14s %14s  skipped: %s\n' "$1" "—" "$(group "$2")$3" "$4"
}

# The C++ compiler of a build tree (a toolchain file does not cache it).
tree_compiler() {
  sed -n 's/^set(CMAKE_CXX_COMPILER "\(.*\)")$/\1/p' "$1"/CMakeFiles/*/CMakeCXXCompiler.cmake | head -1
}

broke() {
  echo "bench-budgets: $*" >&2
  broken=1
}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null || true)

# Instruction counts say nothing about a debug or sanitizer build.
if wants instructions || wants heap; then
  [[ -x $cost ]] || { echo "bench-budgets: $cost not built" >&2; exit 2; }
  case $build_type in
    Release|RelWithDebInfo) ;;
    *) echo "bench-budgets: budgets hold for optimised builds; $build is '$build_type'" >&2
       exit 2 ;;
  esac
  if grep -Eq '^(CMAKE_CXX_FLAGS:.*sanitize|VORLAN_SANITIZER:STRING=.)' "$build/CMakeCache.txt"; then
    echo "bench-budgets: $build is a sanitizer build" >&2
    exit 2
  fi
fi

declare -A what=()
declare -A time_of=()
if wants instructions; then
  while IFS=$'\t' read -r name description; do what[$name]=$description; done < <("$cost" list)
fi

if ((times)); then
  [[ -x $bench ]] || { echo "bench-budgets: $bench not built" >&2; exit 2; }
  "$bench" --benchmark_out="$tmp/times.csv" --benchmark_out_format=csv
  while IFS=, read -r name _ _ cpu unit _; do
    name=${name//\"/}
    [[ -n ${what[$name]+x} && $unit == ns ]] && time_of[$name]="$(group "$cpu") ns"
  done < <(grep '^"' "$tmp/times.csv")
fi

declare -A instructions=()
if wants instructions; then
  command -v valgrind >/dev/null || { echo "bench-budgets: valgrind not installed" >&2; exit 2; }
  mode=(callgrind)
  ((quick)) && mode+=(--quick)
  if ! valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$tmp/cg.out" \
      --log-file="$tmp/valgrind.log" "$cost" "${mode[@]}" >"$tmp/runs"; then
    cat "$tmp/valgrind.log" >&2
    echo "bench-budgets: vorlan_cost callgrind failed" >&2
    exit 2
  fi
  # One dump per operation, labelled "op=NAME n=RUNS".
  for part in "$tmp"/cg.out.*; do
    label=$(sed -n 's/^desc: Trigger: Client Request: //p' "$part")
    [[ $label =~ ^op=([a-z0-9_]+)\ n=([0-9]+)$ ]] || continue
    name=${BASH_REMATCH[1]}
    runs=${BASH_REMATCH[2]}
    total=$(sed -n 's/^totals: *//p' "$part")
    instructions[$name]=$(((total + runs / 2) / runs))
  done
  while read -r name _; do
    [[ -n ${instructions[$name]+x} ]] || broke "no count for $name"
  done <"$tmp/runs"
  for name in "${!budget[@]}"; do
    [[ $name == heap || $name == size || -n ${instructions[$name]+x} ]] ||
      broke "budget for $name, which was not measured"
  done
  while read -r name _; do
    [[ -n ${instructions[$name]+x} ]] &&
      verdict "$name" "${instructions[$name]}" "${budget[$name]:-}" "" "${what[$name]}"
  done <"$tmp/runs"
fi

declare -A heap=()
if wants heap; then
  "$cost" heap >"$tmp/heap" || { echo "bench-budgets: vorlan_cost heap failed" >&2; exit 2; }
  while read -r key value; do heap[$key]=$value; done <"$tmp/heap"
  verdict heap "${heap[heap_after_snapshot]}" "${budget[heap]}" " B" \
    "heap held by one driver after its first snapshot (object $(group "${heap[object_size]}") B, snapshot text $(group "${heap[snapshot_text_length]}") B)"
  # Later rounds rewrite the document in place; only the text may take a
  # buffer of another size.
  verdict heap_later "${heap[heap_after_more_rounds]}" "${budget[heap]}" " B" \
    "the same after three more rounds and snapshots"
  # The figures are the driver's only if deleting it gives everything back.
  ((heap[heap_after_delete] == 0)) ||
    broke "heap: $(group "${heap[heap_after_delete]}") B still held after the driver was deleted"
fi

so=$mipsel_tree/plugin/vorlan.so
if wants size; then
  strip_tool=$(sed -n 's/^CMAKE_STRIP:FILEPATH=//p' "$mipsel_tree/CMakeCache.txt" 2>/dev/null || true)
  [[ -x $strip_tool ]] || strip_tool=$(command -v mipsel-linux-gnu-strip || true)
  description="stripped gateway plug-in ($so)"
  if [[ ! -f $so ]]; then
    skip size "${budget[size]}" " B" "$so not built" "$description"
  elif [[ -z $strip_tool ]]; then
    skip size "${budget[size]}" " B" "no mipsel strip tool" "$description"
  elif ! "$strip_tool" -o "$tmp/vorlan.so" "$so" 2>"$tmp/strip.log"; then
    skip size "${budget[size]}" " B" "$so could not be stripped: $(head -1 "$tmp/strip.log")" "$description"
  else
    verdict size "$(stat -c %s "$tmp/vorlan.so")" "${budget[size]}" " B" "$description"
  fi
fi

((broken)) && exit 2

if [[ -n $write ]]; then
  grep -q '^<!-- bench-budgets:begin -->$' "$write" && grep -q '^<!-- bench-budgets:end -->$' "$write" ||
    { echo "bench-budgets: $write has no bench-budgets markers" >&2; exit 2; }
  declare -A line=()
  while read -r key value; do line[$key]=$value; done < <("$cost" line)

  # The gateway's own instruction counts, if its tree has vorlan_cost: qemu
  # single-steps and logs every block it runs (a branch and its delay slot
  # count once); the count of 110 runs less that of 10, over 100.
  declare -A mips=()
  qemu_us=
  mips_heap=
  cross_cost=$mipsel_tree/tests/bench/vorlan_cost
  if [[ -x $cross_cost ]] && command -v qemu-mipsel >/dev/null; then
    # The target C library, found as the toolchain file finds it.
    prefix=$(sed -n 's/^VORLAN_MIPSEL_QEMU_LD_PREFIX:PATH=//p' "$mipsel_tree/CMakeCache.txt")
    if [[ -z $prefix ]]; then
      libc=$("$(tree_compiler "$mipsel_tree")" -print-file-name=libc.so.6 2>/dev/null || true)
      [[ $libc == /* ]] && prefix=$(dirname "$(dirname "$(realpath "$libc")")")
    fi
  fi
  if [[ -n ${prefix:-} ]]; then
    sysroot=$(sed -n 's/^VORLAN_MIPSEL_SYSROOT:PATH=//p' "$mipsel_tree/CMakeCache.txt")
    libs=$prefix/lib:$prefix/usr/lib${sysroot:+:$sysroot/usr/lib/mipsel-linux-gnu:$sysroot/usr/lib}
    emulate() { qemu-mipsel -L "$prefix" -E LD_LIBRARY_PATH="$libs" "$@"; }
    blocks() {
      emulate -singlestep -d exec,nochain -D /dev/fd/3 "$cross_cost" repeat "$1" "$2" \
        3>&1 >/dev/null | grep -c '^Trace'
    }
    echo "bench-budgets: counting MIPS instructions under qemu-mipsel (about half a minute)" >&2
    for op in round_mode1 round_mode0; do
      for n in 10 110; do blocks $op $n >"$tmp/mips.$op.$n" & done
    done
    qemu_us=$(emulate "$cross_cost" time round_mode1 2000 | awk '{ printf "%.0f", $2 / 1000 }') ||
      qemu_us=
    mips_heap=$(emulate -E GLIBC_TUNABLES=glibc.malloc.tcache_count=0 "$cross_cost" heap |
      sed -n 's/^heap_after_snapshot //p') || mips_heap=
    wait
    for op in round_mode1 round_mode0; do
      few=$(cat "$tmp/mips.$op.10") many=$(cat "$tmp/mips.$op.110")
      ((many > few)) && mips[$op]=$(((many - few + 50) / 100))
    done
  fi

  mhz=580
  per_round() {  # mode
    local x86=${instructions[round_mode$1]:-} mips_n=${mips[round_mode$1]:-} n
    n=${mips_n:-$x86}
    [[ -n $n ]] || return 0
    awk -v n="$n" -v mhz=$mhz -v s="${line[line_seconds]}" \
      'BEGIN { printf "%.1f µs|%d", n / mhz, s * 1e6 / (n / mhz) }'
  }
  IFS='|' read -r cpu1 ratio1 <<<"$(per_round 1)"
  IFS='|' read -r cpu0 ratio0 <<<"$(per_round 0)"
  count_source=${mips[round_mode1]:+MIPS32}
  count_source=${count_source:-x86-64, taken as the MIPS count}

  command_line="scripts/bench-budgets.sh ${arguments[*]}"
  compiler=$(tree_compiler "$build")
  {
    echo '<!-- bench-budgets:begin -->'
    echo "Made by \`$command_line\` on $(date -u +%Y-%m-%d) with"
    echo "$("$compiler" --version | head -1), build type $build_type, time zone $zone,"
    echo "jsoncpp $(pkg-config --modversion jsoncpp 2>/dev/null || echo '?'), $(valgrind --version),"
    echo "on $(nproc) × $(sed -n 's/^model name\t*: //p' /proc/cpuinfo | head -1)."
    echo
    if ((times)); then
      echo '| Measure | Figure | Budget | Result | CPU time here |'
      echo '|---|---:|---:|---|---:|'
    else
      echo '| Measure | Figure | Budget | Result |'
      echo '|---|---:|---:|---|'
    fi
    for row in "${rows[@]}"; do
      IFS='|' read -r name figure limit result description time <<<"$row"
      echo "| \`$name\`: $description | $figure | $limit | $result |$( ((times)) && echo " $time |")"
    done
    echo
    echo "Instructions: x86-64, callgrind \`Ir\` per operation, the mean of"
    echo "$(awk '{ print $2 }' "$tmp/runs" | sort -nu | paste -sd/ -) runs (fewer where each run needs a new round first)."
    if [[ -n $mips_heap ]]; then
      echo
      echo "Heap of the gateway build (mipsel, run under qemu-mipsel): $(group "$mips_heap") B held by one"
      echo "driver after its first snapshot."
    fi
    echo
    echo "The line's share of a round: ${line[line_requests]} requests of ${line[line_request_bytes]} bytes in all,"
    echo "their answers ${line[line_answer_bytes]} bytes, ${line[line_silence_characters]} characters of silence:"
    echo "${line[line_characters]} characters of 10 bits at 9600 baud."
    echo
    echo '| Per round | mode 1 | mode 0 |'
    echo '|---|---:|---:|'
    seconds=$(awk -v s="${line[line_seconds]}" 'BEGIN { printf "%.1f ms", s * 1000 }')
    echo "| line time, physical minimum | $seconds | $seconds |"
    echo "| plug-in instructions, x86-64 (callgrind) | $(group "${instructions[round_mode1]:-0}") | $(group "${instructions[round_mode0]:-0}") |"
    if [[ -n ${mips[round_mode1]:-} ]]; then
      echo "| plug-in instructions, MIPS32 (qemu-mipsel, single-stepped) | $(group "${mips[round_mode1]}") | $(group "${mips[round_mode0]:-0}") |"
    else
      echo "| plug-in instructions, MIPS32 | not counted: no $cross_cost | |"
    fi
    echo "| plug-in CPU on a $mhz MHz 24Kc at 1 instruction per cycle ($count_source) | $cpu1 | $cpu0 |"
    echo "| line time : plug-in CPU | $(group "${ratio1:-0}") : 1 | $(group "${ratio0:-0}") : 1 |"
    if [[ -n $qemu_us ]]; then
      echo "| wall time under qemu-mipsel on this machine (emulated: rough) | $qemu_us µs | |"
    fi
    echo '<!-- bench-budgets:end -->'
  } >"$tmp/section"
  awk -v section="$tmp/section" '
    /^<!-- bench-budgets:begin -->$/ { while ((getline l < section) > 0) print l; skipping = 1; next }
    /^<!-- bench-budgets:end -->$/ { skipping = 0; next }
    !skipping' "$write" >"$tmp/written"
  cat "$tmp/written" >"$write"
  echo "bench-budgets: table written to $write"
fi

((failed)) && exit 1
exit 0
