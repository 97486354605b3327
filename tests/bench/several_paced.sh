#!/bin/bash
# Four controllers in turns on the paced 9600 line: each a simulator of its
# own (--pace) behind slave_bridge, polled by the bench host with
# --slave 1,2,3,4. Prints the others' round times, the turn, and for a dead
# or dying slave 3 the time until it is lost and its probes.
#
#   tests/bench/several_paced.sh BUILD alive|dead|dying [ROUNDS]
set -euo pipefail
build=$1
case=$2
rounds=${3:-20}
served=1,2,3,4
bridge_args=()
case $case in
  alive) ;;
  dead) served=1,2,4 ;;                 # nobody answers at 3
  dying) bridge_args=(--dies 3:76) ;;   # three rounds and 10 requests of its fourth
  *) echo "alive, dead or dying" >&2; exit 2 ;;
esac
log=$(mktemp)
trap 'rm -f "$log"' EXIT
coproc BRIDGE { exec "$build/tests/bench/slave_bridge" "$build/tools/sim/vorlan-sim" "$served" \
  "${bridge_args[@]}" -- --pace; }
read -r _ pty <&"${BRIDGE[0]}"
# Each line of standard error stamped with the monotonic time it came.
"$build/tools/host/vorlan-host" poll --device "$pty" --slave 1,2,3,4 --rounds "$rounds" \
  --interval 0 --plugin "$build/plugin/vorlan.so" 2>&1 >/dev/null |
  python3 -u -c 'import sys, time
for line in sys.stdin: print(f"{time.monotonic():.4f} {line}", end="")' >"$log" || true
kill "$BRIDGE_PID"
wait "$BRIDGE_PID" 2>/dev/null || true
python3 - "$log" "$case" <<'PY'
import re, statistics as st, sys
lines = open(sys.argv[1]).read().splitlines()
dead = 0 if sys.argv[2] == "alive" else 3
progress = re.compile(r"^(\S+) slave (\d+): round (\d+): (completed|not completed) in ([\d.]+) ms")
rounds, firsts, lost_at, died_at = {}, [], None, None
for line in lines:
    m = progress.match(line)
    if m:
        at, slave, done, ms = float(m[1]), int(m[2]), m[4] == "completed", float(m[5])
        rounds.setdefault(slave, []).append((at, done))
        if slave == 1:
            firsts.append(at)
        if slave == dead and not done and died_at is None:
            died_at = at - ms / 1000
        if slave != dead and done:
            rounds.setdefault("others", []).append(ms)
    elif "is lost" in line and lost_at is None:
        lost_at = float(line.split()[0])
others = rounds["others"]
print(f"others: {len(others)} completed rounds, median {st.median(others):.1f} ms, max {max(others):.1f} ms")
turns = list(zip(firsts, firsts[1:]))
if lost_at is None:
    print(f"turn median {1000 * st.median(b - a for a, b in turns):.1f} ms over {len(turns)} turns")
    sys.exit(0)
before = [b - a for a, b in turns if b <= lost_at]
after = [b - a for a, b in turns if a >= lost_at]
probes = [r for r in rounds[dead] if r[0] > lost_at + 0.001]
failed = [r for r in rounds[dead] if r[0] <= lost_at + 0.001 and not r[1]]
print(f"turn median {1000 * st.median(before):.1f} ms before the loss, {1000 * st.median(after):.1f} ms after")
print(f"slave 3 lost {lost_at - died_at:.2f} s after its first failed request, after {len(failed)} failed rounds; "
      f"{len(probes)} probes in the {firsts[-1] - lost_at:.1f} s after")
PY
