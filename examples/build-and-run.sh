#!/usr/bin/env bash
# Builds the example against an installed ReaderLink, once with pkg-config and once
# with CMake's find_package, and reads a tag from the installed simulator with each.
# Usage: build-and-run.sh PREFIX
set -euo pipefail
prefix=${1:?usage: build-and-run.sh PREFIX}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
sim_pid=""
trap '[ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null; rm -rf "$work"' EXIT
# Stopped from outside too: the EXIT trap runs, so the simulators go with the script.
trap 'exit 130' INT TERM

export PKG_CONFIG_PATH="$prefix/lib/pkgconfig:$prefix/lib/x86_64-linux-gnu/pkgconfig${PKG_CONFIG_PATH:+:$PKG_CONFIG_PATH}"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -o "$work/read_tag" "$here/read_tag.c" $(pkg-config --cflags --libs readerlink)

"$prefix/bin/readersim" --pty --link "$work/reader" --tags 1 >/dev/null &
sim_pid=$!
for _ in $(seq 100); do [ -e "$work/reader" ] && break; sleep 0.1; done

libdir=$(pkg-config --variable=libdir readerlink)
LD_LIBRARY_PATH="$libdir" "$work/read_tag" "$work/reader"

cmake -S "$here" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
"$work/cmake-build/read_tag" "$work/reader"
