#!/usr/bin/env bash
# Set-up, build, demo run and tests of the station on a Debian machine.
#   ./tagmill.sh run [--smoke] [--port DEVICE]   build and start BatchWriter (against the simulator
#                                                unless a reader's DEVICE is given, then in
#                                                ~/.local/share/tagmill, kept between runs);
#                                                --smoke: headless, connects and disconnects; against
#                                                the simulator it writes 5 tags and checks none is void
#   ./tagmill.sh run --scan                      scan to encode, in the terminal: the simulator's operator
#                                                scans examples/scan/demo-scans.txt, tagwriter --scan writes
#   ./tagmill.sh test [--long]                   build and run the test suite; --long adds the long
#                                                runs (soak, crash test, several stations, browser)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build="${TAGMILL_BUILD_DIR:-$here/build}"

packages=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-tools-dev qt6-l10n-tools qt6-translations-l10n libgl-dev
          libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev fonts-noto-cjk xvfb xauth netbase libqt6sql6-sqlite
          libqt6sql6-psql postgresql-15 libpq-dev python3 qt6-multimedia-dev libqt6multimedia6)

install_deps() {
    local missing=() p
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    echo "Installing: ${missing[*]}"
    $sudo apt-get update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
}

# Sets KEY=VALUE in [SECTION] of an INI file, adding the key or the section when missing; the rest
# of the file stays as it is.
ini_set() {
    local file=$1 tmp
    tmp=$(mktemp)
    SECTION="[$2]" KEY="$3" VALUE="$4" awk '
        function put() { print ENVIRON["KEY"] "=" ENVIRON["VALUE"]; done = 1 }
        { line = $0; sub(/\r$/, "", line) }
        line ~ /^\[/ { if (inside && !done) put(); inside = (line == ENVIRON["SECTION"]); seen = seen || inside }
        inside && index(line, ENVIRON["KEY"]) == 1 && substr(line, length(ENVIRON["KEY"]) + 1) ~ /^[ \t]*=/ {
            if (!done) put()
            next
        }
        { print }
        END {
            if (!seen) { if (NR) print ""; print ENVIRON["SECTION"] }
            if (!done) put()
        }' "$file" >"$tmp"
    cat "$tmp" >"$file"
    rm -f "$tmp"
}

# build_all [TARGET]: everything, or only TARGET (the demo builds the programs, not the tests).
build_all() {
    cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$build" -j"$(nproc)" ${1:+--target "$1"}
}

cmd_test() {
    local long=0 jobs
    # The tests spend their time waiting on a simulated operator or reader, not computing (the suite takes
    # about 20 s of CPU): four side by side even on two cores, up to six.
    jobs=$(nproc)
    jobs=$(( jobs < 4 ? 4 : (jobs > 6 ? 6 : jobs) ))
    while [ $# -gt 0 ]; do
        case "$1" in
            --long) long=1 ;;
            *) echo "unknown option: $1" >&2; exit 2 ;;
        esac
        shift
    done
    # The dashboard's browser test, a long run, needs Chromium.
    [ "$long" -eq 0 ] || packages+=(chromium)
    install_deps
    build_all
    if [ "$long" -eq 1 ]; then
        ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 1200
    else
        ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 900 -LE long
        echo "The long runs (soak, crash test, several stations, the dashboard in a browser) were left out: ./tagmill.sh test --long runs them too."
    fi
}

