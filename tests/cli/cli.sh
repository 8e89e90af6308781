#!/usr/bin/env bash
# The classic command line: banner, usage, messages, report lines, names, exit statuses.
source "$(dirname "$0")/lib.sh" "$@"

scratch
run "no argument" 1 "$BANNER" "Usage: quorvel <file> [minsize]"$'\n' --
expect_files "no argument touches no file"

scratch
run "missing file" 1 "$BANNER" "Couldn't open file nope.dat !"$'\n' -- nope.dat
expect_files "missing file writes nothing"

# Two songs, one after the other: 000 and 001 in the order of their offsets.
scratch
{ head -c 100 /dev/zero; song 2; printf 'zz'; song 1; } >GAME.RES
song 2 >want0; song 1 >want1
lines=$(report 100 64; report 166 57)
run "two songs" 0 "$BANNER$lines"$'\n' "" -- GAME.RES
expect_files "two songs" GAME.RES GAME000.hmp GAME001.hmp want0 want1
expect_same "first song" GAME000.hmp want0
expect_same "second song" GAME001.hmp want1

# A minimum size: only with exactly two arguments; "abc" counts as 0, -1 as 4294967295.
scratch
{ song 1; song 3; } >GAME.RES
all=$(report 0 57; report 57 71)
run "minimum size 60" 0 "$BANNER$(report 57 71)"$'\n' "" -- GAME.RES 60
expect_files "minimum size 60" GAME.RES GAME001.hmp
rm -f GAME001.hmp
run "three arguments ignore the minimum size" 0 "$BANNER$all"$'\n' "" -- GAME.RES 500 more
run "a minimum size of abc is 0" 0 "$BANNER$all"$'\n' "" -- GAME.RES abc
run "a minimum size of -1 skips every song" 0 "$BANNER" "" -- GAME.RES -1
run "blanks and a sign before the minimum size" 0 "$BANNER$(report 57 71)"$'\n' "" -- GAME.RES " +71x"

# Names as typed: drive and folder characters included, at most five before the first '.'.
for case in 'C:\X.DAT|C:\X000.hmp' '..\MUSIC.RES|000.hmp' 'SONGS|SONGS000.hmp' \
            'SOUNDTRK.DAT|SOUND000.hmp'; do
    input=${case%|*} output=${case#*|}
    if [ "$WINDOWS" = 1 ] && [[ $input == *\\* ]]; then
        skip_case "name for $input" "a backslash separates folders on Windows (windows.sh has these names)"
        continue
    fi
    scratch
    song 1 >"$input"
    run "name for $input" 0 "$BANNER$(report 0 57)"$'\n' "" -- "$input"
    expect_files "name for $input" "$input" "$output"
done
scratch
mkdir sub
song 1 >sub/MUSIC.DAT
run "a path with a folder" 0 "$BANNER$(report 0 57)"$'\n' "" -- sub/MUSIC.DAT
[ -f sub/M000.hmp ] || fail_case "a path with a folder" "sub/M000.hmp missing: $(ls -R)"

# A full standard output is a failure, not a success.
scratch
song 1 >GAME.RES
for args in "GAME.RES" "--help" "--version"; do
    if [ "$WINDOWS" = 1 ]; then
        skip_case "stdout on a full disk: $args" "Windows has no full device, and wine reports writes to /dev/full as done"
        continue
    fi
    "$QUORVEL" $args >/dev/full 2>err
    status=$?
    [ "$status" = 1 ] || fail_case "stdout on a full disk: $args" "status $status"
    [ "$(cat err)" = "quorvel: standard output: write error: No space left on device" ] ||
        fail_case "stdout on a full disk: $args" "stderr: $(cat err)"
done

# An input over 4 GiB: a sparse file with a song past the 4 GiB mark.
scratch
truncate -s 5G BIG.IMG
song 2 | dd of=BIG.IMG bs=1 seek=4831838208 conv=notrunc status=none
song 2 >want
run "a song past 4 GiB" 0 "$BANNER$(report 4831838208 64)"$'\n' "" -- BIG.IMG
expect_same "a song past 4 GiB" BIG000.hmp want
rm -f BIG.IMG

finish
