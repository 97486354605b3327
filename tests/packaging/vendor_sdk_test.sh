#!/usr/bin/env bash
# The plug-in built as an integrator builds it with a gateway vendor's SDK:
# the vendor's compiler under a prefix and a directory of its own, a sysroot at
# a path of its own holding the C library and jsoncpp's headers only (no
# pkg-config file, no CMake package, no Boost), no qemu on PATH, and on the
# command line only the toolchain file and the variables the README names.
# Tests and tools keep their cross-compiling default (off). The result is
# checked as an integrator would check it (scripts/check-plugin.sh), then
# installed and packed. A table of configure-only cases checks where the
# jsoncpp and Boost headers are taken from.
#
# The "vendor" is Debian's mipsel cross toolchain, renamed and moved.
# Usage: vendor_sdk_test.sh SOURCE_DIR VERSION
set -euo pipefail

src=$(realpath "${1:?source directory}")
version=${2:?project version}
jobs=$(($(nproc) < 4 ? $(nproc) : 4))

work=$(mktemp -d "${TMPDIR:-/tmp}/vorlan-vendor-sdk.XXXXXX")
trap 'rm -rf "$work"' EXIT

source "$(dirname "$(realpath "$0")")/checks.sh"

# -------------------------------------------------------------- the SDK
sdk=$work/opt/gw-sdk-2.4
prefix=$sdk/toolchain/bin/mipsel-gw-linux-gnu-
sysroot=$sdk/sysroot
mkdir -p "$sdk/toolchain/bin" "$sysroot/usr" "$sysroot/lib"
for tool in /usr/bin/mipsel-linux-gnu-*; do
  name=${tool#/usr/bin/mipsel-linux-gnu-}
  [[ $name == *-[0-9]* ]] && continue  # the versioned names behind the plain ones
  ln -s "$(realpath "$tool")" "$prefix$name"
done
[[ -x ${prefix}g++ ]] || { echo "FAIL: no mipsel cross compiler (g++-mipsel-linux-gnu)"; exit 1; }

# The C library and its headers; the C++ headers belong to the compiler.
cp -r /usr/mipsel-linux-gnu/include "$sysroot/usr/include"
rm -rf "$sysroot/usr/include/c++"
cp -r /usr/mipsel-linux-gnu/lib/. "$sysroot/lib/"
# jsoncpp's headers do not depend on the architecture.
mkdir -p "$sysroot/usr/include/jsoncpp"
cp -r /usr/include/jsoncpp/json "$sysroot/usr/include/jsoncpp/json"

# PATH for the integrator's commands: the build tools, and no qemu-user.
mkdir -p "$work/path"
for program in cmake cpack make sh git; do
  found=$(command -v "$program") && ln -s "$found" "$work/path/$program"
done
integrator() { PATH=$work/path "$@"; }

configure() {  # configure BUILD_DIR LOG ARGS...
  local build=$1 log=$2
  shift 2
  integrator cmake -S "$src" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mipsel-linux-gnu.cmake" \
    -DVORLAN_MIPSEL_PREFIX="$prefix" -DCMAKE_SYSROOT="$sysroot" "$@" >"$log" 2>&1
}

# -------------------------------------------------------------- the build
build=$work/build
flags="-march=24kc -mtune=24kc"
if ! configure "$build" "$work/configure.log" -DVORLAN_MIPSEL_FLAGS="$flags" \
     -DJSONCPP_INCLUDE_DIR="$sysroot/usr/include/jsoncpp" -DBoost_INCLUDE_DIR=/usr/include \
     -DCMAKE_EXPORT_COMPILE_COMMANDS=ON; then
  echo "FAIL: configure"
  cat "$work/configure.log"
  exit 1
fi
if ! integrator cmake --build "$build" -j "$jobs" >"$work/build.log" 2>&1; then
  echo "FAIL: build"
  tail -n 60 "$work/build.log"
  exit 1
fi

so=$build/plugin/vorlan.so
cache=$build/CMakeCache.txt
check "the plug-in passes check-plugin.sh as a hard-float MIPS32 LE library" \
  "$src/scripts/check-plugin.sh" --float hard --readelf "${prefix}readelf" "$so"
check "tests are off by default" grep -qx 'VORLAN_BUILD_TESTS:BOOL=OFF' "$cache"
check "tools are off by default" grep -qx 'VORLAN_BUILD_TOOLS:BOOL=OFF' "$cache"
check "no emulator was looked for" \
  bash -c "! grep -qE '^(VORLAN_QEMU_MIPSEL|CMAKE_CROSSCOMPILING_EMULATOR)' '$cache'"
check "no GoogleTest was looked for" bash -c "! grep -q '^GTest_DIR' '$cache'"
check "only the plug-in was built (no host stand-in)" test ! -e "$build/host/libqarnhost.so"
commands=$(grep '"command":' "$build/compile_commands.json" || true)
with_both=$(grep -F -- "$flags" <<<"$commands" | grep -cF -- "--sysroot=$sysroot" || true)
check "every compile has the vendor flags and the sysroot ($with_both of $(grep -c . <<<"$commands"))" \
  test -n "$commands" -a "$with_both" -eq "$(grep -c . <<<"$commands")"
check "the link has the vendor flags" grep -qF -- "$flags" "$build/plugin/CMakeFiles/vorlan.dir/link.txt"
check "Boost comes in alone, without the build machine's C headers" \
  bash -c "! grep -q -- '-isystem /usr/include ' '$build/compile_commands.json'"

# -------------------------------------------------------------- install and pack
stage=$work/stage
if integrator cmake --install "$build" --prefix "$stage" >"$work/install.log" 2>&1; then
  installed=$stage/lib/vorlan/vorlan.so
  check "installed plug-in is stripped" \
    bash -c "! '${prefix}readelf' -S -W '$installed' | grep -q ' \.symtab '"
  check "installed plug-in passes check-plugin.sh" \
    "$src/scripts/check-plugin.sh" --readelf "${prefix}readelf" "$installed"
  check "installed plug-in names its version ($version)" \
    bash -c "strings '$installed' | grep -q 'vorlan.so version $version (git '"
  check "install note and example configuration installed" \
    test -f "$stage/share/doc/vorlan/INSTALL.txt" -a -f "$stage/share/doc/vorlan/example-config.json"
else
  echo "FAIL: cmake --install"
  cat "$work/install.log"
  failed=1
fi

tarball=$build/vorlan-$version-mipsel.tar.gz
if (cd "$build" && integrator cpack) >"$work/cpack.log" 2>&1 && [[ -f $tarball ]]; then
  expected="vorlan-$version-mipsel/lib/vorlan/vorlan.so
vorlan-$version-mipsel/share/doc/vorlan/INSTALL.txt
vorlan-$version-mipsel/share/doc/vorlan/example-config.json"
  listed=$(tar -tzf "$tarball" | grep -v '/$' | sort)
  check "the target tarball holds the plug-in, the note and the configuration" \
    test "$listed" = "$expected"
  [[ $listed == "$expected" ]] || printf '  tarball holds:\n%s\n' "$listed"
else
  echo "FAIL: cpack (expected $tarball)"
  cat "$work/cpack.log"
  failed=1
fi

# -------------------------------------------------------------- where the headers come from
# Each source points at a copy of its own, so the directory shows which won.
inc=$sysroot/usr/include
mkdir -p "$work/given/json"
cp /usr/include/jsoncpp/json/*.h "$work/given/json/"
pc="includedir=/usr/include/jsoncpp-pc
Name: jsoncpp
Description: jsoncpp as an SDK might describe it
Version: $(sed -n 's/.*JSONCPP_VERSION_STRING "\(.*\)"/\1/p' /usr/include/jsoncpp/json/version.h)
Cflags: -I\${includedir}"
package='add_library(jsoncpp_lib INTERFACE IMPORTED)
set_target_properties(jsoncpp_lib PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${CMAKE_CURRENT_LIST_DIR}/../../../include/jsoncpp-cmake)'

# name | jsoncpp in the sysroot | extra arguments | what configure must say
B=-DBoost_INCLUDE_DIR=/usr/include
cases=(
  "nothing|none|$B|jsoncpp headers not found: set JSONCPP_INCLUDE_DIR"
  "headers alone|headers|$B|jsoncpp headers: $inc/jsoncpp \\(found by searching"
  "pkg-config file|headers,pc|$B|jsoncpp headers: $inc/jsoncpp-pc \\(pkg-config\\)"
  "CMake package before pkg-config|headers,pc,package|$B|jsoncpp headers: $inc/jsoncpp-cmake \\(jsoncpp's CMake package"
  "JSONCPP_INCLUDE_DIR before all|headers,pc,package|$B -DJSONCPP_INCLUDE_DIR=$work/given|jsoncpp headers: $work/given \\(JSONCPP_INCLUDE_DIR\\)"
  "JSONCPP_INCLUDE_DIR without json/json.h|headers|$B -DJSONCPP_INCLUDE_DIR=$work|no json/json.h in $work "
  "no Boost in the sysroot, none given|headers||Boost.Date_Time headers \\(1.74 or newer\\) not found"
)
n=0
for row in "${cases[@]}"; do
  IFS='|' read -r name layout args expect <<<"$row"
  rm -rf "$inc"/jsoncpp* "$sysroot/usr/lib/pkgconfig" "$sysroot/usr/lib/cmake"
  if [[ $layout == *headers* ]]; then cp -r "$work/given" "$inc/jsoncpp"; fi
  if [[ $layout == *pc* ]]; then
    cp -r "$work/given" "$inc/jsoncpp-pc"
    mkdir -p "$sysroot/usr/lib/pkgconfig"
    echo "$pc" >"$sysroot/usr/lib/pkgconfig/jsoncpp.pc"
  fi
  if [[ $layout == *package* ]]; then
    cp -r "$work/given" "$inc/jsoncpp-cmake"
    mkdir -p "$sysroot/usr/lib/cmake/jsoncpp"
    echo "$package" >"$sysroot/usr/lib/cmake/jsoncpp/jsoncppConfig.cmake"
  fi
  n=$((n + 1))
  read -r -a extra <<<"$args"
  configure "$work/case$n" "$work/case$n.log" "${extra[@]}" || true
  if grep -qE -- "$expect" "$work/case$n.log"; then
    echo "ok:   headers: $name"
  else
    echo "FAIL: headers: $name: configure did not say /$expect/; it said:"
    grep -E 'jsoncpp|Boost|Error|error' "$work/case$n.log" | sed 's/^/  /'
    failed=1
  fi
done

exit $failed
