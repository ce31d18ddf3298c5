#!/usr/bin/env bash
# The deployment wrapper share/deploy/kestle-line against a stand-in for kestle that ends each
# run with the next exit code of a list: what the loop and the one-shot form run after each
# code, in which order, and when they stop. Usage: kestle_line_test.sh <path of kestle-line>
set -u
wrapper=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# A system tree with the programs the wrapper runs after a code; each notes itself in the log.
mkdir -p "$work/kestle/bin" "$work/kestle/system"
log=$work/log
note() { printf '#!/bin/sh\necho %s >>"%s"\n' "$1" "$log"; }
note transport >"$work/kestle/bin/transport"
note door7 >"$work/kestle/bin/exit7"
note cron >"$work/kestle/bin/cron.bat"
note cron3 >"$work/kestle/bin/cron3.bat"
chmod 755 "$work/kestle/bin/transport" "$work/kestle/bin/exit7"

# Runs kestle-line with a static file and the codes the stand-in ends its runs with.
#   run_case NAME "static lines" "codes" "expected log" expected-status kestle-line-arguments...
run_case() {
    local name=$1 static=$2 codes=$3 expected=$4 want_status=$5
    shift 5
    : >"$log"
    printf '%s\n' "$static" >"$work/static"
    printf '%s\n' $codes >"$work/codes"
    cat >"$work/kestle-stub" <<STUB
#!/bin/sh
echo "run \$*" >>"$log"
code=\$(head -n 1 "$work/codes")
sed -i 1d "$work/codes"
[ -n "\$code" ] || { echo "ran out of codes" >>"$log"; exit 80; }
exit "\$code"
STUB
    chmod 755 "$work/kestle-stub"
    local status=0
    KESTLE="$work/static" KESTLE_PROGRAM="$work/kestle-stub" KESTLE_FAIL_WAIT=0 \
        timeout 20 sh "$wrapper" "$@" </dev/null >"$work/out" 2>&1 || status=$?
    local got
    got=$(tr '\n' ',' <"$log")
    if [ "$got" != "$expected" ] || [ "$status" != "$want_status" ]; then
        echo "FAIL $name: log [$got] status $status; wanted [$expected] status $want_status"
        sed 's/^/    /' "$work/out"
        failures=$((failures + 1))
    else
        echo "ok   $name"
    fi
}

codes_static="kestle: $work/kestle
exit: 0
queued: 10
quit: 80
cron: 20
fail: 100"

run_case "loop acts on every code and stops at quit" "$codes_static" "0 10 20 7 80" \
    "run ,run ,transport,run ,cron,run ,door7,run ," 0 loop
run_case "loop passes its arguments on" "$codes_static" "0 80" \
    "run term,run term," 0 loop term
run_case "fatal errors are retried, then the loop goes on" "$codes_static" "100 100 0 80" \
    "run ,run ,run ,run ," 0 loop
KESTLE_FAIL_LIMIT=3 run_case "three fatal errors in a row give up" "$codes_static" "100 100 100 0" \
    "run ,run ,run ," 1 loop
run_case "a code no keyword names and no door program: again" "$codes_static" "55 80" \
    "run ,run ," 0 loop
run_case "once: one run, the transport after queued, its code kept" "$codes_static" "10" \
    "run online 38400,transport," 10 once online 38400
run_case "once: a normal call is all" "$codes_static" "0" "run online 38400," 0 once online 38400
run_case "once: fail is passed on" "$codes_static" "100" "run online 38400," 100 once online 38400
# Keywords in another case, with blanks before the colon, and given twice (the later counts);
# queued left negative takes the exit code: a normal end runs no transport.
run_case "the static file is read as Kestle reads it" "kestle: $work/kestle
QUIT : 81
quit: 90
Exit: 3
# quit: 3" "3 90" "run ,run ," 0 loop
run_case "defaults: quit 80, cron 20" "kestle: $work/kestle" "20 80" "run ,cron,run ," 0 loop
# A line with a schedule of its own has a batch file of its own.
touch "$work/kestle/system/schedule.3"
run_case "a line's own cron batch file" "$codes_static
device: 3" "20 80" "run ,cron3,run ," 0 loop
run_case "the common batch file when the channel has no schedule" "$codes_static
channel: telnet" "20 80" "run ,cron,run ," 0 loop
# With nodes set, the number names the line's files and the channel does not.
run_case "the number's batch file when nodes is set, whatever the channel" "$codes_static
channel: telnet
nodes: 4
device: 3" "20 80" "run ,cron3,run ," 0 loop

if [ "$failures" -ne 0 ]; then
    echo "$failures case(s) failed"
    exit 1
fi
