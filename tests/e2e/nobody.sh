#!/bin/sh
# Checks, once before the end-to-end suite, that the user nobody can run the
# program under test: the suite's attacker and its unprivileged runs are that
# user when the suite runs as root, and every folder above the build folder
# must let them through. Says in one line what is wrong and how to mend it.
#
#   tests/e2e/nobody.sh DATEMARK
set -u
[ "$#" -eq 1 ] || { echo "usage: $0 DATEMARK" >&2; exit 2; }
# Not root: the unprivileged runs are the suite's own user, who built it.
[ "$(id -u)" -eq 0 ] || exit 0
nobody_group=$(id -g nobody 2>/dev/null) || { echo "e2e: there is no user nobody, which the suite runs as when it is root"; exit 1; }
# The program is started by a shell that is already nobody's, so that the
# path is searched with nobody's rights, as the suite's runs search it.
if ! setpriv --reuid=nobody --regid="$nobody_group" --clear-groups sh -c 'exec "$0" --version' "$1" >/dev/null 2>&1; then
    echo "e2e: the user nobody cannot run $1: let others search every folder above it (chmod o+x), or build in a checkout outside a private folder"
    exit 1
fi
