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
  libcpp-httplib-dev                           # live console
  libmosquitto-dev                             # MQTT publisher
)
# npm comes with nodejs from some sources and apart from it in Debian; it is
# needed only when missing (for the charting library, below).
web_tools=(nodejs npm)
rest=(
  libgtest-dev libgmock-dev libbenchmark-dev
  mbpoll socat                                 # peers on the line: a master nobody here wrote, a pty bridge
  python3-pymodbus python3-serial-asyncio      # a slave nobody here wrote, over TCP (its server imports serial_asyncio)
  valgrind tzdata                              # bench budgets, counted in Asia/Shanghai too
  g++-mipsel-linux-gnu qemu-user googletest   # gateway target tree, vendor-SDK test
  clang libclang-rt-14-dev                     # fuzz tree (libFuzzer)
  dpkg-dev file                                # Debian package (dpkg-shlibdeps)
  systemd                                      # systemd-analyze verify of the service unit; starts no manager
  clang-format                                 # the format check
  mosquitto mosquitto-clients openssl          # MQTT tests: broker, independent client, TLS
  chromium fonts-wqy-microhei                  # web pages tested and shown in a browser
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

command -v npm >/dev/null || missing+=("${web_tools[@]}")

if ((${#missing[@]})); then
  echo "install-deps: installing ${missing[*]}" >&2
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  if ! "${sudo_cmd[@]}" apt-get update -qq ||
     ! DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq \
         --no-install-recommends "${missing[@]}"; then
    echo "install-deps: could not install ${missing[*]} from the Debian package archive;" \
         "it must be reachable (see the apt-get messages above), or the packages installed by hand" >&2
    exit 1
  fi
fi

# The charting library that the web pages inline, at the version pinned by
# tools/web/package-lock.json (with its integrity hash) and checked against
# tools/web/vendor.sha256; fetched again only when missing or changed.
web=$(cd "$(dirname "${BASH_SOURCE[0]}")/../tools/web" && pwd)
if ! (cd "$web" && sha256sum --status -c vendor.sha256 2>/dev/null); then
  echo "install-deps: fetching the charting library (npm ci in tools/web)" >&2
  if ! (cd "$web" && npm ci --prefer-offline --ignore-scripts --no-audit --no-fund --loglevel=error); then
    echo "install-deps: could not fetch the charting library (uplot, pinned in" \
         "tools/web/package-lock.json) from the npm registry: it must be reachable, or" \
         "tools/web/node_modules copied from a machine that has it; the report and the" \
         "live console inline it" >&2
    exit 1
  fi
  if ! (cd "$web" && sha256sum --quiet -c vendor.sha256); then
    echo "install-deps: the charting library in tools/web/node_modules is not the one" \
         "tools/web/vendor.sha256 names" >&2
    exit 1
  fi
fi
