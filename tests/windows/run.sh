#!/usr/bin/env bash
# ReaderLink.dll under Wine: cross-builds the 32- and 64-bit DLLs with mingw-w64,
# checks the 32-bit export table with objdump (this kernel runs no 32-bit
# programs), and runs the 64-bit test program and readerlink.exe under Wine
# against the simulator of a Linux build, over TCP and over COM1 mapped to the
# simulator's pseudo-terminal.
#
#   tests/windows/run.sh [LINUX_BUILD_DIR]     (default build; its readersim is used)
#
# Needs wine, wine64 and g++-mingw-w64 (Debian packages). Builds into
# build-win64 and build-win32 beside the Linux build. Prints one line per check
# and closes with "N passed, N failed"; exits non-zero when a check failed.
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
linux="$(cd "${1:-$root/build}" && pwd)"
readersim="$linux/simulator/readersim"
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine="$(command -v wine64 || command -v wine)"
wineserver="$(dirname "$wine")/wineserver"
[ -x "$wineserver" ] || wineserver=wineserver
passed=0
failed=0

check() {  # check NAME COMMAND...: one counted check
    local name=$1
    shift
    if "$@"; then
        passed=$((passed + 1))
        echo "ok   $name"
    else
        failed=$((failed + 1))
        echo "FAIL $name"
    fi
}

[ -x "$readersim" ] || { echo "no simulator at $readersim (build the readersim target)" >&2; exit 2; }

echo "--- building ReaderLink.dll (x86-64 and i686) ---"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
for arch in x86_64 i686; do
    dir="$root/build-win-$arch"
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-$arch.cmake" \
        -DTAGMILL_BUILD_GUI=OFF -DTAGMILL_BUILD_TESTS=ON "${launcher[@]}" >/dev/null || exit 2
done
cmake --build "$root/build-win-x86_64" -j"$(nproc)" --target ReaderLink readerlink_wintest readerlink_cli >/dev/null || exit 2
# The 32-bit build: the DLL and readerlink.exe, which links through the import library.
cmake --build "$root/build-win-i686" -j"$(nproc)" --target ReaderLink readerlink_cli >/dev/null || exit 2
win64="$root/build-win-x86_64"
win32="$root/build-win-i686"

