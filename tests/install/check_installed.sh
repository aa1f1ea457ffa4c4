#!/bin/sh
# Checks demoprep as a user gets it.
#   check_installed.sh tree <cmake> <build dir> <source dir> <scratch> <version>
#     installs the build tree under a scratch prefix and checks what landed;
#   check_installed.sh deb <cpack> <build dir> <source dir> <scratch> <version>
#     builds the Debian package and checks its contents, its control fields,
#     its SHA256SUMS and what lintian says of it;
#   check_installed.sh zip <cpack> <build dir> <source dir> <scratch> <version>
#     builds the Windows ZIP and checks its contents, its texts, the version
#     resource of demoprep.exe (against --version, run under wine) and its
#     SHA256SUMS.
# In a cross build, DEMOPREP_EMULATOR (the emulator and its options) runs the
# program and DEMOPREP_DEBIAN_ARCHITECTURE is the package's architecture.
# The installed program of a cross build, and the packaged one of any, must
# also run on the oldest processor their architecture promises, and need no
# more (check_floor.sh).
# A tool that a check needs and cannot find fails the test, naming the Debian
# package that brings it. The one exception is lintian, which CI installs:
# without it the package is not linted, and the test says so in one line.
set -eu

mode=$1 tool=$2 build=$3 source=$4 scratch=$5 version=$6
page_source=$source/doc/demoprep.1
sample=$source/examples/sample-demo
here=$(cd "$(dirname "$0")" && pwd)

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
  # The emulator's words, in a cross build, go in unquoted.
  (cd "$run" && ${DEMOPREP_EMULATOR:-} "$program" </dev/null >"$scratch/run.out" 2>"$scratch/run.err") || status=$?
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
  for heading in NAME SYNOPSIS DESCRIPTION FILES 'EXIT STATUS' DIAGNOSTICS NOTES EXAMPLES \
    'SEE ALSO'; do
    grep -q "^$heading\$" "$shown" || fail "man -l $1 shows no $heading section"
  done
}

# check_docs <prefix>: the documents beside the program under <prefix>
# (/usr, or the prefix of an install): the completions for bash, zsh and
# fish, each the file of the source tree and each completing as it should,
# typed into its shell; the copyright file, in Debian's machine-readable form with
# the licence and copyright of LICENSE; and the changelog, whose newest entry
# is this version.
check_docs() {
  completion=$1/share/bash-completion/completions/demoprep
  [ -f "$completion" ] || fail "no share/bash-completion/completions/demoprep"
  cmp -s "$completion" "$source/completion/demoprep.bash" \
    || fail "$completion is not completion/demoprep.bash"
  need bash bash
  bash "$here/check_completion.bash" "$completion" "$scratch/completion" >/dev/null \
    || fail "the installed completion does not complete as it should"
  for pair in zsh/vendor-completions/_demoprep:_demoprep \
    fish/vendor_completions.d/demoprep.fish:demoprep.fish; do
    installed=$1/share/${pair%%:*}
    [ -f "$installed" ] || fail "no share/${pair%%:*}"
    cmp -s "$installed" "$source/completion/${pair#*:}" \
      || fail "$installed is not completion/${pair#*:}"
  done
  need tmux tmux
  need zsh zsh
  need fish fish
  for shell in bash zsh fish; do
    bash "$here/check_typed_completion.bash" "$shell" "$1" "$scratch/typed-$shell" >/dev/null \
      || fail "the installed $shell completion does not complete as it should, typed into $shell"
  done

  copyright=$1/share/doc/demoprep/copyright
  [ -f "$copyright" ] || fail "no share/doc/demoprep/copyright"
  [ "$(head -n 1 "$copyright")" = \
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] \
    || fail "$copyright is not in the machine-readable format"
  holder=$(sed -n 's/^Copyright (c) //p' "$source/LICENSE")
  grep -qx "Copyright: $holder" "$copyright" || fail "$copyright does not say: Copyright: $holder"
  grep -qx "License: Expat" "$copyright" || fail "$copyright names no Expat licence"
  # The text of the stand-alone licence paragraph, unfolded, is LICENSE's
  # from its permission notice on. A blank line would end the paragraph.
  awk 'found && /^[ \t]*$/ { exit }
    found { sub(/^ /, ""); if ($0 == ".") $0 = ""; print }
    /^License: Expat$/ && seen++ { found = 1 }' "$copyright" >"$scratch/licence-text"
  sed -n '/^Permission is hereby granted/,$p' "$source/LICENSE" | cmp -s - "$scratch/licence-text" \
    || fail "the licence text in $copyright is not that of LICENSE"

  changelog=$1/share/doc/demoprep/changelog.gz
  [ -f "$changelog" ] || fail "no share/doc/demoprep/changelog.gz"
  [ "$(gzip -dc "$changelog" | head -n 1)" = "demoprep ($version) unstable; urgency=medium" ] \
    || fail "the changelog's newest entry is not $version: $(gzip -dc "$changelog" | head -n 1)"
}

