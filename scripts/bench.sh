#!/usr/bin/env bash
# Builds Tarnwick, runs every benchmark program with arguments that finish
# in a few minutes, prints one table of the figures that matter and writes
# it, dated, with each program's whole output, to docs/benchmarks.md. Only
# the part between the file's two bench.sh marker lines is replaced: runs
# recorded there by hand (a Release build on a quiet machine) stay.
#
#   scripts/bench.sh              build, run, print, write docs/benchmarks.md
#   scripts/bench.sh --no-build   use what is already built
#   scripts/bench.sh --no-write   print only
#
# Figures worth recording come from a Release build:
#   TARNWICK_BUILD_DIR=build-release CMAKE_BUILD_TYPE=Release scripts/bench.sh
# The build folder is build/ (or $TARNWICK_BUILD_DIR). The start-up figures
# need an X server: they run under xvfb-run. Figures depend on the machine
# and its load; compare runs made on the same machine.
set -euo pipefail
cd "$(dirname "$0")/.."

build=1
write=1
for argument in "$@"; do
    case "$argument" in
        --no-build) build=0 ;;
        --no-write) write=0 ;;
        *) echo "bench: unknown option $argument" >&2; exit 2 ;;
    esac
done

BUILD_DIR=${TARNWICK_BUILD_DIR:-build}
if [ "$build" = 1 ]; then
    scripts/build.sh
fi
BIN=$(cd "$BUILD_DIR/bin" && pwd)
LOGS="$(dirname "$BIN")/bench-logs"
mkdir -p "$LOGS"

# name | command line (run in $BIN)
benches=(
    "startup|xvfb-run -a -s '-screen 0 1280x1024x24' ./tw_bench_startup 5 1000"
    "startup10k|xvfb-run -a -s '-screen 0 1280x1024x24' ./tw_bench_startup 5 10000"
    "servers|./tw_bench_servers"
    "latency|./tw_bench_latency 2000"
    "traffic|./tw_bench_traffic 10"
    "service|./tw_bench_service 1024 5 2000 1000 60"
    "module|./tw_bench_module 3000 3000"
    "xml|./tw_bench_xml"
)

failed=()
for entry in "${benches[@]}"; do
    name=${entry%%|*}
    command=${entry#*|}
    program=$(echo "$command" | grep -o '\./tw_bench_[a-z]*')
    if [ ! -x "$BIN/${program#./}" ]; then
        echo "bench: $program is not built, left out" >&2
        echo "(not built)" > "$LOGS/$name.txt"
        failed+=("$name")
        continue
    fi
    echo "bench: $name: $command" >&2
    if ! (cd "$BIN" && QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} timeout 600 bash -c "$command") \
        > "$LOGS/$name.txt" 2> "$LOGS/$name.stderr.txt"; then
        echo "bench: $name failed (see $LOGS/$name.stderr.txt)" >&2
        failed+=("$name")
    fi
done

# pick <log> <awk program printing the figure>: the figure, or n/a.
pick() {
    local value
    value=$(awk "$2" "$LOGS/$1.txt" 2>/dev/null | head -n 1)
    echo "${value:-n/a}"
}
# The number (with its sign) before "ms"/"MB"/... right after <text> on the
# first line with it.
after() {
    pick "$1" "index(\$0, \"$2\") { s = substr(\$0, index(\$0, \"$2\") + length(\"$2\")); if (match(s, /-?[0-9][0-9.]*/)) print substr(s, RSTART, RLENGTH) }"
}
# The rest of the first line that starts with <text>, blanks trimmed.
rest() {
    pick "$1" "index(\$0, \"$2\") == 1 { s = substr(\$0, length(\"$2\") + 1); gsub(/^ +| +\$/, \"\", s); print s }"
}
# The same, within the block that starts with a line matching <regex>.
after_in() {
    pick "$1" "/$2/ { inside = 1 } inside && index(\$0, \"$3\") { s = substr(\$0, index(\$0, \"$3\") + length(\"$3\")); if (match(s, /-?[0-9][0-9.]*/)) { print substr(s, RSTART, RLENGTH); exit } }"
}

# The median CPU seconds per GB of the relay named <text> in the service's CPU block.
cpu() {
    pick service "/^CPU of the relaying/ { inside = 1 } inside && index(\$0, \"  $1\") == 1 { print \$(NF-1); exit }"
}

