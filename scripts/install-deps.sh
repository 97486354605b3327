#!/usr/bin/env bash
# Brings the Debian packages the project builds, tests and runs with.
# Idempotent: installs only what is missing, so `make` may call it every time.
# Usage: install-deps.sh [demo|all]
#   demo  what the plug-in and the tools need to build and run (`make demo`)
#   all   everything, for the test suite and the packages (default)
set -euo pipefail

demo=(
  build-essential cmake pkg-config binutils
  libjsoncpp-dev libboost-date-time-dev
  libmodbus-dev libcli11-dev
  libsqlite3-dev                               # history store
  libmosquitto-dev                             # MQTT publisher
)
rest=(
  libgtest-dev libgmock-dev libbenchmark-dev
  mbpoll
  valgrind tzdata                              # bench budgets, counted in Asia/Shanghai too
  g++-mipsel-linux-gnu qemu-user googletest   # gateway target tree, vendor-SDK test
  clang libclang-rt-14-dev                     # fuzz tree (libFuzzer)
  dpkg-dev file                                # Debian package (dpkg-shlibdeps)
  clang-format                                 # the format check
  mosquitto mosquitto-clients openssl          # MQTT tests: broker, independent client, TLS
)

case ${1:-all} in
  demo) packages=("${demo[@]}") ;;
  all) packages=("${demo[@]}" "${rest[@]}") ;;
  *) echo "usage: install-deps.sh [demo|all]" >&2; exit 2 ;;
esac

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