# Scan to encode against the simulator: its operator scans each item on a scanner of its own (a pty) before laying
# the item's tag down, and tagwriter --scan reads the scanner and writes each product's next EPC.
run_scan_demo() {
    local scans="$here/examples/scan/demo-scans.txt" lines
    work=$(mktemp -d "${TMPDIR:-/tmp}/tagmill-scan.XXXXXX")
    sim_pid=""
    cleanup_scan() {
        [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
        rm -rf "$work"
    }
    trap cleanup_scan EXIT INT TERM
    "$build/simulator/readersim" --pty --link "$work/reader" --operator-mode 800 --operator-dwell 1500 \
        --scans "$scans" --scanner "$work/scanner" --refusal-pause 1000 --stats "$work/stats" >"$work/readersim.out" &
    sim_pid=$!
    for _ in $(seq 100); do [ -e "$work/scanner" ] && break; sleep 0.1; done
    [ -e "$work/scanner" ] || { echo "the simulator did not start" >&2; exit 1; }
    cat >"$work/config.ini" <<INI
[Ports]
COM1=$work/reader

[Write]
timeout=300

[Scan]
prefix_digits=7
first_serial=1
products=$here/examples/scan/products.csv
INI
    cd "$work"
    # Every scan of the file, then the end of the input: tagwriter writes the last scan's tags and ends.
    lines=$(grep -cv -e '^#' -e '^[[:space:]]*$' "$scans")
    echo "Simulated reader on $work/reader, its operator's scanner on $work/scanner: $lines scans."
    # Line by line as the scanner sends them (a pipe's buffer would hold the scans back until it filled).
    local scan
    for _ in $(seq "$lines"); do IFS= read -r scan && printf '%s\n' "$scan"; done <"$work/scanner" |
        "$build/tools/tagwriter" --scan --port COM1
    kill "$sim_pid" && wait "$sim_pid" 2>/dev/null || true
    sim_pid=""
    echo "The EPCs the simulator's tags hold (a blank tag left on the antenna not shown):"
    sed -n 's/^tag TID=[0-9A-F]* EPC=\([0-9A-F]*\) .*/  \1/p' "$work/stats" | grep -v '^  E2801160' || true
}

cmd_run() {
    local smoke=0 device="" scan=0
    while [ $# -gt 0 ]; do
        case "$1" in
            --smoke) smoke=1 ;;
            --scan) scan=1 ;;
            --port)
                [ $# -ge 2 ] || { echo "--port needs a DEVICE" >&2; exit 2; }
                device="$2"; shift ;;
            *) echo "unknown option: $1" >&2; exit 2 ;;
        esac
        shift
    done
    if [ "$scan" -eq 1 ] && { [ "$smoke" -eq 1 ] || [ -n "$device" ]; }; then
        echo "--scan runs against the simulator alone" >&2
        exit 2
    fi
    install_deps
    build_all programs
    if [ "$scan" -eq 1 ]; then
        run_scan_demo
        return
    fi

    sim_pid=""
    temporary=""
    cleanup() {
        [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
        [ -z "$temporary" ] || rm -rf "$temporary"
    }
    trap cleanup EXIT INT TERM

    if [ -z "$device" ]; then
        # The demo works in a folder of its own that goes at exit: the user's config.ini is never touched.
        work=$(mktemp -d "${TMPDIR:-/tmp}/tagmill-demo.XXXXXX")
        temporary="$work"
        device="$work/reader"
        # Operator mode: an operator who leaves each written tag on the antenna until its lamp is over
        # (read back, then four steps of 100 ms), takes it, and lays a fresh blank tag down a moment later.
        "$build/simulator/readersim" --pty --strict-speed --link "$device" --operator-mode 800 --operator-dwell 1500 \
            >"$work/readersim.out" &
        sim_pid=$!
        for _ in $(seq 100); do [ -e "$device" ] && break; sleep 0.1; done
        [ -e "$device" ] || { echo "the simulator did not start" >&2; exit 1; }
        echo "Simulated reader on $device (COM1)."
        cat >"$work/config.ini" <<INI
[Ports]
COM1=$device

[Write]
timeout=1200

[SendReader]
baudrate=auto
INI
    else
        # A real reader's station keeps its settings, journal and sequences between runs, in the
        # folder the menu entry starts it in too.
        case "$device" in
            /* | tcp://*) ;;
            *) device="$(realpath -s "$device")" ;;
        esac
        work="${XDG_DATA_HOME:-$HOME/.local/share}/tagmill"
        mkdir -p "$work"
        # A config.ini made new takes the fastest line the reader answers at.
        if [ ! -e "$work/config.ini" ]; then
            printf '[SendReader]\nbaudrate=auto\n' >"$work/config.ini"
        fi
        ini_set "$work/config.ini" Ports COM1 "$device"
        echo "Working folder: $work (config.ini, the journal tagmill.db); COM1 is $device."
    fi
    cd "$work"
    if [ "$smoke" -eq 1 ]; then
        # Against the demo's simulator it writes tags too: at least 5, none of them void.
        QT_QPA_PLATFORM=offscreen "$build/batchwriter/BatchWriter" --smoke-test ${temporary:+--smoke-write}
    else
        if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
            echo "No display: start it from a desktop session (or under xvfb-run to try it headless)." >&2
            exit 1
        fi
        echo "Click 连接 (connect), then 开始写标签 (start writing)."
        "$build/batchwriter/BatchWriter"
    fi
}

case "${1:-}" in
    run) shift; cmd_run "$@" ;;
    test) shift; cmd_test "$@" ;;
    *) sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
esac
