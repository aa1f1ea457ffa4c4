#!/bin/sh
# Checks that a program of demoprep's Linux packages runs on the oldest
# processor its package's architecture promises, and needs no more:
#   check_floor.sh <architecture> <program> <version>
#   check_floor.sh <package.deb>
# The second form takes the architecture and version from the package and
# checks the program it holds. For a 32-bit ARM program, the build
# attributes the linker merged from every object it took in (readelf -A)
# must name no later architecture, no Thumb-2, no later floating point unit
# and no NEON than that processor has; then, for any architecture but the
# build machine's own, the program must answer --version under qemu-user's
# model of that processor (an instruction the model lacks kills it with
# SIGILL). The floors are stated here, apart from the build's compiler
# options, so a build that drifts above them fails the check.
set -eu

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
if [ $# -eq 1 ]; then
  deb=$1
  command -v dpkg-deb >/dev/null 2>&1 || fail "needs dpkg-deb (Debian package dpkg)"
  arch=$(dpkg-deb -f "$deb" Architecture) || fail "cannot read $deb"
  version=$(dpkg-deb -f "$deb" Version)
  dpkg-deb -x "$deb" "$scratch/root" || fail "dpkg-deb cannot unpack $deb"
  program=$scratch/root/usr/bin/demoprep
elif [ $# -eq 3 ]; then
  arch=$1 program=$2 version=$3
else
  echo "usage: check_floor.sh <architecture> <program> <version> | check_floor.sh <package.deb>" >&2
  exit 2
fi
[ -f "$program" ] || fail "no program $program"

# Per architecture: qemu-user's program and its model of the oldest
# processor, and for 32-bit ARM the Tag_CPU_arch values that processor runs
# and the Tag_FP_arch values it has (an empty word: none at all).
#   armhf: ARMv6 with VFPv2, the ARM1176 of the Raspberry Pi 1 and Zero.
#   armel: ARMv5TE without a floating point unit, the ARM926EJ-S.
#   arm64: ARMv8.0, the Cortex-A53.
case $arch in
  armhf)
    qemu=qemu-arm-static cpu=arm1176
    cpu_archs="v4 v4T v5T v5TE v5TEJ v6 v6KZ v6K" fp_archs="- VFPv1 VFPv2"
    ;;
  armel)
    qemu=qemu-arm-static cpu=arm926
    cpu_archs="v4 v4T v5T v5TE v5TEJ" fp_archs="-"
    ;;
  arm64)
    qemu=qemu-aarch64-static cpu=cortex-a53 cpu_archs='' fp_archs=''
    ;;
  *)
    if [ "$arch" = "$(dpkg --print-architecture 2>/dev/null)" ]; then
      echo "ok: $arch is this machine's own architecture; nothing to emulate"
      exit 0
    fi
    fail "no oldest processor is known for architecture $arch"
    ;;
esac

# attribute <name>: the value readelf gives the build attribute, or '-'.
attribute() {
  value=$(echo "$attributes" | sed -n "s/^ *$1: *//p")
  echo "${value:--}"
}

# one_of <value> <allowed...>
one_of() {
  value=$1
  shift
  for allowed in "$@"; do
    [ "$value" = "$allowed" ] && return 0
  done
  return 1
}

if [ -n "$cpu_archs" ]; then
  command -v readelf >/dev/null 2>&1 || fail "needs readelf (Debian package binutils)"
  attributes=$(readelf -A "$program") || fail "readelf -A $program failed"
  [ -n "$attributes" ] || fail "$program has no ARM build attributes"
  # shellcheck disable=SC2086 # the lists are words
  one_of "$(attribute Tag_CPU_arch)" $cpu_archs \
    || fail "$program needs CPU arch $(attribute Tag_CPU_arch); the $cpu of $arch has one of: $cpu_archs"
  # shellcheck disable=SC2086
  one_of "$(attribute Tag_FP_arch)" $fp_archs \
    || fail "$program needs FP arch $(attribute Tag_FP_arch); the $cpu of $arch has" \
      "$(if [ "$fp_archs" = - ]; then echo "no floating point unit"; else echo "one of: $fp_archs"; fi)"
  one_of "$(attribute Tag_THUMB_ISA_use)" - Thumb-1 \
    || fail "$program needs Thumb ISA $(attribute Tag_THUMB_ISA_use); the $cpu of $arch has Thumb-1 at most"
  one_of "$(attribute Tag_Advanced_SIMD_arch)" - \
    || fail "$program needs NEON ($(attribute Tag_Advanced_SIMD_arch)); the $cpu of $arch has none"
  echo "$attributes" | grep -E 'Tag_(CPU_arch|THUMB_ISA_use|FP_arch|Advanced_SIMD_arch):' \
    | sed "s/^ */$arch: /"
fi

command -v "$qemu" >/dev/null 2>&1 || fail "needs $qemu (Debian package qemu-user-static)"
status=0
answer=$("$qemu" -cpu "$cpu" "$program" --version </dev/null 2>"$scratch/errors") || status=$?
[ "$status" -eq 0 ] \
  || fail "$program --version ended with status $status under $qemu -cpu $cpu: $(cat "$scratch/errors")"
# Its first line names the version; the copyright and the licence follow.
first=$(printf '%s\n' "$answer" | sed -n 1p)
[ "$first" = "demoprep $version" ] \
  || fail "$program --version starts '$first' under $qemu -cpu $cpu, not 'demoprep $version'"
echo "ok: $arch runs on $cpu ($qemu -cpu $cpu)"