rows=(
    "Start-up to the main window shown, 1,000 servers (X server)|$(after startup "tarnwick, list of 1000 servers") ms"
    "Bare Qt Widgets window, same measure, same run|$(after startup "bare Qt Widgets window") ms"
    "Ratio client / bare window (goal <= 1.25)|$(after startup "ratio") (turn by turn, highest $(after startup "highest"))"
    "Start-up to the first row of the list drawn|$(after startup "to the first row drawn") ms"
    "First row drawn / bare window shown (goal <= 2)|$(after startup "first row drawn / bare window shown")"
    "Bare window as a raster window, as the client's (no OpenGL stack loaded)|$(after startup "bare window as a raster window, as the client's") ms"
    "Client / raster bare window: window shown, first row drawn|$(after startup "ratio to it: shown") and $(after startup "), first row drawn")"
    "Resident memory after start-up, 1,000 servers (X server)|$(after startup "tarnwick, 1000 servers") MB (bare window $(pick startup '/resident memory/ { r = 1 } r && /bare Qt Widgets window/ { print $(NF-1) }') MB)"
    "Resident memory, 10,000 servers (X server), above a bare window (goal <= 20)|$(after startup10k "tarnwick, 10000 servers") MB, $(after startup10k "tarnwick above the bare window") MB above"
    "Resident memory with 1,000 servers (offscreen)|$(after_in servers "^ *1000 servers in the list" "resident ") MB"
    "Server list of 10,000: downloaded, parsed, built, shown|$(after_in servers "^ *10000 servers in the list" "built and shown ") ms"
    "Server list of 10,000: sort by Location / IP|$(after_in servers "^ *10000 servers in the list" "sort by Location / IP ") ms"
    "Probe pass over 10,000, client's own code: CPU while sending (goal <= 50)|$(pick servers '/^probe pass over 10000 servers, median/ { if (match($0, /cpu while sending [^|]*/)) print substr($0, RSTART + 18, RLENGTH - 19) }')"
    "Probe pass over 10,000: longest event-loop stall (goal <= 16)|$(pick servers '/^probe pass over 10000 servers, median/ { if (match($0, /stall [^|]*/)) print substr($0, RSTART + 6, RLENGTH - 7) }')"
    "Probe pass over 10,000: replies matched, fewest of five passes|$(after servers "replies matched, fewest") of 10000"
    "Client start to its 10,000th probe sent (goal <= 1300 ms)|$(pick servers '/^client start to its/ { if (match($0, /offscreen\): [^,]*/)) print substr($0, RSTART + 12, RLENGTH - 12) }')"
    "Probe pass over 2,000: first probe to last reply|$(pick latency '$1 == 2000 { print $7 }') ms ($(pick latency '$1 == 2000 { print $2 }') replies matched)"
    "Probe pass over 2,000: longest event-loop stall|$(pick latency '$1 == 2000 { print $9 }') ms"
    "Statistics tick, 512 programs: first (rows built)|$(after traffic "first tick (512 rows built):") ms"
    "Statistics tick, 512 programs, with its repaint: later ticks, median (goal <= 1)|$(after traffic "rows updated (200):") ms"
    "Statistics tick, block unchanged, with its repaint: median|$(after traffic "block unchanged:") ms"
    "Client CPU while idle|$(after traffic "CPU = ") % of one core"
    "1 GB on loopback, direct: up / down (MB/s, median [range] of 5)|$(rest service "  direct:")"
    "1 GB through a minimal relay, read/write 256 KiB|$(rest service "  minimal relay, read/write 256 KiB:")"
    "1 GB through a minimal relay, splice through a pipe|$(rest service "  minimal relay, splice, pipe:")"
    "1 GB through tarnwicksvr|$(rest service "  tarnwicksvr:")"
    "1 GB through dante / microsocks (up, down medians)|$(pick service '/^  dante/ { print $4 }') / $(pick service '/^  dante/ { print $7 }'), $(pick service '/^  microsocks:/ { print $3 }') / $(pick service '/^  microsocks:/ { print $6 }') MB/s"
    "tarnwicksvr / better minimal relay, pair by pair (goal >= 0.95)|$(rest service "  tarnwicksvr / better minimal relay:")"
    "Relay CPU s per GB: tarnwicksvr / minimal splice; copying only / minimal read/write|$(cpu "tarnwicksvr:") / $(cpu "minimal relay, splice, pipe:"); $(cpu "tarnwicksvr, copying only:") / $(cpu "minimal relay, read/write 256 KiB:")"
    "tarnwicksvr (splice for bulk) / the same copying only|$(rest service "  tarnwicksvr / the same copying only:")"
    "tarnwicksvr / direct; dante / direct; microsocks / direct|$(rest service "  tarnwicksvr / direct:"); $(rest service "  dante (danted) / direct:"); $(rest service "  microsocks / direct:")"
    "Every transfer byte-exact (checksums at both ends)|$(rest service "  every transfer byte-exact (lengths and checksums equal at both ends):")"
    "SOCKS5 connections per second, owner look-up off|$(rest service "  owner look-up off (not connected):")"
    "SOCKS5 connections per second, owner look-up on|$(rest service "  owner look-up on:")"
    "The same with 1,000 connections held by the program|$(rest service "  look-up on, 1000 held by this program:")"
    "Held / not held, rate (goal >= 0.90) and first byte (goal <= 1.2)|$(rest service "  with 1000 held / without:")"
    "tarnwicksvr resident memory at start|$(rest service "  at start:")"
    "tarnwicksvr with 1,000 open relayed connections (goal <= 40 MB)|$(rest service "  1000 open relayed connections, 1 MB passed each:")"
    "tarnwicksvr 60 s after they closed (goal <= start + 20 MB)|$(rest service "  60 s after they closed:")"
    "Redirect module, unselected program: connect() without / with it|$(after module "connect() without the module:") / $(after module "connect() with the module:") us median (ratio $(after module "ratio with / without:")x; a system call here: $(after module "one system call (getsockopt) here:") us)"
    "Redirect module: a diverted connect() returns / direct|$(after module "connect() returns, diverted:") / $(after module "connect() returns, direct:") us median"
    "Redirect module: connect and a first byte back, diverted / direct|$(after module "connect + first byte echoed, diverted:") / $(after module "connect + first byte echoed, direct:") us median"
    "Redirect module, UDP round trip diverted (service + danted) / direct|$(after module "round trip, diverted (service + danted):") / $(after module "round trip, direct:") us median (added $(after module "added latency:") us)"
    "Redirect module, UDP round trips per second diverted / direct|$(pick module '/round trip, diverted/ { print $(NF-2) }') / $(pick module '/round trip, direct:/ { print $(NF-2) }')"
    "Reading a 10,000-entry server list (XML)|$(after xml "ReadXmlArray, 10,000 entries") ms"
)

