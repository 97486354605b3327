#!/usr/bin/env bash
# The service unit as `cmake --install` puts it into a fresh prefix: it runs
# the installed vorlan-host on /etc/vorlan/NAME.json as a notify service, and
# systemd-analyze verify finds nothing to say about it or an instance of it.
# Where systemd-analyze is missing that part is skipped (status 77).
# Usage: service_unit_test.sh BUILD_DIR
set -euo pipefail

build=$(realpath "${1:?build directory}")
prefix=$(mktemp -d "${TMPDIR:-/tmp}/vorlan-service.XXXXXX")
trap 'rm -rf "$prefix"' EXIT

source "$(dirname "$(realpath "$0")")/checks.sh"

if ! cmake --install "$build" --prefix "$prefix" >"$prefix/install.log" 2>&1; then
  echo "FAIL: cmake --install"
  cat "$prefix/install.log"
  exit 1
fi

units=$prefix/lib/systemd/system
unit=$units/vorlan-host@.service
check "installed lib/systemd/system/vorlan-host@.service" test -f "$unit"
check "installed the example site file" test -f "$prefix/share/doc/vorlan/example-site.json"
text=$(cat "$unit")
check "it runs the installed host on the instance's file" matches "$text" \
  "*"$'\n'"ExecStart=$prefix/bin/vorlan-host poll --config /etc/vorlan/%i.json"$'\n'"*"
for line in Type=notify WatchdogSec=30s Restart=on-failure RestartSec=10s \
            SupplementaryGroups=dialout StateDirectory=vorlan DynamicUser=yes; do
  check "it says $line" matches "$text" "*"$'\n'"$line"$'\n'"*"
done
check "it leaves the serial devices visible" bash -c "! grep -q '^PrivateDevices=yes' '$unit'"

if ! command -v systemd-analyze >/dev/null; then
  echo "SKIP: systemd-analyze is not installed: the unit is not verified"
  [ "$failed" -eq 0 ] && exit 77
  exit "$failed"
fi
# verify exits 0 on an unknown key or section too, with a warning: any line
# about the unit fails the check.
for name in "$unit" vorlan-host@site.service; do
  rc=0
  said=$(SYSTEMD_UNIT_PATH="$units:" systemd-analyze verify "$name" 2>&1) || rc=$?
  said=$(grep -F vorlan-host <<<"$said" || true)
  check "systemd-analyze verify $(basename "$name") passes" test "$rc" -eq 0
  check "and says nothing about it" matches "$said" ""
done

exit $failed
