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
page_template=$source/doc/demoprep.1.in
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

# check_version <answer>: <answer>, the program's --version with any CR
# taken out, is its name and this version, then LICENSE's copyright line and
# the licence in the words of GNU programs.
check_version() {
  holder_line=$(grep -m 1 '^Copyright ' "$source/LICENSE") || fail "LICENSE has no copyright line"
  expected=$(printf '%s\n' "demoprep $version" "$holder_line" \
    "License: MIT <https://opensource.org/licenses/MIT>" \
    "This is free software: you are free to change and redistribute it." \
    "There is NO WARRANTY, to the extent permitted by law.")
  [ "$1" = "$expected" ] || fail "--version says:
$1
and not:
$expected"
}

# version_of <program>: what the installed program answers to --version.
version_of() {
  # The emulator's words, in a cross build, go in unquoted.
  ${DEMOPREP_EMULATOR:-} "$1" --version </dev/null 2>"$scratch/version.err" \
    || fail "$1 --version failed: $(cat "$scratch/version.err")"
}

# The date of the newest release in NEWS, the day the page tells.
release_date() {
  sed -n 's/^[0-9][0-9.]* (\([0-9-]*\))$/\1/p' "$source/NEWS" | sed -n 1p
}

# same_page <installed page>: the installed page, compressed or not, is
# doc/demoprep.1.in with this version, the date of its release and LICENSE's
# copyright line put in; the page is left as $scratch/page.1.
same_page() {
  case $1 in
    *.gz) gzip -dc "$1" >"$scratch/page.1" ;;
    *) cp "$1" "$scratch/page.1" ;;
  esac
  holder_line=$(grep -m 1 '^Copyright ' "$source/LICENSE") || fail "LICENSE has no copyright line"
  sed -e "s/@VERSION@/$version/g" -e "s/@DATE@/$(release_date)/g" \
    -e "s/@COPYRIGHT@/$holder_line/g" "$page_template" >"$scratch/expected.1"
  cmp -s "$scratch/page.1" "$scratch/expected.1" \
    || fail "$1 is not doc/demoprep.1.in with version $version, its date and copyright"
}

# check_page <installed page> <program's --version>: the page is clean for
# groff, man renders it with its sections in the order of man-pages(7) and
# no line past 80 columns, and its footer names the version that the
# program's --version tells and the date of its release in NEWS.
check_page() {
  need groff groff-base
  need man man-db
  lint=$(groff -man -ww -z "$scratch/page.1" 2>&1) || fail "groff failed on the page: $lint"
  [ -z "$lint" ] || fail "groff warns about the page:
$lint"
  if command -v mandoc >/dev/null 2>&1; then
    lint=$(mandoc -T lint -W warning "$scratch/page.1" 2>&1) \
      || fail "mandoc warns about the page:
$lint"
  fi

  # In UTF-8, as most users read it; grep counts characters there.
  shown=$scratch/man.out
  LC_ALL=C.UTF-8 MANWIDTH=80 MANPAGER=cat PAGER=cat man --warnings=w -l "$1" >"$shown" 2>"$scratch/man.err" \
    || fail "man -l $1 failed: $(cat "$scratch/man.err")"
  [ ! -s "$scratch/man.err" ] || fail "man -l $1 warns:
$(cat "$scratch/man.err")"
  headings=$(grep '^[A-Z][A-Z ]*$' "$shown")
  expected='NAME
SYNOPSIS
DESCRIPTION
OPTIONS
EXIT STATUS
DIAGNOSTICS
ENVIRONMENT
FILES
SYMBOLIC LINKS
WHAT A STOPPED RUN LEAVES
NOTES
EXAMPLES
SEE ALSO'
  [ "$headings" = "$expected" ] || fail "man -l $1 shows the sections:
$headings"

  # Rendered 80 columns wide, by man and by groff alone (which fills its
  # lines to the whole width), no line is longer.
  LC_ALL=C.UTF-8 groff -man -Tutf8 -rLL=80n -P-cbou "$scratch/page.1" >"$scratch/groff.out" \
    2>"$scratch/groff.err" || fail "groff -Tutf8 failed: $(cat "$scratch/groff.err")"
  for rendering in "$shown" "$scratch/groff.out"; do
    if wide=$(LC_ALL=C.UTF-8 grep -n '.\{81\}' "$rendering"); then
      fail "rendered 80 columns wide, the page has longer lines:
$wide"
    fi
  done

  footer=$(sed -n '$p' "$shown")
  first=$(printf '%s\n' "$2" | sed -n 1p)
  case $footer in
    "$first "*) ;;
    *) fail "the page's footer does not start with '$first', what --version tells: $footer" ;;
  esac
  case $footer in
    *" $(release_date) "*) ;;
    *) fail "the page's footer does not name the date of the newest release, $(release_date): $footer" ;;
  esac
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

  # A static program holds the C library and the GCC runtime: the file
  # gives their licences too, pointing to Debian's copies of the texts.
  if is_static "$1/bin/demoprep"; then
    for licence in 'LGPL-2.1+' 'GPL-3+ with GCC-exception-3.1 exception'; do
      grep -qxF "License: $licence" "$copyright" \
        || fail "$copyright has no License: $licence paragraph for a static program"
    done
    for text in /usr/share/common-licenses/LGPL-2.1 /usr/share/common-licenses/GPL-3 \
      'GCC Runtime Library Exception'; do
      grep -qF "$text" "$copyright" || fail "$copyright does not point to $text"
    done
  fi

  changelog=$1/share/doc/demoprep/changelog.gz
  [ -f "$changelog" ] || fail "no share/doc/demoprep/changelog.gz"
  [ "$(gzip -dc "$changelog" | head -n 1)" = "demoprep ($version) unstable; urgency=medium" ] \
    || fail "the changelog's newest entry is not $version: $(gzip -dc "$changelog" | head -n 1)"

  # The README is README.md's part for users: all of it up to the heading
  # of the part for developers, which it leaves out.
  readme=$1/share/doc/demoprep/README.md.gz
  [ -f "$readme" ] || fail "no share/doc/demoprep/README.md.gz"
  grep -qx '## Layout' "$source/README.md" || fail "README.md has no '## Layout' heading"
  awk '/^## Layout$/ { exit } { print }' "$source/README.md" \
    | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}' >"$scratch/readme.expected"
  gzip -dc "$readme" | cmp -s - "$scratch/readme.expected" \
    || fail "$readme is not README.md up to its part for developers"
  gzip -dc "$readme" | grep -q '^## Install$' || fail "$readme has no Install section"

  # The sample demonstration, byte for byte.
  examples=$1/share/doc/demoprep/examples/sample-demo
  [ "$(ls "$examples" 2>&1)" = "$(ls "$sample")" ] \
    || fail "$examples does not hold the sample's files: $(ls "$examples" 2>&1)"
  for file in "$sample"/*; do
    cmp -s "$file" "$examples/${file##*/}" \
      || fail "$examples/${file##*/} is not examples/sample-demo/${file##*/}"
  done
}

