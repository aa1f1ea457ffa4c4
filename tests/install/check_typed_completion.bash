#!/usr/bin/env bash
# Checks a shell's completion of demoprep as installed, by typing into that
# shell under tmux, as a user does:
#   check_typed_completion.bash bash|zsh|fish <prefix> <scratch>
# <prefix> is that of the installed tree, or the usr directory of the
# unpacked package; its bin directory goes first in PATH (fish completes
# only a command it finds). The shell starts clean: bash without its startup
# files, zsh -f with the installed directory first in its fpath and
# compinit, fish with a scratch HOME and XDG_CONFIG_HOME and the data
# directory as XDG_DATA_DIRS, where fish looks for vendor completions.
# Each line of the table below is typed into a fresh line in a scratch
# directory that holds directories (one with a blank, one that starts with a
# dash) beside a plain file, followed by Tab (Tab Tab in bash, which lists on
# the second), and the pane is read back: the command line as the
# completion left it and the words listed below it.
# No step waits for a time: after the Tab the test presses a key bound to a
# builtin that writes a line into a FIFO, which the shell reaches only once
# it has handled the Tab; the read of that line has a deadline, past which
# the test fails. A builtin, not a program: while a program runs, the shell
# hands the terminal over in its ordinary mode, where a key that comes in
# meanwhile would be a signal (C-c) or lost.
set -euo pipefail

shell=$1 prefix=$2 scratch=$3
data=$prefix/share
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
command -v tmux >/dev/null 2>&1 || fail "needs tmux (Debian package tmux)"
command -v "$shell" >/dev/null 2>&1 || fail "needs $shell (Debian package $shell)"

rm -rf "$scratch"
mkdir -p "$scratch/work/alpha" "$scratch/work/beta dir" "$scratch/work/-dash" "$scratch/home"
touch "$scratch/work/file.txt"
# The server's socket lives in a short directory of its own: a socket's path
# has a length limit that a build tree's scratch can pass.
socket_dir=$(mktemp -d /tmp/demoprep-tmux.XXXXXX)
socket=$socket_dir/socket
# Opened for reading and writing, the FIFO opens at once and stays open.
signals=$socket_dir/signals
mkfifo "$signals"
exec 3<>"$signals"
server() { tmux -S "$socket" -f /dev/null "$@"; }
trap 'server kill-server 2>/dev/null || true; rm -rf "$socket_dir"' EXIT
prompt='READY> '

# The shell's setup: the prompt, the completion, and the key (F12) that
# tells this test the shell got there.
signal="echo typed >'$signals'"
case $shell in
  bash)
    start=(bash --norc --noprofile)
    tabs=(Tab Tab)
    descriptions=
    cat >"$scratch/setup" <<SETUP
PS1='$prompt'
. '$data/bash-completion/completions/demoprep'
# One match a line, so that a name with a blank reads as one.
bind 'set completion-display-width 0'
bind 'set bell-style none'
bind -x '"\e[24~": $signal'
SETUP
    ;;
  zsh)
    start=(zsh -f)
    tabs=(Tab)
    # After " -- ", to the end of the line.
    descriptions='s/ -- .*//'
    cat >"$scratch/setup" <<SETUP
PS1='$prompt'
fpath=('$data/zsh/vendor-completions' \$fpath)
autoload -Uz compinit
compinit -u -D
demoprep-typed() { $signal; }
zle -N demoprep-typed
bindkey '\e[24~' demoprep-typed
unsetopt beep
SETUP
    ;;
  fish)
    start=(fish)
    tabs=(Tab)
    # In brackets after each word.
    descriptions='s/  ([^)]*)//g'
    # A completion fish made from a manual page, where a user's fish keeps
    # those: the installed file must be found first.
    mkdir -p "$scratch/home/.local/share/fish/generated_completions"
    echo "complete -c demoprep -l from-manual-page -d 'made from the manual page'" \
      >"$scratch/home/.local/share/fish/generated_completions/demoprep.fish"
    cat >"$scratch/setup" <<SETUP
function fish_prompt; echo -n '$prompt'; end
function fish_right_prompt; end
set -g fish_greeting
set -g fish_autosuggestion_enabled 0
bind \e\[24~ "$signal"
SETUP
    ;;
  *) fail "unknown shell $shell" ;;
esac
echo "$signal" >>"$scratch/setup"

