#!/usr/bin/env bash
# `cmake --install` of this tree into a fresh prefix outside it, then the
# installed tools run from there and nowhere else: `vorlan-host --version`
# names the installed plug-in, and one round of `simulate` polls the installed
# simulator through it.
# Usage: install_test.sh BUILD_DIR VERSION
set -euo pipefail

build=$(realpath "${1:?build directory}")
version=${2:?project version}
scripts=$(dirname "$(realpath "$0")")/../../scripts

prefix=$(mktemp -d "${TMPDIR:-/tmp}/vorlan-install.XXXXXX")
trap 'rm -rf "$prefix"' EXIT

source "$(dirname "$(realpath "$0")")/checks.sh"

if ! cmake --install "$build" --prefix "$prefix" >"$prefix/install.log" 2>&1; then
  echo "FAIL: cmake --install"
  cat "$prefix/install.log"
  exit 1
fi

for file in bin/vorlan-host bin/vorlan-sim lib/vorlan/vorlan.so lib/vorlan/libqarnhost.so \
            share/doc/vorlan/README.md share/doc/vorlan/vorlan-host.md \
            share/doc/vorlan/example-config.json share/doc/vorlan/INSTALL.txt; do
  check "installed $file" test -f "$prefix/$file"
done
plugin=$prefix/lib/vorlan/vorlan.so
check "the installed plug-in is stripped" bash -c "! readelf -S -W '$plugin' | grep -q ' \.symtab '"
check "the installed plug-in passes check-plugin.sh" "$scripts/check-plugin.sh" --any-arch "$plugin"
check "the installed host loads the installed stand-in" \
  bash -c "ldd '$prefix/bin/vorlan-host' | grep -qF '=> $prefix/bin/../lib/vorlan/libqarnhost.so'"

cd /
text=$("$prefix/bin/vorlan-host" --version 2>&1 || true)
check "vorlan-host --version names $version and the installed plug-in" matches "$text" \
  "vorlan-host $version (git *)"$'\n'"plug-in $plugin: vorlan.so version $version (git *)"
text=$("$prefix/bin/vorlan-sim" --version 2>&1 || true)
check "vorlan-sim --version names $version" matches "$text" "vorlan-sim $version (git *)"

rc=0
"$prefix/bin/vorlan-host" simulate --rounds 1 --interval 0 >"$prefix/out.txt" 2>"$prefix/err.txt" || rc=$?
check "installed vorlan-host simulate --rounds 1 exits 0" test "$rc" -eq 0
check "it started the installed simulator" \
  matches "$(cat "$prefix/err.txt")" "*simulator $prefix/bin/vorlan-sim (pid *"
check "its round completed" matches "$(cat "$prefix/err.txt")" "*round 1: completed in *"
check "it showed the round" matches "$(cat "$prefix/out.txt")" "== round 1 ==*-- Get_Value --*"

exit $failed