# is_static <program>: the program asks for no loader.
is_static() {
  need readelf binutils
  ! readelf -l "$1" 2>/dev/null | grep -q 'Requesting program interpreter'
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
      ./share/doc/demoprep/changelog.gz ./share/doc/demoprep/copyright \
      ./share/doc/demoprep/README.md.gz \
      ./share/doc/demoprep/examples/sample-demo/DEMO.BAT \
      ./share/doc/demoprep/examples/sample-demo/DEMO.ZOR \
      ./share/doc/demoprep/examples/sample-demo/RUN.EXE \
      ./share/doc/demoprep/examples/sample-demo/ZIZI.ZOR | sort)
    [ "$installed" = "$expected" ] || fail "installed files differ; found:
$installed"

    answer=$(version_of "$prefix/bin/demoprep")
    check_version "$answer"
    same_page "$pages"
    check_page "$pages" "$answer"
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
-rw-r--r-- root/root ./usr/share/doc/demoprep/README.md.gz
-rw-r--r-- root/root ./usr/share/doc/demoprep/examples/sample-demo/DEMO.BAT
-rw-r--r-- root/root ./usr/share/doc/demoprep/examples/sample-demo/DEMO.ZOR
-rw-r--r-- root/root ./usr/share/doc/demoprep/examples/sample-demo/RUN.EXE
-rw-r--r-- root/root ./usr/share/doc/demoprep/examples/sample-demo/ZIZI.ZOR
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
    answer=$(version_of "$root/usr/bin/demoprep")
    check_version "$answer"
    same_page "$root/usr/share/man/man1/demoprep.1.gz"
    check_page "$root/usr/share/man/man1/demoprep.1.gz" "$answer"
    check_docs "$root/usr"
    grep -qx 'demoprep: statically-linked-binary \[usr/bin/demoprep\]' \
      "$root/usr/share/lintian/overrides/demoprep" \
      || fail "the lintian override does not cover the static link"
    # A dynamic program must name what it loads; a static one needs nothing.
    if ldd "$root/usr/bin/demoprep" >/dev/null 2>&1; then
      field Depends | grep -q 'libc6' || fail "a dynamic program without libc6 in Depends"
    fi
    # A static program holds the C library and the GCC runtime: Built-Using
    # names the source packages they came from, each at the version installed
    # here, where it was built. Natively those are glibc and gcc-N; a cross
    # build's come from the cross toolchain's sources.
    built_using=$(field Built-Using)
    if is_static "$root/usr/bin/demoprep"; then
      [ -n "$built_using" ] || fail "a static program and no Built-Using field"
      if [ "$arch" = "$(dpkg --print-architecture)" ]; then
        libc_source=glibc gcc_source='gcc-[0-9][0-9]*'
      else
        libc_source=cross-toolchain-base gcc_source='gcc-[0-9][0-9]*-cross'
      fi
      installed_sources=$(dpkg-query -W -f='${source:Package} ${source:Version}\n' | sort -u)
      named_libc='' named_gcc=''
      old_ifs=$IFS
      IFS=,
      for entry in $built_using; do
        IFS=$old_ifs
        entry=$(echo "$entry" | sed 's/^ *//; s/ *$//')
        name=$(echo "$entry" | sed -n 's/^\([a-z0-9][a-z0-9+.-]*\) (= \([^ )]*\))$/\1/p')
        release=$(echo "$entry" | sed -n 's/^\([a-z0-9][a-z0-9+.-]*\) (= \([^ )]*\))$/\2/p')
        [ -n "$name" ] || fail "Built-Using entry '$entry' is not 'source (= version)'"
        echo "$installed_sources" | grep -qxF "$name $release" \
          || fail "Built-Using names $name $release, which no installed package is built from"
        # shellcheck disable=SC2254 # the expected sources are patterns
        case $name in
          $libc_source) named_libc=yes ;;
          $gcc_source) named_gcc=yes ;;
        esac
      done
      IFS=$old_ifs
      [ -n "$named_libc" ] || fail "Built-Using names no $libc_source: $built_using"
      [ -n "$named_gcc" ] || fail "Built-Using names no $gcc_source: $built_using"
    else
      [ -z "$built_using" ] || fail "a dynamic program and Built-Using: $built_using"
    fi
    run_on_sample "$root/usr/bin/demoprep"
    sh "$here/check_floor.sh" "$deb" \
      || fail "the packaged program needs more than its architecture's oldest processor"

    if command -v lintian >/dev/null 2>&1; then
      # The exit status is the verdict: run as root, lintian also prints that
      # it should not be. Each level of --fail-on is a condition of its own
      # (pedantic alone lets an error pass), so every level is named, and
      # shown. A dynamic program is a test build's (the sanitizers'), which
      # is never shipped: its hardening notes, and the unused override of the
      # static link, say nothing of the package, so it is held to errors and
      # warnings alone.
      levels=error,warning
      if is_static "$root/usr/bin/demoprep"; then levels=error,warning,info,pedantic; fi
      lintian --pedantic --display-info --fail-on "$levels" "$deb" \
        >"$scratch/lintian.log" 2>&1 \
        || fail "lintian finds tags of the levels $levels:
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
    expected=$(printf "./$name/%s\n" demoprep.exe README.txt demoprep.txt LICENSE.txt NOTICES.txt \
      sample-demo/DEMO.BAT sample-demo/DEMO.ZOR sample-demo/RUN.EXE sample-demo/ZIZI.ZOR | sort)
    [ "$files" = "$expected" ] || fail "the ZIP holds other files:
