#!/bin/sh
# Starts or stops the one wineserver that the Windows end-to-end suite
# shares, in $WINEPREFIX, so that each run of the .exe does not pay for
# starting Wine again.
#
#   tests/e2e/wine.sh start DATEMARK.EXE
#   tests/e2e/wine.sh stop
set -u
case "${1:-}" in
start)
    [ "$#" -eq 2 ] || { echo "usage: $0 start DATEMARK.EXE" >&2; exit 2; }
    mkdir -p "$WINEPREFIX" || exit 1
    # The server and the services that Wine starts outlive this script, so
    # none of them may hold its output open. The stop at the end of the
    # suite ends the server; should a run be cut short, it ends by itself
    # ten minutes after its last client.
    wineserver -p600 </dev/null >/dev/null 2>&1 || { echo "wine: wineserver -p600 failed"; exit 1; }
    # The first start creates the prefix. Without an argument the program
    # prints its usage text and exits with status 1.
    wine "$2" </dev/null >/dev/null 2>&1
    status=$?
    if [ "$status" -ne 1 ]; then
        echo "wine: $2 without an argument exited with status $status, expected 1"
        exit 1
    fi
    echo "wine: the server is up in $WINEPREFIX"
    ;;
stop)
    wineserver -k >/dev/null 2>&1
    wineserver -w >/dev/null 2>&1
    exit 0
    ;;
*)
    echo "usage: $0 start DATEMARK.EXE | stop" >&2
    exit 2
    ;;
esac
