# fish completion for demoprep: demoprep [-n|--dry-run] [DIR],
# demoprep --help, demoprep --version. The options may also come after DIR,
# as the command line reads them, until "--". Installed, this file is found
# before any completion fish makes from the manual page, and replaces it.

# Whether the words before the one being completed leave room for $what:
#   alone      --help, --version: on an otherwise empty line
#   dry-run    -n, --dry-run: before "--", once
#   end        "--": before DIR and before another "--"
#   directory  DIR: once
# Nothing follows --help, --version, a second DIR or a word the command line
# refuses.
function __demoprep_leaves_room --argument-names what
    set -l dry_run no
    set -l directory no
    set -l options yes
    set -l closed no
    for word in (commandline -opc)[2..-1]
        if test $options = no
            # After "--" every word is DIR.
            test $directory = yes; and set closed yes
            set directory yes
        else if test "$word" = --
            set options no
            # A DIR before "--" leaves no room for another after it.
            test $directory = yes; and set closed yes
        else if string match -qr -- '^-n+$' $word
            or begin
                string match -qr -- '^--.' $word
                and test (string sub -l (string length -- $word) -- --dry-run) = $word
            end
            # -n, -nn, --dry-run and any shortening of it down to --d.
            set dry_run yes
        else if string match -q -- '-?*' $word
            # --help, --version, their shortenings or a mistake.
            set closed yes
        else if test $directory = yes
            set closed yes
        else
            set directory yes
        end
    end
    test $closed = no; or return 1
    switch $what
        case alone
            test $options = yes -a $dry_run = no -a $directory = no
        case dry-run
            test $options = yes -a $dry_run = no
        case end
            test $options = yes -a $directory = no
            and string match -q -- '-*' (commandline -ct)
        case directory
            test $directory = no
        case '*'
            return 1
    end
end

# DIR: directories only. Before "--" a name that starts with a dash would be
# taken for an option, so such a directory is offered only after "--".
function __demoprep_directories
    set -l found (__fish_complete_directories (commandline -ct) Directory)
    if contains -- -- (commandline -opc)
        string join \n -- $found
    else
        string match -v -- '-*' $found
    end
end

# No file is ever an argument.
complete -c demoprep -f
complete -c demoprep -n '__demoprep_leaves_room alone' -l help -d 'Print the help text and exit'
complete -c demoprep -n '__demoprep_leaves_room alone' -l version -d 'Print the version and exit'
complete -c demoprep -n '__demoprep_leaves_room dry-run' -s n -l dry-run \
    -d 'Tell what a run would do, changing nothing'
complete -c demoprep -n '__demoprep_leaves_room end' -a '--' -d 'End of the options: DIR follows'
complete -c demoprep -n '__demoprep_leaves_room directory' -a '(__demoprep_directories)'
