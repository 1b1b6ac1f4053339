#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for SECONDS each against a copy of its
# seed corpus (the repository is not changed), one target a core at a time.
# Builds nothing.
#
#   tests/fuzz/run.sh SECONDS [BUILD_DIR]      (BUILD_DIR defaults to build-fuzz)
#
# Prints per target the executions and the result; exits non-zero when any
# target crashed, hung, leaked or ran out of memory. Findings are kept in a
# temporary folder whose path is printed. Extra libFuzzer flags: FUZZ_ARGS.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"

if [ $# -lt 1 ] || ! [[ "$1" =~ ^[0-9]+$ ]]; then
    echo "usage: $0 SECONDS [BUILD_DIR]" >&2
    exit 2
fi
seconds=$1
build="${2:-$root/build-fuzz}"
bindir="$build/tests/fuzz"
targets=$(find "$bindir" -maxdepth 1 -type f -name 'fuzz_*' -perm -u+x 2>/dev/null | sort)
if [ -z "$targets" ]; then
    echo "no fuzz targets in $bindir (configure with -DTAGMILL_FUZZ=ON and build fuzz_targets)" >&2
    exit 2
fi

# Temporary files (the targets write theirs there too) go to memory when it can
# be had: the settings target syncs a file to disk every run. An explicit TMPDIR
# is kept.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
    export TMPDIR=/dev/shm
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/tagmill-fuzz.XXXXXX")
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# The Qt targets need no display and read files as UTF-8.
export QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8

# One target a core, side by side: each still gets SECONDS of a core. FUZZ_JOBS overrides.
jobs="${FUZZ_JOBS:-$(nproc)}"

# run_one EXE: runs one target; its line of the table goes to its folder's "result", its exit code to "rc".
run_one() {
    local exe=$1 name corpus log rc execs result
    name=$(basename "$exe")
    corpus="$work/$name/corpus"
    mkdir -p "$corpus" "$work/$name/findings"
    [ -d "$here/corpus/$name" ] && cp -r "$here/corpus/$name/." "$corpus/"
    log="$work/$name/log"
    # shellcheck disable=SC2086
    "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$work/$name/findings/" ${FUZZ_ARGS:-} "$corpus" >"$log" 2>&1
    rc=$?
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    if [ $rc -eq 0 ]; then
        result=ok
    else
        if grep -q 'ERROR: libFuzzer: timeout' "$log"; then result="HANG"
        elif grep -q 'ERROR: LeakSanitizer' "$log"; then result="LEAK"
        elif grep -q 'out-of-memory' "$log"; then result="OUT OF MEMORY"
        else result="CRASH"; fi
        result="$result (exit $rc; $(ls "$work/$name/findings" | head -1))"
    fi
    printf '%-22s %12s  %s\n' "$name" "${execs:-?}" "$result" >"$work/$name/result"
    echo "$rc" >"$work/$name/rc"
}

# A stop from outside stops the targets too.
trap 'kill $(jobs -p) 2>/dev/null; exit 130' INT TERM
running=0
for exe in $targets; do
    if [ "$running" -ge "$jobs" ]; then
        wait -n
        running=$((running - 1))
    fi
    run_one "$exe" &
    running=$((running + 1))
done
wait

failed=0
printf '%-22s %12s  %s\n' target executions result
for exe in $targets; do
    name=$(basename "$exe")
    cat "$work/$name/result"
    if [ "$(cat "$work/$name/rc")" -ne 0 ]; then
        failed=1
        tail -n 40 "$work/$name/log" | sed 's/^/    /'
    fi
done

if [ $failed -ne 0 ]; then
    echo "findings and logs: $work"
    exit 1
fi
rm -rf "$work"
echo "all fuzz targets ran clean"