rm -rf "$scratch"
mkdir -p "$scratch"
need cmp diffutils
need gzip gzip

case $mode in
  tree)
    prefix=$scratch/prefix
    "$tool" --install "$build" --prefix "$prefix" --strip >"$scratch/install.log" 2>&1 \
      || fail "cmake --install failed: $(cat "$scratch/install.log")"
    # As README installs it: stripped, as the package's program is.
    if command -v readelf >/dev/null 2>&1 &&
      readelf -S "$prefix/bin/demoprep" | grep -q '\.symtab'; then
      fail "the installed program is not stripped"
    fi

    [ -x "$prefix/bin/demoprep" ] || fail "no executable bin/demoprep under the prefix"
    pages=$(find "$prefix/share/man/man1" -name 'demoprep.1*' 2>/dev/null)
    [ "$(echo "$pages" | grep -c .)" -eq 1 ] \
      || fail "expected one share/man/man1/demoprep.1[.gz], found: $pages"
    installed=$(cd "$prefix" && find . ! -type d | sort)
    # The lintian override belongs to the package only.
    expected=$(printf '%s\n' ./bin/demoprep "./share/man/man1/${pages##*/}" \
      ./share/bash-completion/completions/demoprep \
      ./share/zsh/vendor-completions/_demoprep \
      ./share/fish/vendor_completions.d/demoprep.fish \
      ./share/doc/demoprep/changelog.gz ./share/doc/demoprep/copyright | sort)
    [ "$installed" = "$expected" ] || fail "installed files differ; found:
$installed"

    same_page "$pages"
    check_page "$pages"
    check_docs "$prefix"
    run_on_sample "$prefix/bin/demoprep"
    if [ -n "${DEMOPREP_DEBIAN_ARCHITECTURE:-}" ]; then
      sh "$here/check_floor.sh" "$DEMOPREP_DEBIAN_ARCHITECTURE" "$prefix/bin/demoprep" "$version" \
        || fail "the installed program needs more than its architecture's oldest processor"
    fi
    # README's uninstall line takes every installed file away again.
    xargs -d '\n' rm -f <"$build/install_manifest.txt"
    left=$(find "$prefix" ! -type d)
    [ -z "$left" ] || fail "the uninstall line leaves: $left"
    ;;

  deb)
    need dpkg-deb dpkg
    "$tool" -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" \
      >"$scratch/cpack.log" 2>&1 || fail "cpack failed: $(cat "$scratch/cpack.log")"
    arch=${DEMOPREP_DEBIAN_ARCHITECTURE:-$(dpkg --print-architecture)}
    deb=$scratch/out/demoprep_${version}_$arch.deb
    [ -f "$deb" ] || fail "no $deb; cpack made: $(ls "$scratch/out")"
    [ "$(awk '{ print $2 }' "$scratch/out/SHA256SUMS" 2>/dev/null)" = "${deb##*/}" ] \
      || fail "SHA256SUMS does not name the package alone: $(cat "$scratch/out/SHA256SUMS" 2>&1)"
    (cd "$scratch/out" && sha256sum --quiet -c SHA256SUMS) >"$scratch/sums.log" 2>&1 \
      || fail "SHA256SUMS does not match: $(cat "$scratch/sums.log")"

    listing=$(dpkg-deb -c "$deb") || fail "dpkg-deb cannot list $deb"
    files=$(echo "$listing" | awk '$1 !~ /^d/ { print $1, $2, $6 }' | sort)
    expected="-rw-r--r-- root/root ./usr/share/man/man1/demoprep.1.gz
-rw-r--r-- root/root ./usr/share/bash-completion/completions/demoprep
-rw-r--r-- root/root ./usr/share/zsh/vendor-completions/_demoprep
-rw-r--r-- root/root ./usr/share/fish/vendor_completions.d/demoprep.fish
-rw-r--r-- root/root ./usr/share/doc/demoprep/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/demoprep/copyright
-rw-r--r-- root/root ./usr/share/lintian/overrides/demoprep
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
    check_docs "$root/usr"
    grep -qx 'demoprep: statically-linked-binary \[usr/bin/demoprep\]' \
      "$root/usr/share/lintian/overrides/demoprep" \
      || fail "the lintian override does not cover the static link"
    # A dynamic program must name what it loads; a static one needs nothing.
    if ldd "$root/usr/bin/demoprep" >/dev/null 2>&1; then
      field Depends | grep -q 'libc6' || fail "a dynamic program without libc6 in Depends"
    fi
    run_on_sample "$root/usr/bin/demoprep"
    sh "$here/check_floor.sh" "$deb" \
      || fail "the packaged program needs more than its architecture's oldest processor"

    if command -v lintian >/dev/null 2>&1; then
      # The exit status is the verdict: run as root, lintian also prints that
      # it should not be.
      lintian --fail-on error,warning "$deb" >"$scratch/lintian.log" 2>&1 \
        || fail "lintian finds errors or warnings:
