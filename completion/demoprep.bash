# bash completion for demoprep: demoprep [-n|--dry-run] [DIR],
# demoprep --help, demoprep --version. The options may also come after DIR,
# as the command line reads them, until "--".
# It needs nothing from the bash-completion package, so that it also works
# sourced by hand (". completion/demoprep.bash").

_demoprep() {
  local cur=${COMP_WORDS[COMP_CWORD]} word i
  # What the words before the one being completed leave room for: whether
  # --dry-run and DIR were given, whether "--" ended the options, and whether
  # nothing more may follow (--help or --version given, a second DIR, or a
  # word the command line refuses).
  local dry_run=no directory=no options=yes closed=no
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if [[ $options == no ]]; then
      # After "--" every word is DIR.
      [[ $directory == yes ]] && closed=yes
      directory=yes
    elif [[ $word == -- ]]; then
      options=no
      # A DIR before "--" leaves no room for another after it.
      [[ $directory == yes ]] && closed=yes
    elif [[ $word =~ ^-n+$ ]] || [[ $word == --?* && --dry-run == "$word"* ]]; then
      # -n, -nn, --dry-run and any shortening of it down to --d.
      dry_run=yes
    elif [[ $word == -?* ]]; then
      # --help, --version, their shortenings or a mistake: the command line
      # takes no further word after them.
      closed=yes
    elif [[ $directory == yes ]]; then
      closed=yes
    else
      directory=yes
    fi
  done

  COMPREPLY=()
  [[ $closed == yes ]] && return
  if [[ $options == yes && $cur == -* ]]; then
    local offered=()
    if [[ $dry_run == no && $directory == no ]]; then
      offered=(-n --dry-run --help --version --)
    elif [[ $dry_run == no ]]; then
      offered=(-n --dry-run)
    elif [[ $directory == no ]]; then
      offered=(--)
    fi
    mapfile -t COMPREPLY < <(compgen -W "${offered[*]}" -- "$cur")
    return
  fi
  [[ $directory == yes ]] && return
  # DIR: directories only, whatever blanks or wildcards their names hold.
  # Before "--" a name that starts with a dash would be taken for an option,
  # so such a directory is offered only after "--".
  mapfile -t COMPREPLY < <(compgen -d -- "$cur")
  if [[ $options == yes ]]; then
    local kept=() name
    for name in "${COMPREPLY[@]}"; do
      [[ $name == -* ]] || kept+=("$name")
    done
    COMPREPLY=("${kept[@]}")
  fi
}
complete -F _demoprep -o filenames demoprep
