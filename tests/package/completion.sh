#!/usr/bin/env bash
# Drives the bash completion of datemark as bash-completion would: loads the
# given file through bash-completion's own loader from the share/ tree it is
# installed in, then completes command lines in a directory of files and
# folders and compares what is offered. Prints one line per case and exits
# 1 when any case fails, 2 when it cannot run at all.
#
# Usage: tests/package/completion.sh SHARE-DIR
#   SHARE-DIR holds bash-completion/completions/datemark
set -uo pipefail

if [ "$#" -ne 1 ] || [ ! -f "$1/bash-completion/completions/datemark" ]; then
    echo "usage: $0 SHARE-DIR (with bash-completion/completions/datemark in it)" >&2
    exit 2
fi
share="$(cd "$1" && pwd)"
framework=/usr/share/bash-completion/bash_completion
if [ ! -f "$framework" ]; then
    echo "completion check: $framework is missing (Debian package bash-completion)" >&2
    exit 2
fi

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 2
: >apple.txt
: >banana.log
: >"with space.txt"
: >-odd.txt
mkdir apricot sub
: >sub/x.txt

# The loader looks for a completion by the command's name in the
# completions folder of every XDG data directory, so finding it there shows
# that it is installed where bash-completion looks.
export XDG_DATA_DIRS="$share"
# shellcheck disable=SC1090
. "$framework"
__load_completion datemark
registered="$(complete -p datemark 2>/dev/null)"
failures=0
if [ "$registered" = "complete -F _datemark datemark" ]; then
    echo "completion check: ok: bash-completion loads it from $share/bash-completion/completions"
else
    echo "completion check: FAIL: after loading, 'complete -p datemark' gives '$registered'"
    exit 1
fi

# Completes the word at index CWORD of the words that follow, as Tab would
# with the cursor at that word's end, and prints the offers sorted, one per
# line.
offers() {
    local cword="$1"
    shift
    COMP_WORDS=("$@")
    COMP_CWORD="$cword"
    COMP_LINE="$*"
    local i point=0
    for ((i = 0; i <= cword; i++)); do
        point=$((point + ${#COMP_WORDS[i]} + (i > 0 ? 1 : 0)))
    done
    COMP_POINT="$point"
    COMPREPLY=()
    _datemark datemark "${COMP_WORDS[cword]}" "${COMP_WORDS[cword - 1]}" 2>/dev/null
    printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort
}

# Each case: what it shows, the offers expected (space-separated), the
# index of the word completed, and the words.
check() {
    local what="$1" expected="$2"
    shift 2
    local got
    got="$(offers "$@" | tr '\n' ' ' | sed 's/ $//')"
    if [ "$got" = "$expected" ]; then
        echo "completion check: ok: $what: $got"
    else
        echo "completion check: FAIL: $what: offered '$got', expected '$expected'"
        failures=$((failures + 1))
    fi
}

check "every option after a dash" "-- --dry-run --help --jobs --null --unstamped --version -c -f -r -s -t -x -z" 1 datemark -
check "the long options" "--dry-run" 1 datemark --d
check "-z spelt out" "--null" 1 datemark --n
check "counts of workers after --jobs" "1 2 4 8" 2 datemark --jobs ""
check "a file after the count of --jobs" "apple.txt" 3 datemark --jobs 4 ap
check "a file, not the folder beside it, without -f" "apple.txt" 1 datemark ap
check "the folder too with -f" "apple.txt apricot" 2 datemark -f ap
check "-f in a group after the word, in either case" "apple.txt apricot" 1 datemark ap -tF
check "a folder as a step of a path where no file matches" "sub" 1 datemark su
check "the files inside a folder" "sub/x.txt" 1 datemark sub/
check "a name with a blank" "with space.txt" 1 datemark wi
check "after --, a name that begins with a dash" "-odd.txt" 2 datemark -- -
check "-f after -- is a target, not the option" "apple.txt" 1 datemark ap -- -f

exit $((failures > 0 ? 1 : 0))