$(cat "$scratch/lintian.log")"
    else
      echo "skipped: lintian is not installed (Debian package lintian); the package is not linted"
    fi
    ;;

  zip)
    strings=x86_64-w64-mingw32-strings
    need "$strings" binutils-mingw-w64-x86-64
    "$tool" -G ZIP --config "$build/CPackConfig.cmake" -B "$scratch/out" \
      >"$scratch/cpack.log" 2>&1 || fail "cpack failed: $(cat "$scratch/cpack.log")"
    name=demoprep-$version-win64
    zip=$scratch/out/$name.zip
    [ -f "$zip" ] || fail "no $zip; cpack made: $(ls "$scratch/out")"
    [ "$(awk '{ print $2 }' "$scratch/out/SHA256SUMS" 2>/dev/null)" = "$name.zip" ] \
      || fail "SHA256SUMS does not name the ZIP alone: $(cat "$scratch/out/SHA256SUMS" 2>&1)"
    (cd "$scratch/out" && sha256sum --quiet -c SHA256SUMS) >"$scratch/sums.log" 2>&1 \
      || fail "SHA256SUMS does not match: $(cat "$scratch/sums.log")"

    # cmake, beside cpack, unpacks a ZIP as well as it makes one.
    mkdir -p "$scratch/unpacked"
    (cd "$scratch/unpacked" && "$(dirname "$tool")/cmake" -E tar xf "$zip") \
      || fail "cannot unpack $zip"
    folder=$scratch/unpacked/$name
    files=$(cd "$scratch/unpacked" && find . ! -type d | sort)
    expected=$(printf "./$name/%s\n" demoprep.exe README.txt demoprep.txt LICENSE.txt \
      sample-demo/DEMO.BAT sample-demo/DEMO.ZOR sample-demo/RUN.EXE sample-demo/ZIZI.ZOR | sort)
    [ "$files" = "$expected" ] || fail "the ZIP holds other files:
$files"

    # The texts are their sources with CR LF line ends and the version.
    cr=$(printf '\r')
    for pair in README.txt:doc/README-windows.txt demoprep.txt:doc/demoprep-windows.txt \
      LICENSE.txt:LICENSE; do
      text=$folder/${pair%%:*}
      lines=$(tr -cd '\n' <"$text" | wc -c)
      [ "$lines" -gt 0 ] && [ "$(grep -c "$cr\$" "$text")" -eq "$lines" ] \
        || fail "${pair%%:*} has a line that does not end with CR LF"
      sed "s/@VERSION@/$version/g" "$source/${pair#*:}" >"$scratch/expected.txt"
      tr -d '\r' <"$text" | cmp -s - "$scratch/expected.txt" \
        || fail "${pair%%:*} is not ${pair#*:} with CR LF line ends and the version"
    done
    for file in DEMO.BAT DEMO.ZOR RUN.EXE ZIZI.ZOR; do
      cmp -s "$sample/$file" "$folder/sample-demo/$file" \
        || fail "sample-demo/$file is not examples/sample-demo/$file"
    done

    # The version resource tells the version that --version prints.
    "$strings" -el "$folder/demoprep.exe" >"$scratch/strings.txt"
    for key in FileVersion ProductVersion; do
      value=$(grep -A 1 -x "$key" "$scratch/strings.txt" | sed -n 2p)
      [ "$value" = "$version" ] || fail "demoprep.exe's $key is '$value', not $version"
    done
    # The application manifest: Windows 10 and 11, the UTF-8 code page and
    # long paths.
    "$strings" "$folder/demoprep.exe" >"$scratch/narrow.txt"
    for setting in '<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>' \
      '>UTF-8</activeCodePage>' '>true</longPathAware>'; do
      grep -qF "$setting" "$scratch/narrow.txt" \
        || fail "demoprep.exe's manifest lacks $setting"
    done
    answer=$("$source/cmake/wine-run" "$folder/demoprep.exe" --version </dev/null 2>"$scratch/wine.err") \
      || fail "demoprep.exe --version failed: $(cat "$scratch/wine.err")"
    [ "$(printf '%s' "$answer" | tr -d '\r')" = "demoprep $version" ] \
      || fail "demoprep.exe --version says '$answer', its resource $version"
    ;;

  *) fail "unknown mode $mode" ;;
esac
echo "ok: $mode"
