#!/usr/bin/env bash
# mbpoll, a Modbus master that was not written here, reads the simulator over
# its pty and must see what the served log holds for that round.
set -euo pipefail

sim=$1
work=$(mktemp -d)
pid=
cleanup() {
  if [[ -n $pid ]]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$sim" --pty --step-seconds 35 --served-log "$work/served" >"$work/out" &
pid=$!
# Waits for the PTY line; the bound only stops a simulator that hangs.
for _ in $(seq 1200); do
  grep -q '^PTY ' "$work/out" && break
  sleep 0.05
done
pty=$(awk '$1 == "PTY" { print $2 }' "$work/out")
[[ -n $pty ]] || fail "no PTY line"

# Prints the values read, one a line. mbpoll shows a register above 32767 as
# "unsigned (signed)"; the first number is the one kept.
poll() {
  mbpoll -m rtu -a 1 -b 9600 -P none -0 -1 -o 1 "$@" "$pty" | sed -n 's/^\[[0-9]*\]:[[:space:]]*\([0-9]*\).*/\1/p'
}
# The served log's coils of round $1, one a line, from coil $2, $3 of them.
logged_coils() {
  awk -v r="$1" '$1 == "round" && $2 == r { print $8 }' "$work/served" | cut -c"$(($2 + 1))-$(($2 + $3))" | fold -w1
}
# The served log's registers of round $1 in decimal, one a line, from register $2, $3 of them.
logged_regs() {
  awk -v r="$1" '$1 == "round" && $2 == r { print $10 }' "$work/served" | tr ',' '\n' |
    sed -n "$(($2 + 1)),$(($2 + $3))p" | while read -r hex; do echo $((16#$hex)); done
}
check() {  # what, expected, seen
  [[ -n $2 && "$2" == "$3" ]] || fail "$1: served log says [$(echo $2)], mbpoll read [$(echo $3)]"
}

# Round 1: mains present. Its first read starts the round and logs it, so it
# goes before the look into the log.
coils=$(poll -t 0 -r 0 -c 8)
check "round 1 coils 0-7" "$(logged_coils 1 0 8)" "$coils"
check "round 1 registers 0-20" "$(logged_regs 1 0 21)" "$(poll -t 4 -r 0 -c 21)"
check "round 1 registers 42-49" "$(logged_regs 1 42 8)" "$(poll -t 4 -r 42 -c 8)"
[[ $(logged_regs 1 0 1) -gt 0 ]] || fail "round 1 should have mains voltage"

# Round 2, 35 scenario seconds on: the mains have failed.
coils=$(poll -t 0 -r 0 -c 8)
check "round 2 coils 0-7" "$(logged_coils 2 0 8)" "$coils"
check "round 2 coils 64-69" "$(logged_coils 2 64 6)" "$(poll -t 0 -r 64 -c 6)"
check "round 2 registers 0-20" "$(logged_regs 2 0 21)" "$(poll -t 4 -r 0 -c 21)"
[[ $(logged_regs 2 0 1) -eq 0 ]] || fail "round 2 should have no mains voltage"

# A register written by the master is served back.
mbpoll -m rtu -a 1 -b 9600 -P none -0 -1 -o 1 -t 4 -r 40 "$pty" 1234 >/dev/null || fail "write rejected"
check "register 40 after the write" "1234" "$(poll -t 4 -r 40 -c 1)"

# SIGTERM ends it cleanly.
kill "$pid"
status=0
wait "$pid" || status=$?
pid=
[[ $status -eq 0 ]] || fail "exit status $status after SIGTERM"
echo "PASS"
