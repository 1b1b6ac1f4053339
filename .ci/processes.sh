# Sourced by .ci/run (and its test): finds the helper processes this run started that are still alive.
#
# Every process the run starts carries TAGMILL_CI_RUN=<its mark> in its environment. A PostgreSQL server's
# processes other than the first write their titles over theirs; they are known by their parent, which keeps it.
ci_run_mark="tagmill-ci-$$-$(date +%s%N)"
export TAGMILL_CI_RUN="$ci_run_mark"

# ci_marked PID: true when the process carries this run's mark.
ci_marked() {
    { tr '\0' '\n' <"/proc/$1/environ"; } 2>/dev/null | grep -qxF "TAGMILL_CI_RUN=$ci_run_mark"
}

# ci_left_processes: "PID NAME" per line, for each readersim, postgres, tagwriter, chromium or wine process
# (a Windows program under wine included) of this run that is alive.
ci_left_processes() {
    local dir pid name stat parent
    for dir in /proc/[0-9]*; do
        pid=${dir#/proc/}
        # Builtins only until the name matches: the check runs over every process of the machine.
        read -r name 2>/dev/null <"$dir/comm" || continue
        [[ $name =~ ^(readersim|postgres|pg_ctl|tagwriter|chromium|chrome|wine.*|.*\.exe)$ ]] || continue
        read -r stat 2>/dev/null <"$dir/stat" || continue
        stat=${stat##*) } # state, parent, ...
        [ "${stat%% *}" != Z ] || continue # dead, waiting for its parent to collect it
        parent=${stat#* }
        parent=${parent%% *}
        ci_marked "$pid" || { [ "$name" = postgres ] && ci_marked "$parent"; } || continue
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