$files"

    # The texts are their sources with CR LF line ends, the version and
    # LICENSE's copyright line, and no line of them is wider than 80 columns.
    holder_line=$(grep -m 1 '^Copyright ' "$source/LICENSE") || fail "LICENSE has no copyright line"
    cr=$(printf '\r')
    for pair in README.txt:doc/README-windows.txt demoprep.txt:doc/demoprep-windows.txt \
      LICENSE.txt:LICENSE NOTICES.txt:packaging/windows/NOTICES.txt; do
      text=$folder/${pair%%:*}
      lines=$(tr -cd '\n' <"$text" | wc -c)
      [ "$lines" -gt 0 ] && [ "$(grep -c "$cr\$" "$text")" -eq "$lines" ] \
        || fail "${pair%%:*} has a line that does not end with CR LF"
      sed -e "s/@VERSION@/$version/g" -e "s/@COPYRIGHT@/$holder_line/g" \
        "$source/${pair#*:}" >"$scratch/expected.txt"
      tr -d '\r' <"$text" | cmp -s - "$scratch/expected.txt" \
        || fail "${pair%%:*} is not ${pair#*:} with CR LF line ends, the version and the copyright"
      if wide=$(tr -d '\r' <"$text" | LC_ALL=C.UTF-8 grep -n '.\{81\}'); then
        fail "${pair%%:*} has lines wider than 80 columns:
$wide"
      fi
    done
    # The static demoprep.exe holds the GCC runtime, winpthreads and the
    # mingw-w64 runtime: NOTICES.txt gives their licences.
    for notice in 'GCC Runtime Library Exception' 'winpthreads' 'mingw-w64 runtime' \
      'Zope Public License 2.1' 'Permission is hereby granted'; do
      grep -qF "$notice" "$folder/NOTICES.txt" || fail "NOTICES.txt does not tell of $notice"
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
    [ "$(printf '%s\n' "$answer" | tr -d '\r' | sed -n 1p)" = "demoprep $version" ] \
      || fail "demoprep.exe --version says '$answer', its resource $version"
    check_version "$(printf '%s' "$answer" | tr -d '\r')"
    ;;

  *) fail "unknown mode $mode" ;;
esac
echo "ok: $mode"