date_text=$(date -u +"%Y-%m-%d %H:%M UTC")
cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo 2>/dev/null || true)
machine="${cpu:-unknown processor}, $(nproc) processors, load average $(cut -d' ' -f1-3 /proc/loadavg)"
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$BUILD_DIR/CMakeCache.txt" 2>/dev/null || true)
build_type=${build_type:-unknown}

print_table() {
    printf '%-60s  %s\n' "Benchmark ($date_text)" "Figure"
    printf '%-60s  %s\n' "$(printf '%.0s-' {1..60})" "------------------------------"
    for row in "${rows[@]}"; do
        printf '%-60s  %s\n' "${row%%|*}" "${row#*|}"
    done
    echo "Machine: $machine"
    echo "Build type: $build_type ($BUILD_DIR)"
    if [ ${#failed[@]} -gt 0 ]; then
        echo "Failed or left out: ${failed[*]} (logs in $LOGS)"
    fi
}
print_table

if [ "$write" = 1 ]; then
    record=docs/benchmarks.md
    begin='<!-- scripts/bench.sh writes from here -->'
    end='<!-- scripts/bench.sh writes up to here -->'
    table=$(mktemp)
    trap 'rm -f "$table" "$record.new"' EXIT
    {
        echo "Recorded by \`scripts/bench.sh\` on $date_text."
        echo "Machine: $machine."
        echo "Build type: $build_type."
        echo
        echo "| Benchmark | Figure |"
        echo "|---|---|"
        for row in "${rows[@]}"; do
            echo "| ${row%%|*} | ${row#*|} |"
        done
        echo
        if [ ${#failed[@]} -gt 0 ]; then
            echo "Failed or left out in this run: ${failed[*]}."
            echo
        fi
        cat <<'EOF'
How the figures are taken:

- Start-up (`tw_bench_startup 5 1000`, under Xvfb): from `QProcess::start`
  to a viewable top-level window of that process with the expected title,
  polled on the X server; the same for the client and for a bare
  `QMainWindow` (`tw_bench_startup_bare`), taken in turns, median of five,
  each start in a fresh profile. The client gets a list of 1,000 servers
  from `tarnwick-lab --list-only` and starts no service. "First row drawn"
  is the first row's text on the screen. Resident memory is VmRSS from
  `/proc` once the window has shown for 3 s and the list is in; under an X
  server both processes carry the X libraries, hence the offscreen figure
  from `tw_bench_servers` beside it. The client's windows are raster
  windows, while Qt's default window loads the OpenGL stack (driver and
  LLVM included): the bare window is also timed as a raster window, the
  yardstick for the client's own work.
- `tw_bench_servers`: lists of 1,000 and 10,000 served over loopback HTTP to
  the real main window, offscreen.
- `tw_bench_servers` also runs five probe passes of the real main window
  over 10,000 shown servers on loopback (its own prober, replies from the
  probed addresses), and starts the real client five times with such a list
  served to it, timing its start to the 10,000th probe received.
- `tw_bench_startup 5 10000`: the same start-up with 10,000 servers, for
  the resident memory against the bare window.
- `tw_bench_latency 2000`: a probe pass over 2,000 loopback responders.
- `tw_bench_traffic 10`: a statistics block of 512 programs, each tick timed
  with the repaint it causes; idle CPU over 10 s.
- `tw_bench_service 1024 5 2000 1000 60`: 1 GB up (program to server) and
  1 GB down on loopback, five runs taken in turns, median [lowest..highest]:
  direct, through two minimal relays the bench builds (one connection,
  read/write with a 256 KiB buffer, and splice through a pipe), through
  tarnwicksvr, and through dante and microsocks as SOCKS5 servers; every
  transfer checksummed at both ends. Ratios are taken pair by pair (each
  run's figure against the same run's reference), then their median. Then 2,000 SOCKS5 connections one after
  another (time to a first byte from the server) without the owner look-up,
  with it, and with it while the bench holds 1,000 relayed connections; then
  the service's VmRSS at start, with 1,000 open relayed connections that
  passed 1 MB each, and 60 s after they closed.
- `tw_bench_module 3000 3000`: a child program connects 3,000 times to a
  loopback echo server with the redirect module preloaded and without it
  (not selected, the loopback switch on so that the module reads the block
  as it does for any remote destination), in turns; then, selected, 600
  connects diverted through the service and microsocks against direct: when
  `connect()` returns, and a connect plus one byte echoed back; then 3,000
  UDP round trips of 64 bytes to a loopback echo server, selected (through
  the service and danted's UDP relay) against direct.
- `tw_bench_xml`: XML reading, best of a few runs.

## Whole output of each program
EOF
        for entry in "${benches[@]}"; do
            name=${entry%%|*}
            echo
            echo "### ${entry#*|}"
            echo
            echo '```'
            grep -v 'QPlatformNativeInterface::systemTrayWindowChanged' "$LOGS/$name.txt" || true
            echo '```'
        done
    } > "$table"
    if [ -f "$record" ] && grep -qxF "$begin" "$record" && grep -qxF "$end" "$record"; then
        awk -v begin="$begin" -v end="$end" -v table="$table" '
            $0 == begin { print; while ((getline line < table) > 0) print line; skipping = 1; next }
            $0 == end { skipping = 0 }
            !skipping { print }' "$record" > "$record.new"
    else
        # A new file, or one without the markers: what is there stays, the
        # marked part goes after it.
        {
            if [ -f "$record" ]; then
                cat "$record"
                echo
            else
                echo "# Benchmarks"
                echo
            fi
            echo "$begin"
            cat "$table"
            echo "$end"
        } > "$record.new"
    fi
    mv "$record.new" "$record"
    echo "bench: written to $record (between its bench.sh markers)" >&2
fi
[ ${#failed[@]} -eq 0 ]
