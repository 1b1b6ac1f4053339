#!/usr/bin/env bash
# Builds the example against an installed ReaderLink, once with pkg-config and once with CMake's
# find_package, and reads a tag from the installed simulator with each; then reads it with the Python
# example through the installed module, over the simulator's pty and over TCP. Each run must print the
# simulator's EPC. Works from the source tree and from the installed copy (share/doc/tagmill/examples).
# Usage: build-and-run.sh PREFIX
set -euo pipefail
prefix=${1:?usage: build-and-run.sh PREFIX}
prefix=$(cd "$prefix" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
sims=()
trap 'for p in "${sims[@]}"; do kill "$p" 2>/dev/null; done; rm -rf "$work"' EXIT
# Stopped from outside too: the EXIT trap runs, so the simulators go with the script.
trap 'exit 130' INT TERM

epc=3012D89B7009DFC000002711
python=/usr/bin/python3
pythondir="$prefix/lib/python3/dist-packages"

# Waits until the simulator has printed its first line (the pty or the port) into FILE, at most 10 s.
first_line() {
    for _ in $(seq 200); do
        [ -s "$1" ] && head -1 "$1" | grep -q . && { head -1 "$1"; return 0; }
        sleep 0.05
    done
    echo "build-and-run.sh: the simulator did not start" >&2
    return 1
}
# Runs an example and checks it read the simulator's EPC.
reads_the_tag() {
    local out
    out=$("$@")
    echo "$out"
    grep -qx "EPC: $epc" <<<"$out" || { echo "build-and-run.sh: $* did not read EPC $epc" >&2; return 1; }
}

export PKG_CONFIG_PATH="$prefix/lib/pkgconfig:$prefix/lib/x86_64-linux-gnu/pkgconfig${PKG_CONFIG_PATH:+:$PKG_CONFIG_PATH}"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Werror -o "$work/read_tag" "$here/read_tag.c" $(pkg-config --cflags --libs readerlink)

"$prefix/bin/readersim" --pty --link "$work/reader" --tags 1 --epc "$epc" >"$work/pty.txt" &
sims+=($!)
first_line "$work/pty.txt" >/dev/null

libdir=$(cd "$(pkg-config --variable=libdir readerlink)" && pwd)
reads_the_tag env LD_LIBRARY_PATH="$libdir" "$work/read_tag" "$work/reader"

cmake -S "$here" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
reads_the_tag "$work/cmake-build/read_tag" "$work/reader"

# The installed module, and through it the library of the same installation: no loader path is set.
export PYTHONPATH="$pythondir" PYTHONDONTWRITEBYTECODE=1
unset LD_LIBRARY_PATH READERLINK_LIBRARY
where=$("$python" -c 'import readerlink as rl; rl.GetResultText(0); print(rl.__file__); print(rl.library_path())')
echo "$where"
[ "$(sed -n 1p <<<"$where")" = "$pythondir/readerlink/__init__.py" ] ||
    { echo "build-and-run.sh: python3 imported another readerlink" >&2; exit 1; }
case "$(sed -n 2p <<<"$where")" in
    "$libdir"/libReaderLink.so.*) ;;
    *) echo "build-and-run.sh: the module loaded a library not of $prefix" >&2; exit 1 ;;
esac
reads_the_tag "$python" "$here/read_tag.py" "$work/reader"

"$prefix/bin/readersim" --tcp 0 --tags 1 --epc "$epc" >"$work/tcp.txt" &
sims+=($!)
port=$(first_line "$work/tcp.txt")
reads_the_tag "$python" "$here/read_tag.py" --tcp "127.0.0.1:$port"
