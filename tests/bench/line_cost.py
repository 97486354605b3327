#!/usr/bin/python3
"""CPU a round of `vorlan-host poll` on each kind of line: the simulator on a
pty (the serial line), the simulator over TCP with RTU frames and with Modbus
TCP, and pymodbus (Debian's) with the same two framings. Each peer is started
fresh and stopped by its pid; the host's user and system time come from
wait4 over the whole run, divided by the rounds.

  line_cost.py BUILD_DIR [ROUNDS]
"""

import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PYMODBUS_SLAVE = os.path.join(HERE, "..", "..", "tools", "line", "tests", "pymodbus_slave.py")


def start(argv):
    peer = subprocess.Popen(argv, stdout=subprocess.PIPE, text=True)
    kind, where = peer.stdout.readline().split()
    return peer, where


def host_cpu(build, line, rounds):
    argv = [os.path.join(build, "tools/host/vorlan-host"), "poll", *line, "--rounds", str(rounds),
            "--interval", "0", "--json", "--plugin", os.path.join(build, "plugin/vorlan.so")]
    started = time.monotonic()
    host = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(host.pid, 0)
    wall = time.monotonic() - started
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit(f"{' '.join(argv)}: status {status}")
    return (usage.ru_utime + usage.ru_stime) / rounds * 1e6, wall / rounds * 1e3


def main():
    build = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    sim = os.path.join(build, "tools/sim/vorlan-sim")
    python = "/usr/bin/python3"
    cases = [
        ("simulator, pty (serial)", [sim, "--pty"], "--device"),
        ("simulator, RTU over TCP", [sim, "--tcp", "0"], "--tcp"),
        ("simulator, Modbus TCP", [sim, "--modbus-tcp", "0"], "--modbus-tcp"),
        ("pymodbus, RTU over TCP", [python, PYMODBUS_SLAVE, "--framer", "rtu"], "--tcp"),
        ("pymodbus, Modbus TCP", [python, PYMODBUS_SLAVE, "--framer", "socket"], "--modbus-tcp"),
    ]
    print(f"rounds {rounds}; vorlan-host's CPU (user and system) and wall time a round")
    serial = None
    for name, peer_argv, option in cases:
        peer, where = start(peer_argv)
        try:
            address = where if option == "--device" else f"127.0.0.1:{where}"
            cpu, wall = host_cpu(build, [option, address], rounds)
        finally:
            peer.terminate()
            peer.wait()
        serial = serial or cpu
        print(f"{name:28} {cpu:7.0f} us  {wall:7.2f} ms  CPU/serial {cpu / serial:.2f}")


if __name__ == "__main__":
    main()
