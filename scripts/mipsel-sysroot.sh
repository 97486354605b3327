#!/usr/bin/env bash
# Brings the gateway target's libraries into a root inside the build tree:
#   jsoncpp          Debian's mipsel packages, unpacked (not installed)
#   Boost headers    the build machine's, they do not depend on the architecture
#   GoogleTest/Mock  Debian's sources (/usr/src/googletest), cross-compiled
# The packages are fetched with a private apt state, so the build machine's
# dpkg gets no foreign architecture and no mipsel library that could clash
# with the cross compiler's C library.
# Usage: mipsel-sysroot.sh ROOT TOOLCHAIN_FILE. Fast when ROOT is complete.
set -euo pipefail

root=$(realpath -m "${1:?root directory}")
toolchain=$(realpath "${2:?toolchain file}")

debs=(libjsoncpp25 libjsoncpp-dev)
gtest_src=/usr/src/googletest
# Changes to what goes into the root invalidate it.
recipe="1 ${debs[*]} $(dpkg-query -W -f='${Version}' googletest)"

stamp="$root/.complete"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$recipe" ]; then
  exit 0
fi

work="$root.work"
rm -rf "$root" "$work"
mkdir -p "$root" "$work/lists/partial" "$work/cache/archives/partial" "$work/debs"
touch "$work/status"

apt_opts=(
  -qq
  -o "Dir::State::Lists=$work/lists"
  -o "Dir::State::status=$work/status"
  -o "Dir::Cache=$work/cache"
  -o APT::Architecture=mipsel
  -o APT::Architectures::=mipsel
  -o APT::Sandbox::User=root
  -o Debug::NoLocking=1
)
echo "mipsel-sysroot: fetching ${debs[*]} for mipsel" >&2
apt-get "${apt_opts[@]}" update
(cd "$work/debs" && apt-get "${apt_opts[@]}" download "${debs[@]/%/:mipsel}")
for deb in "$work"/debs/*.deb; do
  dpkg-deb -x "$deb" "$root"
done

mkdir -p "$root/usr/include"
ln -sfn /usr/include/boost "$root/usr/include/boost"

echo "mipsel-sysroot: cross-compiling GoogleTest from $gtest_src" >&2
cmake -S "$gtest_src" -B "$work/googletest" \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DVORLAN_MIPSEL_SYSROOT="$root" \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_OPTIMIZE_DEPENDENCIES=ON \
  -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
  -DCMAKE_INSTALL_PREFIX="$root/usr" \
  -DCMAKE_INSTALL_LIBDIR=lib \
  >/dev/null
cmake --build "$work/googletest" -j "$(nproc)" >/dev/null
cmake --install "$work/googletest" >/dev/null

rm -rf "$work"
echo "$recipe" >"$stamp"
