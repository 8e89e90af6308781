#!/usr/bin/env bash
# --midi: a Standard MIDI File beside each song written; a song that cannot be converted keeps
# its .hmp alone, with a line saying why, and the run goes on.
source "$(dirname "$0")/lib.sh" "$@"

scratch
"$MAKE_DEMO" DEMO.RES || fail_case "the demo generator ran"
lines="$(report 1035 1964; report 5055 2814; report 10909 2512; report 14965 1271)"$'\n'
run "--midi on the demo archive" 0 "$BANNER$lines" "" -- --midi DEMO.RES
expect_files "--midi on the demo archive" DEMO.RES DEMO000.hmp DEMO000.mid DEMO001.hmp \
    DEMO001.mid DEMO002.hmp DEMO002.mid DEMO003.hmp DEMO003.mid
for file in DEMO00?.mid; do
    [ "$(head -c 4 "$file")" = "MThd" ] || fail_case "$file is a Standard MIDI File"
done

scratch
"$MAKE_DEMO" DEMO.RES
run "-m -l writes nothing" 0 "$BANNER$lines" "" -- -m -l DEMO.RES
expect_files "-m -l writes nothing" DEMO.RES
mkdir out
run "-m with -o and -w" 0 "$BANNER$(report 1035 1972; report 5055 2854; report 10909 2520; report 14965 1280)"$'\n' "" -- -w -m -o out DEMO.RES
[ "$(ls out | wc -l)" = 8 ] || fail_case "-m with -o and -w" "$(ls out)"

# -v tells what each song holds, from its header and its decoded events.
scratch
"$MAKE_DEMO" DEMO.RES
"$QUORVEL" -v -l DEMO.RES 2>/dev/null | tr -d '\r' >verbose.out  # CRLF on Windows
grep -qx "  8 tracks, old header, 120 ticks per second, plays 17.9 s" verbose.out ||
    fail_case "-v gives tracks, header, tick rate and duration" "$(cat verbose.out)"

# A song that is no valid HMP beyond what the scan reads: kept, not converted.
scratch
{ song 1; song 2; } >X.RES
run "a song that cannot be converted" 0 "$BANNER$(report 0 57; report 57 64)"$'\n' \
    "quorvel: X000.hmp: not converted to MIDI: header runs past the end of the song"$'\n'"quorvel: X001.hmp: not converted to MIDI: the header's track count reads 2424307714 as 32 bits but 2 as 16 bits"$'\n' -- -m X.RES
expect_files "a song that cannot be converted" X.RES X000.hmp X001.hmp

# A song holding a pitch bend whose high byte is 0x80 or more: converted, with a note.
scratch
{
    printf 'HMIMIDIP'
    head -c 24 /dev/zero
    printf '\x1c\x03\x00\x00'
    head -c 12 /dev/zero
    printf '\x01\x00\x00\x00\x78\x00\x00\x00\x78\x00\x00\x00\x01\x00\x00\x00'
    head -c 712 /dev/zero
    printf '\x00\x00\x00\x00\x14\x00\x00\x00\x00\x00\x00\x00\x80\xe0\x00\xa1\x80\xff\x2f\x00'
} >B.RES
run "a song that is converted with a change" 0 "$BANNER$(report 0 796)"$'\n' \
    "quorvel: B.hmp: converted to MIDI with changes: bends beyond the bend range set to the highest bend: 1, the first in track 0 at byte 789 of the song"$'\n' -- -m B.RES
expect_files "a song that is converted with a change" B.RES B.hmp B.mid

finish
