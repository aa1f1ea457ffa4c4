#!/usr/bin/env bash
# Checks the bash completion of demoprep as installed:
#   check_completion.bash <completion file> <scratch directory>
# It sources the file into a plain bash, without the bash-completion package,
# and asks its function for the replies to each command line below, in a
# scratch directory that holds directories (one with a blank, one that starts
# with a dash) and a file.
set -euo pipefail

completion=$1 scratch=$2
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

rm -rf "$scratch"
mkdir -p "$scratch/alpha" "$scratch/beta dir" "$scratch/-dash"
touch "$scratch/file.txt"
cd "$scratch"

# shellcheck source=/dev/null
. "$completion" || fail "$completion does not load"
registered=$(complete -p demoprep 2>/dev/null) || fail "$completion registers nothing for demoprep"
[[ $registered == *"-F _demoprep"* && $registered == *"-o filenames"* ]] \
  || fail "$completion registers: $registered"

# The words of a command line, the last being the one completed, and the
# replies, sorted, each in brackets. A directory that starts with a dash is
# offered only after "--", where it cannot be taken for an option.
failures=0
while IFS='|' read -r line expected; do
  [[ -z $line || $line == '#'* ]] && continue
  eval "COMP_WORDS=($line)"
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _demoprep
  got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | sed '/^$/d; s/.*/[&]/' | tr -d '\n')
  if [[ $got != "$expected" ]]; then
    echo "FAIL: completing '$line' gives '$got', expected '$expected'" >&2
    failures=$((failures + 1))
  fi
done <<'TABLE'
demoprep ''|[alpha][beta dir]
demoprep -|[--][--dry-run][--help][--version][-n]
demoprep --v|[--version]
demoprep b|[beta dir]
demoprep -n ''|[alpha][beta dir]
demoprep --dry-run -|[--]
demoprep -- ''|[-dash][alpha][beta dir]
demoprep -- -|[-dash]
demoprep -n -- ''|[-dash][alpha][beta dir]
demoprep --help ''|
demoprep --version -|
# Options may follow DIR, until "--"; --help and --version stand alone, so
# they are offered only first. Nothing follows a second DIR, "--" after DIR
# or a word the command line refuses.
demoprep alpha ''|
demoprep alpha -|[--dry-run][-n]
demoprep alpha --|[--dry-run]
demoprep 'beta dir' --d|[--dry-run]
demoprep alpha -n -|
demoprep -n alpha -|
demoprep alpha -- ''|
demoprep -- alpha ''|
demoprep -- alpha -|
demoprep -- -n ''|
demoprep --he ''|
demoprep -x ''|
# The shortenings and clusters of --dry-run count as --dry-run.
demoprep --dry ''|[alpha][beta dir]
demoprep -nn -|[--]
demoprep --dry alpha -|
TABLE
[ "$failures" -eq 0 ] || exit 1
echo "ok: completion"
