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

finish
