#!/bin/sh
# Checks demoprep as a user gets it.
#   check_installed.sh tree <cmake> <build dir> <source dir> <scratch> <version>
#     installs the build tree under a scratch prefix and checks what landed;
#   check_installed.sh deb <cpack> <build dir> <source dir> <scratch> <version>
#     builds the Debian package and checks its contents and control fields.
# A tool that a check needs and cannot find fails the test, naming the Debian
# package that brings it: nothing is skipped.
set -eu

mode=$1 tool=$2 build=$3 source=$4 scratch=$5 version=$6
page_source=$source/doc/demoprep.1
sample=$source/examples/sample-demo

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

need() {  # need <command> <Debian package>
  command -v "$1" >/dev/null 2>&1 || fail "needs $1 (Debian package $2)"
}

# demoprep <program>: runs it on a fresh copy of the sample demonstration and
# checks what a first run there must leave behind.
run_on_sample() {
  program=$1
  run=$scratch/sample-run
  rm -rf "$run"
  mkdir -p "$run"
  cp "$sample"/* "$run"/
  status=0
  (cd "$run" && "$program" </dev/null >"$scratch/run.out" 2>"$scratch/run.err") || status=$?
  [ "$status" -eq 0 ] || fail "$program ended with status $status on the sample"
  [ ! -s "$scratch/run.out" ] || fail "$program printed on the sample: $(cat "$scratch/run.out")"
  [ ! -s "$scratch/run.err" ] || fail "$program wrote to standard error: $(cat "$scratch/run.err")"

  [ -f "$run/ZIZI.BAT" ] || fail "$program made no ZIZI.BAT"
  [ "$(wc -c <"$run/ZIZI.BAT")" -eq "$(wc -c <"$sample/DEMO.BAT")" ] \
    || fail "ZIZI.BAT is not as long as DEMO.BAT"
  grep -q -a 'w=zizi' "$run/ZIZI.BAT" || fail "ZIZI.BAT has no w=zizi"
  ! grep -q -a 'w=demo' "$run/ZIZI.BAT" || fail "ZIZI.BAT still has a w=demo"
  cmp -s "$sample/DEMO.BAT" "$run/DEMO.BAT" || fail "DEMO.BAT was changed"

  cmp -s -n 8 "$run/DEMO.ZOR" "$run/ZIZI.ZOR" \
    || fail "the first 8 bytes of ZIZI.ZOR are not those of DEMO.ZOR"
  [ "$(wc -c <"$run/ZIZI.ZOR")" -eq "$(wc -c <"$sample/ZIZI.ZOR")" ] \
    || fail "ZIZI.ZOR changed its length"
  cmp -s -i 8 "$sample/ZIZI.ZOR" "$run/ZIZI.ZOR" \
    || fail "ZIZI.ZOR changed beyond its first 8 bytes"
}

# same_page <installed page>: the installed page, compressed or not, is the
# page of the source tree.
same_page() {
  case $1 in
    *.gz) gzip -dc "$1" | cmp -s - "$page_source" ;;
    *) cmp -s "$1" "$page_source" ;;
  esac || fail "$1 is not doc/demoprep.1"
}

# check_page <installed page>: the page is clean for groff and man renders it.
check_page() {
  need groff groff-base
  need man man-db
  lint=$(groff -man -ww -z "$page_source" 2>&1) || fail "groff failed on doc/demoprep.1: $lint"
  [ -z "$lint" ] || fail "groff warns about doc/demoprep.1:
$lint"
  if command -v mandoc >/dev/null 2>&1; then
    lint=$(mandoc -T lint -W warning "$page_source" 2>&1) \
      || fail "mandoc warns about doc/demoprep.1:
$lint"
  fi

  shown=$scratch/man.out
  MANWIDTH=80 MANPAGER=cat PAGER=cat man --warnings=w -l "$1" >"$shown" 2>"$scratch/man.err" \
    || fail "man -l $1 failed: $(cat "$scratch/man.err")"
  [ ! -s "$scratch/man.err" ] || fail "man -l $1 warns:
$(cat "$scratch/man.err")"
  for heading in NAME SYNOPSIS DESCRIPTION FILES 'EXIT STATUS' DIAGNOSTICS NOTES; do
    grep -q "^$heading\$" "$shown" || fail "man -l $1 shows no $heading section"
  done
}

rm -rf "$scratch"
mkdir -p "$scratch"
need cmp diffutils
need gzip gzip

case $mode in
  tree)
    prefix=$scratch/prefix
    "$tool" --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1 \
      || fail "cmake --install failed: $(cat "$scratch/install.log")"

    [ -x "$prefix/bin/demoprep" ] || fail "no executable bin/demoprep under the prefix"
    pages=$(find "$prefix/share/man/man1" -name 'demoprep.1*' 2>/dev/null)
    [ "$(echo "$pages" | grep -c .)" -eq 1 ] \
      || fail "expected one share/man/man1/demoprep.1[.gz], found: $pages"
    installed=$(cd "$prefix" && find . ! -type d | sort)
    expected=$(printf '%s\n' ./bin/demoprep "./share/man/man1/${pages##*/}")
    [ "$installed" = "$expected" ] || fail "installed files differ; found:
$installed"

    same_page "$pages"
    check_page "$pages"
    run_on_sample "$prefix/bin/demoprep"
    ;;

  deb)
    need dpkg-deb dpkg
    "$tool" -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" \
      >"$scratch/cpack.log" 2>&1 || fail "cpack failed: $(cat "$scratch/cpack.log")"
    arch=$(dpkg --print-architecture)
    deb=$scratch/out/demoprep_${version}_$arch.deb
    [ -f "$deb" ] || fail "no $deb; cpack made: $(ls "$scratch/out")"

    listing=$(dpkg-deb -c "$deb") || fail "dpkg-deb cannot list $deb"
    files=$(echo "$listing" | awk '$1 !~ /^d/ { print $1, $2, $6 }' | sort)
    expected="-rw-r--r-- root/root ./usr/share/man/man1/demoprep.1.gz
-rwxr-xr-x root/root ./usr/bin/demoprep"
    [ "$files" = "$(echo "$expected" | sort)" ] || fail "the package holds other files:
$listing"

    field() { dpkg-deb -f "$deb" "$1"; }
    [ "$(field Package)" = demoprep ] || fail "Package is $(field Package)"
    [ "$(field Version)" = "$version" ] || fail "Version is $(field Version)"
    [ "$(field Architecture)" = "$arch" ] || fail "Architecture is $(field Architecture)"
    [ "$(field Section)" = utils ] || fail "Section is $(field Section)"
    [ -n "$(field Maintainer)" ] || fail "no Maintainer"
    [ -n "$(field Description)" ] || fail "no Description"

    root=$scratch/root
    dpkg-deb -x "$deb" "$root" || fail "dpkg-deb cannot unpack $deb"
    same_page "$root/usr/share/man/man1/demoprep.1.gz"
    # A dynamic program must name what it loads; a static one needs nothing.
    if ldd "$root/usr/bin/demoprep" >/dev/null 2>&1; then
      field Depends | grep -q 'libc6' || fail "a dynamic program without libc6 in Depends"
    fi
    run_on_sample "$root/usr/bin/demoprep"
    ;;

  *) fail "unknown mode $mode" ;;
esac
echo "ok: $mode"
