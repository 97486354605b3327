#!/usr/bin/env bash
# Checks a built vorlan.so as the site host will meet it, and says what it found.
# Fails when the library
#   - is not a shared object for the gateway: ELF32, little endian, MIPS
#     (--any-arch skips this, for a build machine's own plug-in);
#   - has another soname than vorlan.so;
#   - needs more than the C and C++ run-time libraries;
#   - exports anything but get_providers;
#   - defines what the host process must provide (host classes, jsoncpp);
#   - with --float soft|hard: uses the other MIPS floating-point ABI.
# Usage: check-plugin.sh [--any-arch] [--float soft|hard] [--readelf PROGRAM] vorlan.so
# Any binutils readelf reads a MIPS library; READELF in the environment works too.
# Exit status: 0 passed, 1 a check failed, 2 bad usage or unreadable file.
set -euo pipefail

usage() {
  sed -n '2,12s/^# \{0,1\}//p' "$0" >&2
  exit 2
}

readelf=${READELF:-readelf}
any_arch=0
float=""
while (($#)); do
  case $1 in
    --any-arch) any_arch=1 ;;
    --float) float=${2:-}; shift ;;
    --readelf) readelf=${2:-}; shift ;;
    -h|--help) usage ;;
    -*) echo "check-plugin: unknown option $1" >&2; usage ;;
    *) break ;;
  esac
  shift
done
(($# == 1)) || usage
[[ -z $float || $float == soft || $float == hard ]] || { echo "check-plugin: --float soft or hard" >&2; exit 2; }
so=$1
[[ -r $so ]] || { echo "check-plugin: cannot read $so" >&2; exit 2; }
command -v "$readelf" >/dev/null || { echo "check-plugin: no $readelf (binutils)" >&2; exit 2; }

failures=()
fail() { failures+=("$1"); }

header=$("$readelf" -h "$so" 2>/dev/null) || { echo "check-plugin: $so is not an ELF file" >&2; exit 2; }
field() { sed -n "s/^ *$1: *//p" <<<"$header" | head -1; }
class=$(field Class)
data=$(field Data)
machine=$(field Machine)
[[ $(field Type) == DYN* ]] || fail "not a shared object"
if ((!any_arch)); then
  [[ $class == ELF32 ]] || fail "class is $class, not ELF32"
  [[ $data == *"little endian"* ]] || fail "data encoding is $data, not little endian"
  [[ $machine == "MIPS R3000" ]] || fail "machine is $machine, not MIPS (R3000 is how readelf names MIPS32)"
fi

fp_abi=""
if [[ $machine == MIPS* ]]; then
  fp_abi=$("$readelf" -A "$so" | sed -n 's/^ *FP ABI: *//p' | head -1)
fi
case $float in
  soft) [[ $fp_abi == Soft* ]] || fail "FP ABI is '${fp_abi:-unknown}', not soft float" ;;
  hard) [[ $fp_abi == Hard* ]] || fail "FP ABI is '${fp_abi:-unknown}', not hard float" ;;
esac

dynamic=$("$readelf" -d -W "$so")
soname=$(sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p' <<<"$dynamic")
[[ $soname == vorlan.so ]] || fail "soname is ${soname:-missing}, not vorlan.so"
needed=$(sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' <<<"$dynamic" | tr '\n' ' ')
for lib in $needed; do
  case $lib in
    libstdc++.so.6|libm.so.6|libgcc_s.so.1|libc.so.6) ;;
    *) fail "needs $lib (only the C and C++ run-time libraries may be needed)" ;;
  esac
done

# Num: Value Size Type Bind Vis Ndx Name
symbols=$("$readelf" --dyn-syms -W "$so" | awk '$1 ~ /^[0-9]+:$/ && NF >= 8 { sub(/@.*/, "", $8); print $5, $7, $8 }')
exported=$(awk '$2 != "UND" && $2 != "ABS" && $1 != "LOCAL" { print $3 }' <<<"$symbols" | tr '\n' ' ')
undefined=$(awk '$2 == "UND" { print $3 }' <<<"$symbols")
if [[ $exported != "get_providers " ]]; then
  read -r -a names <<<"$exported"
  shown="${names[*]:0:5}"
  ((${#names[@]} <= 5)) || shown+=" and $((${#names[@]} - 5)) more"
  fail "exports [$shown] instead of get_providers alone"
fi

# A sample of what the host process must provide: host operations, the host
# classes' type information, the time stamp helper and jsoncpp.
for required in \
    _ZN11QarnVDevice6SendSPEiPKhjb \
    _ZN11QarnVDevice17SaveDeviceHistoryEPKhj \
    _ZN8SPModbus16modbus_read_bitsEii \
    _ZN8SPModbus11InitSettingERKN4Json5ValueE \
    _ZTI8SPModbus \
    _Z9get_ttimeN5boost10posix_time5ptimeE \
    _ZN4Json5ValueixEPKc; do
  grep -qx -- "$required" <<<"$undefined" || fail "$required is not left to the host"
done

# The newest symbol version it needs from each run-time library: the target's
# libstdc++ and libc must have at least these.
versions=$("$readelf" -V -W "$so" | grep -oE 'Name: (GLIBCXX|CXXABI|GLIBC|GCC)_[0-9.]+' | sed 's/Name: //' |
  sort -t_ -k1,1 -k2,2V | awk -F_ '{ last[$1] = $0 } END { for (k in last) print last[k] }' | sort | tr '\n' ' ')
version=$(grep -a -o -m1 'vorlan\.so version [[:print:]]*' "$so" | head -1 || true)

echo "$so: $class, $data, $machine${fp_abi:+, FP ABI $fp_abi}"
echo "  soname ${soname:-none}; needs ${needed% }"
echo "  exports $(wc -w <<<"$exported") symbol(s); leaves $(grep -c . <<<"$undefined") symbols to the host process"
echo "  needs at least: ${versions% }"
echo "  carries: ${version:-no version text}"
if ((${#failures[@]})); then
  printf '  FAILED: %s\n' "${failures[@]}"
  exit 1
fi
echo "  ok"
