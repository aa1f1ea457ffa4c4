# bash completion for demoprep: demoprep [-n|--dry-run] [DIR],
# demoprep --help, demoprep --version.
# It needs nothing from the bash-completion package, so that it also works
# sourced by hand (". completion/demoprep.bash").

_demoprep() {
  local cur=${COMP_WORDS[COMP_CWORD]} word state=start i
  # What the words before the one being completed leave room for: start
  # (anything), dry-run (-n given: "--" or DIR), directory (after "--": DIR
  # only) or none (help, version, DIR or a mistake given already).
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    case $state/$word in
      start/-n | start/--dry-run) state=dry-run ;;
      start/-- | dry-run/--) state=directory ;;
      *) state=none ;;
    esac
  done

  COMPREPLY=()
  case $state in
    start | dry-run)
      if [[ $cur == -* ]]; then
        if [[ $state == start ]]; then
          mapfile -t COMPREPLY < <(compgen -W '-n --dry-run --help --version --' -- "$cur")
        else
          mapfile -t COMPREPLY < <(compgen -W '--' -- "$cur")
        fi
        return
      fi
      ;;
    none) return ;;
  esac
  # DIR: directories only, whatever blanks or wildcards their names hold.
  # Before "--" a name that starts with a dash would be taken for an option,
  # so such a directory is offered only after "--".
  mapfile -t COMPREPLY < <(compgen -d -- "$cur")
  if [[ $state != directory ]]; then
    local kept=() name
    for name in "${COMPREPLY[@]}"; do
      [[ $name == -* ]] || kept+=("$name")
    done
    COMPREPLY=("${kept[@]}")
  fi
}
complete -F _demoprep -o filenames demoprep
