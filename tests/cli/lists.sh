#!/usr/bin/env bash
# Lists of inputs (--files-from): a name that gives no input is accounted for as a walk accounts
# for it, with a line and a record.
source "$(dirname "$0")/lib.sh" "$@"

if [ "$WINDOWS" = 1 ]; then
    skip_case "FIFOs and hard links in a list" "Windows has no FIFOs"
else
    # A FIFO named in a list is skipped as one met in a walk: its writer may never come. A hard
    # link to an input given before, and a folder reached again, are noted too.
    scratch
    song 1 >A.RES
    ln A.RES B.RES
    mkfifo F
    mkdir D
    song 2 >D/C.RES
    printf 'A.RES\nB.RES\nF\nD\n./D\n' >list
    run "a FIFO, a hard link and a folder again in a list" 0 \
        "$BANNER""A.RES: $(report 0 57)"$'\n'"D/C.RES: $(report 0 64)"$'\n' \
        "quorvel: B.RES: skipped: the same file as an input before
quorvel: F: skipped: a FIFO or socket is never read
quorvel: ./D: skipped: the same folder as one walked before
quorvel: 2 songs found (listed, nothing written) from 2 inputs; 0 signatures gave no song"$'\n' \
        -- -r -l --files-from list
    timeout 60 "$QUORVEL" -q -r -l --json --files-from list >out 2>err
    status=$?
    [ "$status" = 0 ] || fail_case "the list's records" "status $status" "$(cat err)"
    records=$(grep '"type":"input"' out | sed 's/"songs".*//')
    want='{"type":"input","input":"A.RES","status":"scanned","reason":null,
{"type":"input","input":"B.RES","status":"skipped","reason":"the same file as an input before",
{"type":"input","input":"F","status":"skipped","reason":"a FIFO or socket is never read",
{"type":"input","input":"D/C.RES","status":"scanned","reason":null,
{"type":"input","input":"./D","status":"skipped","reason":"the same folder as one walked before",'
    [ "$records" = "$want" ] || fail_case "the list's records" "$records" "wanted:" "$want"
    # A FIFO operand is still read: the user named it on the command line.
    scratch
    mkfifo F
    song 1 >A.RES
    { cat A.RES >F & } 2>/dev/null
    run "a FIFO operand is read" 0 "$BANNER""F: $(report 0 57)"$'\n' \
        "quorvel: 1 song found (listed, nothing written) from 1 input; 0 signatures gave no song"$'\n' \
        -- -r -l F
    wait
fi

# A listing run scans each name of a list as it comes: the first input's line is out before the
# list ends. (Each wait is bounded, never timed: the run is told the second name only once the
# first line is there.)
if [ "$WINDOWS" = 1 ]; then
    skip_case "a slow list" "Windows has no FIFOs"
else
    scratch
    song 1 >A.RES
    song 2 >B.RES
    mkfifo L
    timeout 60 "$QUORVEL" -l --files-from L >out 2>err &
    pid=$!
    exec 3>L
    echo A.RES >&3
    for _ in $(seq 600); do
        grep -q '^A.RES: ' out && break
        sleep 0.1
    done
    grep -q '^A.RES: ' out || fail_case "a slow list: the first line before the list ends" "$(cat out)"
    echo B.RES >&3
    exec 3>&-
    wait "$pid"
    status=$?
    [ "$status" = 0 ] || fail_case "a slow list" "status $status" "$(cat err)"
    want="$BANNER""A.RES: $(report 0 57)"$'\n'"B.RES: $(report 0 64)"$'\n'
    [ "$(cat out; echo x)" = "${want}x" ] || fail_case "a slow list: every line" "$(cat out)"
fi

# A long list runs in bounded memory: a million and a half names of one file, each passed over
# after the first, fit well under a limit that holding every name would pass. (One malloc arena:
# under ulimit -v glibc cannot reserve one per thread, and falls back to a system call per
# allocation.)
scratch
song 1 >A.RES
if [ "$WINDOWS" = 1 ]; then
    skip_case "a long list in bounded memory" "ulimit -v does not reach a program under wine"
elif ! (ulimit -v 150000 && printf 'A.RES\n' | MALLOC_ARENA_MAX=1 "$QUORVEL" -q -l --files-from - >/dev/null 2>err); then
    skip_case "a long list in bounded memory" "the tool does not start under ulimit -v here: $(tail -n 1 err)"
else
    # (Each repeat's note goes to standard error, not kept.)
    yes A.RES | head -n 1500000 |
        (ulimit -v 150000 && MALLOC_ARENA_MAX=1 timeout 60 "$QUORVEL" -l --files-from - >out 2>/dev/null)
    status=$?
    [ "$status" = 0 ] || fail_case "a long list in bounded memory" "status $status"
    [ "$(grep -c 'Found hmp-song' out)" = 1 ] || fail_case "a long list: its one song" "$(cat out)"
    # A run that writes, too: its first names are gathered, and the rest stream.
    for jobs in 1 8; do
        rm -rf out
        seq 1500000 | sed 's/^/nofile/' |
            (ulimit -v 150000 && MALLOC_ARENA_MAX=1 timeout 60 "$QUORVEL" -q -j$jobs -o out \
                --files-from <(echo A.RES; cat) 2>/dev/null)
        status=$?
        [ "$status" = 1 ] || fail_case "a long list written in bounded memory, -j$jobs" "status $status"
        cmp -s out/A.RES/A.hmp A.RES ||
            fail_case "a long list written in bounded memory, -j$jobs: its song" "$(find out)"
    done
fi

# A run that writes over a long list gathers its first names, checks their places together,
# and writes; past them each name is scanned as it comes: the first songs are written before
# the list ends, and each place is checked as its input comes. (Waits bounded, never timed.)
if [ "$WINDOWS" = 1 ]; then
    skip_case "a long slow list written" "Windows has no FIFOs"
else
    scratch
    mkdir run
    song 3 >D.RES
    cd run || exit 1
    song 1 >A.RES
    song 2 >B.RES
    song 4 >D.RES
    mkfifo L
    timeout 60 "$QUORVEL" -j8 -o out --files-from L >stdout 2>stderr &
    pid=$!
    exec 3>L
    { echo A.RES; yes A.RES | head -n 4200; } >&3
    for _ in $(seq 600); do
        [ -e out/A.RES/A.hmp ] && break
        sleep 0.1
    done
    [ -e out/A.RES/A.hmp ] || fail_case "a long slow list: songs written before it ends" "$(find out)"
    # Past the names gathered: a song of this run named as an input is never read, nor
    # replaced; an input whose songs would go where another's go is not scanned.
    printf '%s\n' out/A.RES/A.hmp B.RES D.RES ../D.RES >&3
    exec 3>&-
    wait "$pid"
    status=$?
    [ "$status" = 1 ] || fail_case "a long slow list" "status $status" "$(tail -n 3 stderr)"
    grep -v 'the same file as an input before\|songs written to' stderr >err
    want="quorvel: out/A.RES/A.hmp: skipped: it lies inside the output folder, which is never scanned
quorvel: ../D.RES: not scanned: its songs would go into out/D.RES, where D.RES puts its songs"
    [ "$(cat err)" = "$want" ] || fail_case "a long slow list: its lines" "$(cat err)"
    expect_same "a long slow list: the song named as an input is intact" out/A.RES/A.hmp A.RES
    expect_same "a long slow list: the next input's song" out/B.RES/B.hmp B.RES
    expect_same "a long slow list: the place's first input's song" out/D.RES/D.hmp D.RES
fi

finish
