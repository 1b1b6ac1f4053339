#!/usr/bin/env bash
# The CI's check for processes a stage left running (.ci/processes.sh), against real simulators:
#   tests/ci/tst_processes.sh READERSIM [TST_JOURNALPG [PROGRAM_TEST]]
set -uo pipefail
readersim=$1
journalpg=${2:-}
programtest=${3:-}
root="$(cd "$(dirname "$0")/../.." && pwd)"
# shellcheck source=../../.ci/processes.sh
source "$root/.ci/processes.sh"
failed=0
pids=()
stop_all() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done; pids=(); }
trap stop_all EXIT
expect() {  # expect NAME CONDITION...
    local name=$1
    shift
    if "$@"; then echo "ok   $name"; else echo "FAIL $name"; failed=1; fi
}
left_names() { ci_left_processes | awk '{ print $2 }' | sort | tr '\n' ' '; }

expect "nothing left at the start" [ -z "$(ci_left_processes)" ]

# A simulator of this run, one detached into a session of its own, and one from outside the run.
"$readersim" --tcp 0 >/dev/null &
pids+=($!)
setsid "$readersim" --tcp 0 >/dev/null &
pids+=($!)
env -u TAGMILL_CI_RUN "$readersim" --tcp 0 >/dev/null &
outsider=$!
for _ in $(seq 50); do [ "$(left_names)" = "readersim readersim " ] && break; sleep 0.1; done
expect "the run's two simulators are found, the outsider is not" [ "$(left_names)" = "readersim readersim " ]
report=$(ci_no_process_left "a stage" 2>&1)
status=$?
expect "the check fails" [ "$status" -ne 0 ]
expect "and names the stage and a pid: $(echo "$report" | head -2 | tr '\n' '|')" \
    grep -q "after \"a stage\"" <<<"$report"
expect "the detached simulator among them" grep -q "^${pids[1]} readersim$" <<<"$report"

# Stopped just before the check: the check waits for them to go.
for p in "${pids[@]}"; do kill "$p"; done
ci_no_process_left "a stage" 2>/dev/null
expect "stopped simulators pass the check" [ $? -eq 0 ]
pids=()
kill "$outsider"
wait "$outsider" 2>/dev/null

# A test that starts a PostgreSQL server and crashes: its server goes with it.
if [ -n "$journalpg" ]; then
    QT_QPA_PLATFORM=offscreen TAGMILL_TEST_CRASH_AFTER_START=1 "$journalpg" writesByHand >/dev/null 2>&1
    expect "the crashing test failed" [ $? -ne 0 ]
    ci_no_process_left "a crashed test" 2>/dev/null
    expect "and left no server running" [ $? -eq 0 ]
    ci_left_processes | awk '$2 == "postgres" { print $1 }' | xargs -r kill 2>/dev/null
fi

# A test that starts the simulator as a program and crashes: the simulator goes with it.
if [ -n "$programtest" ]; then
    TAGMILL_TEST_CRASH_AFTER_START=1 "$programtest" \
        --gtest_filter=Program.PtyPrintsItsPathAnswersAndStopsOnSigterm >/dev/null 2>&1
    expect "the crashing simulator test failed" [ $? -ne 0 ]
    ci_no_process_left "a crashed simulator test" 2>/dev/null
    expect "and left no simulator running" [ $? -eq 0 ]
    ci_left_processes | awk '$2 == "readersim" { print $1 }' | xargs -r kill 2>/dev/null
fi

echo "done"
exit "$failed"
