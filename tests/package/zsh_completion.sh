#!/usr/bin/env zsh
# Drives the zsh completion of datemark in a real interactive zsh: starts
# one on a pseudo-terminal with the given share/ tree's
# zsh/vendor-completions first on fpath and compinit run, as Debian's zsh
# finds completions, then presses Tab on command lines in a directory of
# files and folders and compares what is offered. Prints one line per case
# and exits 1 when any case fails, 2 when it cannot run at all.
#
# Usage: tests/package/zsh_completion.sh SHARE-DIR
#   SHARE-DIR holds zsh/vendor-completions/_datemark
emulate -L zsh
setopt no_unset pipe_fail

if (($# != 1)) || [[ ! -f $1/zsh/vendor-completions/_datemark ]]; then
    print -u2 "usage: $0 SHARE-DIR (with zsh/vendor-completions/_datemark in it)"
    exit 2
fi
share=${1:A}
zmodload zsh/zpty || { print -u2 "zsh completion check: the zsh/zpty module is missing"; exit 2 }

scratch=$(mktemp -d)
trap 'zpty -d shell 2>/dev/null; rm -rf $scratch' EXIT
cd $scratch || exit 2
: >apple.txt
: >banana.log
: >'with space.txt'
: >-odd.txt
mkdir apricot sub
: >sub/x.txt

# Every match that a completion function adds is also written to a file,
# one per line, so that what Tab offers can be read without the terminal's
# drawing. (compadd calls that only ask for matches, with -O, -A or -D, add
# nothing and are passed on.)
offered=$scratch/offered
zpty shell zsh -f -i
zpty -w shell "PS1=''; fpath=($share/zsh/vendor-completions \$fpath); autoload -Uz compinit; compinit -u -d $scratch/dump"
zpty -w shell 'compadd() { if [[ ${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then builtin compadd "$@"; return; fi; local -a hits; builtin compadd -A hits "$@"; print -rl -- $hits >>'$offered'; builtin compadd "$@"; }'

# Waits until the shell has run everything written to it so far. The
# terminal echoes the command as it is typed, so the quotes split the mark
# there: only the output of print holds it whole.
marks=0
settle() {
    marks=$((marks + 1))
    zpty -w shell "print SETT''LED$marks"
    local line=''
    while true; do
        if zpty -r -t shell line 2>/dev/null; then
            [[ $line == *SETTLED$marks* ]] && return 0
        else
            sleep 0.05
        fi
    done
}
settle

# Each case: what it shows, the offers expected (space-separated, sorted),
# the command line, and the keys that move the cursor back to the word that
# Tab completes (none: its end).
failures=0
check() {
    local what=$1 expected=$2 line=$3 back=${4:-}
    : >$offered
    zpty -w -n shell "$line$back"$'\t'
    # The line is cleared again, so that nothing of it runs.
    zpty -w -n shell $'\C-e\C-u'
    settle
    local got=${(j: :)${(fou)"$(<$offered)"}}
    if [[ $got == $expected ]]; then
        print -r -- "zsh completion check: ok: $what: $got"
    else
        print -r -- "zsh completion check: FAIL: $what: offered '$got', expected '$expected'"
        failures=$((failures + 1))
    fi
}

check "every option after a dash" "-- --dry-run --help --jobs --null --unstamped --version -c -f -r -s -t -x -z" 'datemark -'
check "the long options" "--dry-run" 'datemark --d'
check "-z spelt out" "--null" 'datemark --n'
check "counts of workers after --jobs" "1 2 4 8" 'datemark --jobs '
check "a file, not the folder beside it, without -f" "apple.txt" 'datemark ap'
check "the folder too with -f" "apple.txt apricot" 'datemark -f ap'
check "-f in a group after the word, in either case" "apple.txt apricot" 'datemark ap -tF' $'\C-b\C-b\C-b\C-b'
check "a folder as a step of a path where no file matches" "sub" 'datemark su'
check "the files inside a folder" "x.txt" 'datemark sub/'
check "a name with a blank, as zsh puts it on the line" 'with\ space.txt' 'datemark wi'
check "after --, a name that begins with a dash" "-odd.txt" 'datemark -- -'
exit $((failures > 0 ? 1 : 0))
