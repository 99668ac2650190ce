#!/usr/bin/env bash
# Installs what is missing, builds, and shows Tarnwick working:
#   - starts the lab (a local operator on loopback: server lists, probe
#     responders and real proxies, see tools/lab/),
#   - starts the client pointed at it, which starts the local service.
# The demo keeps its own profile in <build>/demo-home, with "redirect all
# programs" on, so a fetch such as
#   curl --socks5-hostname 127.0.0.1:9111 http://127.0.0.1:18402/hello.html
# shows up in the Connections tab. Closing the window ends the demo.
#
#   scripts/run.sh            the demo against the lab
#   scripts/run.sh --vendor   the client alone, against the vendor's servers,
#                             with your own profile
# Without a display it runs under a virtual one (xvfb-run).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
BIN=$(cd "${TARNWICK_BUILD_DIR:-build}/bin" && pwd)

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${TARNWICK_UNDER_XVFB:-}" ]; then
    echo "run: no display found, starting under xvfb-run"
    export TARNWICK_UNDER_XVFB=1
    exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi

if [ "${1:-}" = "--vendor" ]; then
    exec "$BIN/tarnwick"
fi

DEMO_HOME="$(dirname "$BIN")/demo-home"
mkdir -p "$DEMO_HOME/data/Tarnwick/data" "$DEMO_HOME/config"
SETTINGS="$DEMO_HOME/data/Tarnwick/data/appconfig.xml"
[ -f "$SETTINGS" ] || printf '<Vars>\n <redirectallapp>1</redirectallapp>\n</Vars>\n' > "$SETTINGS"
export XDG_DATA_HOME="$DEMO_HOME/data" XDG_CONFIG_HOME="$DEMO_HOME/config"

# The demo's service is ours to stop when the window closes.
stop_demo_service() { pkill -f "^$BIN/tarnwicksvr " 2>/dev/null || true; }
trap stop_demo_service EXIT

"$BIN/tarnwick-lab" -- "$BIN/tarnwick"
