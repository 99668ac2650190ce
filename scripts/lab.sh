#!/usr/bin/env bash
# Builds Tarnwick and starts the lab: a local operator on loopback (server
# lists, rules list, update query, probe responders and proxies) to run the
# client against. Options go to tarnwick-lab (see --help); Ctrl-C stops it.
#
#   scripts/lab.sh                        # the demo dozen on ports 18400 and up
#   scripts/lab.sh --env-file /tmp/lab.env --quiet
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
exec "${TARNWICK_BUILD_DIR:-build}/bin/tarnwick-lab" "$@"
