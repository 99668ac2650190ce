#!/bin/sh
# Starts and ends the Wine session the Windows tests share (see
# CMakeLists.txt, which gives WINEPREFIX, HOME and the other variables).
#
#   wine-session.sh start <wine> <wineserver>   makes the prefix, or brings it up to date
#   wine-session.sh end <wineserver>            ends every process of the prefix
set -eu

case "${1:-}" in
start)
    wine=$2
    wineserver=$3
    folder=$(dirname "$WINEPREFIX")
    # Wine refuses a prefix, or a folder to make one in, that is not the user's.
    if [ -e "$WINEPREFIX" ] && [ "$(stat -c %u "$WINEPREFIX")" != "$(id -u)" ]; then
        echo "wine-session: $WINEPREFIX belongs to another user; making a new one"
        rm -rf "$WINEPREFIX"
    fi
    if [ ! -e "$WINEPREFIX" ] && [ "$(stat -c %u "$folder")" != "$(id -u)" ]; then
        echo "wine-session: $folder belongs to another user; Wine makes no prefix there" >&2
        exit 1
    fi
    # A session left over from an interrupted run may hold a display that is
    # gone; this run starts its own.
    "$wineserver" -k 2>/dev/null || true
    mkdir -p "$HOME"
    log="$folder/wine-session.log"
    began=$(date +%s)
    # A new prefix is made on the way; Wine's own chatter goes to the log.
    if ! "$wine" wineboot >"$log" 2>&1; then
        cat "$log" >&2
        echo "wine-session: Wine did not start (prefix $WINEPREFIX)" >&2
        exit 1
    fi
    echo "Wine $("$wine" --version 2>/dev/null) ready in $(($(date +%s) - began)) s, prefix $WINEPREFIX"
    ;;
end)
    # No server left is fine: nothing to end.
    "$2" -k 2>/dev/null || true
    ;;
*)
    echo "usage: wine-session.sh start <wine> <wineserver> | end <wineserver>" >&2
    exit 2
    ;;
esac