# waits for the shell's signal, with a deadline
wait_for_shell() {
  read -r -t 20 -u 3 _ \
    || fail "$shell gave no sign within 20 seconds; its pane:
$(server capture-pane -p)"
}

server new-session -d -x 200 -y 50 -c "$scratch/work" \
  env -i TERM=screen PATH="$prefix/bin:$PATH" HOME="$scratch/home" \
  XDG_CONFIG_HOME="$scratch/home/.config" XDG_DATA_HOME="$scratch/home/.local/share" \
  XDG_DATA_DIRS="$data" "${start[@]}"
server send-keys -l "source '$scratch/setup'"
server send-keys Enter
wait_for_shell

failures=0
while IFS='|' read -r typed shells expected_line expected_list; do
  [[ -z $typed || $typed == '#'* ]] && continue
  [[ " $shells " == *" $shell "* || $shells == all ]] || continue
  # A fresh line on a clear screen, before anything is typed. C-u takes
  # the line away in each of the shells (and closes fish's list); C-c would
  # be a signal to bash.
  server send-keys C-u C-l F12
  wait_for_shell
  server send-keys -l "$typed"
  server send-keys "${tabs[@]}" F12
  wait_for_shell
  pane=$(server capture-pane -p)
  # The command line: the last line that starts with the prompt (bash prints
  # its list between two).
  line=$(printf '%s\n' "$pane" | { grep "^$prompt" || true; } | tail -n 1)
  line=${line#"$prompt"}
  line=${line%"${line##*[! ]}"}
  # The words listed: every other line, its descriptions taken away, its
  # columns two blanks apart.
  list=$(printf '%s\n' "$pane" | { grep -v "^$prompt" || true; } | sed -e "$descriptions" \
    -e 's/   */\n/g' | sed -e 's/^ *//' -e 's/ *$//' -e '/^$/d' | LC_ALL=C sort | sed 's/.*/[&]/' | tr -d '\n')
  if [[ $line != "$expected_line" || $list != "$expected_list" ]]; then
    echo "FAIL: $shell completes '$typed' to '$line', listing '$list';" \
      "expected '$expected_line', listing '$expected_list'" >&2
    failures=$((failures + 1))
  fi
done <<'TABLE'
# typed|shells|the line after|the words listed
# DIR: directories only, never the plain file; one that starts with a dash
# only after "--". zsh lists a blank escaped.
demoprep |bash fish|demoprep|[alpha/][beta dir/]
demoprep |zsh|demoprep|[alpha/][beta\ dir/]
demoprep -n |bash fish|demoprep -n|[alpha/][beta dir/]
demoprep -n |zsh|demoprep -n|[alpha/][beta\ dir/]
demoprep f|all|demoprep f|
demoprep -- |bash fish|demoprep --|[-dash/][alpha/][beta dir/]
demoprep -- |zsh|demoprep --|[-dash/][alpha/][beta\ dir/]
demoprep -- -|all|demoprep -- -dash/|
# The options, with "--" where bash and fish offer it; after DIR, those
# that may follow it.
demoprep -|bash fish|demoprep -|[--][--dry-run][--help][--version][-n]
demoprep -|zsh|demoprep -|[--dry-run][--help][--version][-n]
demoprep --v|all|demoprep --version|
demoprep alpha/ -|all|demoprep alpha/ -|[--dry-run][-n]
demoprep beta\ dir/ -|all|demoprep beta\ dir/ -|[--dry-run][-n]
demoprep -n -|bash fish|demoprep -n --|
demoprep -n -|zsh|demoprep -n -|
# Nothing after --help or --version, after DIR and --dry-run both, after
# "--" and DIR, or after a word the command line refuses. zsh offers the
# options on an empty word where no argument is left, and inserts what they
# share.
demoprep --help |all|demoprep --help|
demoprep --version -|all|demoprep --version -|
demoprep alpha/ -n -|all|demoprep alpha/ -n -|
demoprep -- alpha/ -|all|demoprep -- alpha/ -|
demoprep alpha/ |bash fish|demoprep alpha/|
demoprep alpha/ |zsh|demoprep alpha/ -|
demoprep -x |bash fish|demoprep -x|
# A shortening of --dry-run is --dry-run to bash and fish; zsh takes it for
# DIR.
demoprep --dry |bash fish|demoprep --dry|[alpha/][beta dir/]
TABLE
[ "$failures" -eq 0 ] || exit 1
echo "ok: $shell completion"
