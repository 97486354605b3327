#!/usr/bin/env bash
# Brings every Debian package the project builds, tests and runs with.
# Idempotent: installs only what is missing, so `make` may call it every time.
set -euo pipefail

packages=(
  build-essential cmake pkg-config binutils
  libjsoncpp-dev libboost-date-time-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libmodbus-dev mbpoll
  valgrind tzdata                              # bench budgets, counted in Asia/Shanghai too
  g++-mipsel-linux-gnu qemu-user googletest   # gateway target tree
  clang libclang-rt-14-dev                     # fuzz tree (libFuzzer)
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "install-deps: installing ${missing[*]}" >&2
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
