# Sourced by .ci/run (and its test): finds the helper processes this run started that are still alive.
#
# Every process the run starts carries TAGMILL_CI_RUN=<its mark> in its environment. A PostgreSQL server
# writes its process title over its environment, so a test's server is known by its data folder instead:
# the tests make theirs in temporary folders, never under /var/lib/postgresql.

ci_run_mark="tagmill-ci-$$-$(date +%s%N)"
export TAGMILL_CI_RUN="$ci_run_mark"
ci_temp_dir="${TMPDIR:-/tmp}"

# ci_left_processes: "PID NAME" per line, for each readersim, postgres, tagwriter, chromium or wine process
# (a Windows program under wine included) of this run that is alive.
ci_left_processes() {
    local dir pid name state cwd
    for dir in /proc/[0-9]*; do
        pid=${dir#/proc/}
        # Builtins only until the name matches: the check runs over every process of the machine.
        read -r name <"$dir/comm" 2>/dev/null || continue
        [[ $name =~ ^(readersim|postgres|pg_ctl|tagwriter|chromium|chrome|wine.*|.*\.exe)$ ]] || continue
        read -r state <"$dir/stat" 2>/dev/null || continue
        state=${state##*) }
        [ "${state%% *}" != Z ] || continue # dead, waiting for its parent to collect it
        if [ "$name" = postgres ]; then
            cwd=$(readlink "$dir/cwd" 2>/dev/null) || continue
            [[ $cwd == "$ci_temp_dir"/* ]] || continue
        else
            tr '\0' '\n' <"$dir/environ" 2>/dev/null | grep -qxF "TAGMILL_CI_RUN=$ci_run_mark" || continue
        fi
        echo "$pid $name"
    done
}

# ci_no_process_left STAGE: fails, naming them, when processes of the run are still alive 5 s after STAGE
# (time for those just stopped to go).
ci_no_process_left() {
    local left end=$((SECONDS + 5))
    while :; do
        left=$(ci_left_processes)
        [ -n "$left" ] || return 0
        [ "$SECONDS" -lt "$end" ] || break
        sleep 0.2
    done
    echo "processes left running after \"$1\":" >&2
    echo "$left" >&2
    return 1
}
