#!/usr/bin/env bash
# Runs every fuzz target side by side for a set time and prints each one's
# final figures. New inputs and crash reproducers stay in the build tree;
# the seeds (corpus/) and kept crash inputs (regressions/) are only read.
# With 0 seconds each target only replays the seeds and regressions, once.
# With runs=N each target runs N inputs from a fixed seed and an empty
# corpus of its own: the same work, whatever the machine's speed (ctest).
# Usage: run-fuzzers.sh BUILD_DIR SECONDS|runs=N [TARGET...]
set -uo pipefail

build=$(realpath "${1:?build tree configured with -DVORLAN_BUILD_FUZZ=ON}")
seconds=${2:?seconds per target, or runs=N}
shift 2
targets=("$@")
((${#targets[@]})) || targets=(control config cache polling mqtt_write)

here=$(cd "$(dirname "$0")" && pwd)
work="$build/tests/fuzz/work"

pids=()
logs=()
for name in "${targets[@]}"; do
  dir="$work/$name"
  mkdir -p "$dir/corpus" "$dir/artifacts"
  inputs=("$here/corpus/$name")
  [ -d "$here/regressions/$name" ] && inputs+=("$here/regressions/$name")
  if [ "$seconds" = 0 ]; then
    log="$dir/replay.log"
    args=(-runs=0 -print_final_stats=1 "${inputs[@]}")
  elif [[ $seconds == runs=* ]]; then
    log="$dir/runs.log"
    rm -rf "$dir/runs-corpus"
    mkdir -p "$dir/runs-corpus"
    args=(-runs="${seconds#runs=}" -seed=1 -timeout=10 -print_final_stats=1
          -artifact_prefix="$dir/artifacts/" "$dir/runs-corpus" "${inputs[@]}")
    [ -f "$here/$name.dict" ] && args=("-dict=$here/$name.dict" "${args[@]}")
  else
    log="$dir/fuzz.log"
    args=(-max_total_time="$seconds" -timeout=10 -print_final_stats=1
          -artifact_prefix="$dir/artifacts/" "$dir/corpus" "${inputs[@]}")
    [ -f "$here/$name.dict" ] && args=("-dict=$here/$name.dict" "${args[@]}")
  fi
  "$build/tests/fuzz/fuzz_$name" "${args[@]}" >"$log" 2>&1 &
  pids+=($!)
  logs+=("$log")
done

rc=0
for i in "${!targets[@]}"; do
  name=${targets[$i]}
  dir="$work/$name"
  log=${logs[$i]}
  if wait "${pids[$i]}"; then status=ok; else status=FAILED; rc=1; fi
  done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -n 1)
  execs=$(sed -nE 's/^stat::number_of_executed_units: ([0-9]+)/\1/p' "$log")
  cov=$(sed -nE 's/.* cov: ([0-9]+) ft: ([0-9]+) corp: ([^ ]+).*/cov \1 ft \2 corpus \3/p' <<<"$done_line")
  printf '%-8s %-6s %s execs, %s\n' "$name" "$status" "${execs:-?}" "${cov:-no final line}"
  if [ "$status" = FAILED ]; then
    grep -vE '^(#[0-9]+|INFO:|MERGE)' "$log" | tail -n 40 | sed 's/^/         /'
    ls "$dir/artifacts" | sed "s|^|         artifact: $dir/artifacts/|"
  fi
done
echo "logs: ${logs[*]}"
exit $rc