echo "--- the 32-bit DLL's export table (objdump -p) ---"
table=$(i686-w64-mingw32-objdump -p "$win32/readerlink/ReaderLink.dll" |
    sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^\s*\[ *\([0-9]*\)\] \(.*\)$/\1 \2/p')
# Ordinal = table index + the export base (1).
exports=$(echo "$table" | awk 'NF == 2 { print $1 + 1, $2 }' | sort -n)
check "38 exports" [ "$(echo "$exports" | wc -l)" -eq 38 ]
# The reader functions keep 1 to 37; a later export takes the next ordinal.
first37=$(echo "$exports" | awk '$1 <= 37')
check "ordinals 1 to 37 in the alphabetical order of the names without a leading underscore" \
    [ "$(echo "$exports" | awk '{ print $1 }' | tr '\n' ' ')" = "$(seq 1 38 | tr '\n' ' ')" -a \
      "$(echo "$first37" | awk '{ n = $2; sub(/^_/, "", n); print n }' | tr '\n' ' ')" = \
      "$(echo "$first37" | awk '{ n = $2; sub(/^_/, "", n); print n }' | LC_ALL=C sort | tr '\n' ' ')" -a \
      "$(echo "$first37" | wc -l)" -eq 37 ]
check "GetResultText at 38" [ "$(echo "$exports" | awk '$1 == 38 { print $2 }')" = GetResultText ]
check "decorated: _Gen2FastWrite@24 at 5, _NXP_Change_EAS@16 at 28, _NXP_EAS_Alarm@12 at 29" \
    [ "$(echo "$exports" | grep -cx -e '5 _Gen2FastWrite@24' -e '28 _NXP_Change_EAS@16' -e '29 _NXP_EAS_Alarm@12')" -eq 3 ]
check "every other name undecorated" \
    [ "$(echo "$exports" | grep -c '@')" -eq 3 -a "$(echo "$exports" | awk '$2 ~ /^_/' | wc -l)" -eq 3 ]
check "the same table in the 64-bit DLL" [ "$exports" = "$(x86_64-w64-mingw32-objdump -p \
    "$win64/readerlink/ReaderLink.dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
    sed -n 's/^\s*\[ *\([0-9]*\)\] \(.*\)$/\1 \2/p' | awk 'NF == 2 { print $1 + 1, $2 }' | sort -n)" ]
check "32-bit readerlink.exe imports stdcall names from ReaderLink.dll" \
    bash -c "i686-w64-mingw32-objdump -p '$win32/tools/readerlink.exe' | grep -q '_Gen2FastWrite@24'"

echo "--- Wine prefix ---"
export WINEPREFIX
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/tagmill-wine.XXXXXX")
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPATH="$win64/readerlink"
sim=""
cleanup() {
    [ -z "$sim" ] || { kill "$sim" 2>/dev/null; wait "$sim" 2>/dev/null; }
    "$wineserver" -k 2>/dev/null
    rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
"$wine" wineboot -i >/dev/null 2>&1

# Starts the simulator with ARGS, stopping the one before; sets sim_at to its first line (pty path or
# port). Not to be called in a $(...): the subshell would keep the simulator's pid, and nothing would stop it.
sim_at=""
start_sim() {
    local out
    stop_sim
    out=$(mktemp)
    "$readersim" "$@" >"$out" 2>/dev/null &
    sim=$!
    for _ in $(seq 100); do
        [ -s "$out" ] && break
        sleep 0.05
    done
    sim_at=$(head -1 "$out")
    rm -f "$out"
}
stop_sim() {
    [ -n "$sim" ] || return 0
    kill "$sim" 2>/dev/null
    wait "$sim" 2>/dev/null
    sim=""
}
# Runs a Windows test program; its own lines are shown, its count added.
run_wintest() {
    local log
    log=$(mktemp)
    "$wine" "$win64/tests/windows/readerlink_wintest.exe" "$@" | tr -d '\r' | tee "$log"
    local p f
    p=$(sed -n 's/^checks \([0-9]*\) ok, \([0-9]*\) failed$/\1/p' "$log")
    f=$(sed -n 's/^checks \([0-9]*\) ok, \([0-9]*\) failed$/\2/p' "$log")
    if [ -z "$p" ]; then
        failed=$((failed + 1))
        echo "FAIL readerlink_wintest $* did not finish"
    else
        passed=$((passed + p))
        failed=$((failed + f))
    fi
    rm -f "$log"
}
# COM1 is the simulator's pseudo-terminal: Wine's port mapping and the device link.
map_com1() {
    "$wine" reg add 'HKLM\Software\Wine\Ports' /v COM1 /d "$1" /f >/dev/null 2>&1
    ln -sfn "$1" "$WINEPREFIX/dosdevices/com1"
}
readerlink_exe() {
    "$wine" "$win64/tools/readerlink.exe" "$@" 2>&1 | tr -d '\r'
}

echo "--- exports by name and ordinal (64-bit, Wine) ---"
run_wintest exports

echo "--- the command table over TCP ---"
start_sim --tcp 0 --tags 1 --iso-tags 1
run_wintest commands tcp "$sim_at"
stop_sim

echo "--- the command table over COM1 ---"
start_sim --pty --tags 1 --iso-tags 1
map_com1 "$sim_at"
run_wintest commands com COM1
stop_sim

echo "--- readerlink.exe reads a tag ---"
epc=3012D89B7009DFC000002711
start_sim --tcp 0 --tags 1 --epc "$epc"
out=$(readerlink_exe --tcp "127.0.0.1:$sim_at" gen2-read 1 2 6)
check "over TCP: $out" [ "$out" = "data: $epc" ]
stop_sim
start_sim --pty --tags 1 --epc "$epc"
map_com1 "$sim_at"
out=$(readerlink_exe --port COM1 gen2-read 1 2 6)
check "over COM1: $out" [ "$out" = "data: $epc" ]
stop_sim

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
