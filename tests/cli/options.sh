#!/usr/bin/env bash
# Options: help, version, listing, output folder, option errors, the progress line.
source "$(dirname "$0")/lib.sh" "$@"

USAGE="Usage: quorvel <file> [minsize]"$'\n'
OPTION_USAGE="Usage: quorvel [options] <file> [minsize]"$'\n'

scratch
help=$("$QUORVEL" --help; echo x)
[ "$WINDOWS" = 1 ] && help=${help//$'\r'/}
case "$help" in
    "$BANNER"'Usage: quorvel [options] <file> [minsize]'*) ;;
    *) fail_case "--help starts with the banner and the usage line" "$help" ;;
esac
for option in -l --list -o --output-dir -w --whole -m --midi -j --jobs -h --help -V --version; do
    grep -q -- " $option" <<<"$help" || fail_case "--help names $option"
done
run "-h is --help" 0 "${help%x}" "" -- -h
VERSION="Quorvel version 1.0"$'\n'"Licence: MIT (free to use, copy, change and share; no warranty); see the LICENSE file"$'\n'
run "--version" 0 "$VERSION" "" -- --version
run "-V" 0 "$VERSION" "" -- -V
run "--version wins over what follows" 0 "$VERSION" "" -- -V nope.dat
expect_files "help and version write nothing"

# Option errors name the option and show the usage line.
for case in "-x|unknown option '-x'" "--bogus|unknown option '--bogus'" "-lx|unknown option '-x'" \
            "-o|option '-o' needs a folder name" "--output-dir|option '--output-dir' needs a folder name"; do
    option=${case%%|*} message=${case#*|}
    run "option error $option" 1 "$BANNER" "quorvel: $message"$'\n'"$USAGE" -- $option
done
run "an empty folder name" 1 "$BANNER" "quorvel: option '-o' needs a folder name"$'\n'"$USAGE" -- -o "" x
# -j takes a plain decimal number from 1 to 1024.
run "-j without a value" 1 "$BANNER" "quorvel: option '-j' needs a number"$'\n'"$USAGE" -- -j
run "--jobs without a value" 1 "$BANNER" "quorvel: option '--jobs' needs a number"$'\n'"$USAGE" -- --jobs
# An empty value is a missing one, told like the empty folder name above.
run "-j ''" 1 "$BANNER" "quorvel: option '-j' needs a number"$'\n'"$USAGE" -- -j "" x
for value in 0 x 1x +2 -1 " 2" 1025 99999999999999999999; do
    run "-j '$value'" 1 "" "quorvel: option '-j' needs a number from 1 to 1024, not '$value'"$'\n'"$OPTION_USAGE""Try 'quorvel --help' for more information."$'\n' -- -j "$value" x
done

# Listing reports the same lines and writes nothing, not even the output folder.
scratch
{ song 1; song 2; song 0; printf '\xff\x2f\x00'; song 1; } >GAME.RES
lines="$(report 0 57; report 57 64; report 174 57)"$'\n'
run "plain run" 0 "$BANNER$lines" "" -- GAME.RES
expect_files "plain run" GAME.RES GAME000.hmp GAME001.hmp GAME003.hmp
scratch
{ song 1; song 2; song 0; printf '\xff\x2f\x00'; song 1; } >GAME.RES
# The option form says what a signature lost (not a song below the minimum size: the user's
# own choice); the classic form above does not.
lost="quorvel: GAME.RES: no song at position 121: its header announces 0 tracks (at least 1 needed)"$'\n'
run "--list" 0 "$BANNER$lines" "$lost" -- --list GAME.RES
run "-l with a minimum size" 0 "$BANNER$(report 57 64)"$'\n' "$lost" -- -l GAME.RES 60
run "-lo combined" 0 "$BANNER$lines" "$lost" -- -lo out GAME.RES
run "-q says nothing of them" 0 "" "" -- -q -l GAME.RES
expect_files "listing writes nothing" GAME.RES

# The output folder: created (with its parents), names from the file name without its folders.
scratch
mkdir -p games/x
{ song 1; song 2; } >games/x/MUSIC.DAT
run "--output-dir" 0 "$BANNER$(report 0 57; report 57 64)"$'\n' "" -- --output-dir out/songs games/x/MUSIC.DAT
expect_files "--output-dir" games out
[ "$(ls out/songs | tr '\n' ' ')" = "MUSIC000.hmp MUSIC001.hmp " ] || fail_case "--output-dir names" "$(ls out/songs)"
run "-o= form and an existing folder" 0 "$BANNER$(report 0 57; report 57 64)"$'\n' "" -- --output-dir=out games/x/MUSIC.DAT
[ -f out/MUSIC001.hmp ] || fail_case "--output-dir=out" "$(ls out)"
touch plainfile
run "output folder is a file" 1 "$BANNER" "quorvel: plainfile: cannot create the output folder: Not a directory"$'\n' -- -o plainfile games/x/MUSIC.DAT

# A large input is scanned on many threads with the same report lines and the same files as on
# one: songs far apart, a skipped count of 0, and a song cut off by the end of the input.
scratch
mkdir one many
{ song 1; song 2; } >LARGE.IMG
truncate -s 40M LARGE.IMG
{ song 0; printf '\xff\x2f\x00'; song 3; } >>LARGE.IMG
truncate -s 80M LARGE.IMG
song 2 1 >>LARGE.IMG
lines="$(report 0 57; report 57 64; report 41943093 71)"$'\n'
lost="quorvel: LARGE.IMG: no song at position 41943040: its header announces 0 tracks (at least 1 needed)
quorvel: LARGE.IMG: no song at position 83886080: the input ends after 1 of its 2 end-of-track markers"$'\n'
run "a large input on one thread" 0 "$BANNER$lines" "$lost" -- -j1 -o one LARGE.IMG
for jobs in 2 3 16; do
    rm -f many/*
    run "a large input on $jobs threads" 0 "$BANNER$lines" "$lost" -- --jobs=$jobs -o many LARGE.IMG
    diff -r one many >/dev/null || fail_case "a large input on $jobs threads: the same files"
done
run "a large input on the default threads" 0 "$BANNER$lines" "$lost" -- -l LARGE.IMG
rm -f LARGE.IMG

# `--` ends the options: a file named -l.
scratch
song 1 >-l
run "-- before a file named -l" 0 "$BANNER$(report 0 57)"$'\n' "" -- -- -l
expect_files "-- before a file named -l" -l -l000.hmp
# After the file, an argument is the minimum size, never an option: -1 skips every song.
run "an option-like minimum size" 0 "$BANNER" "" -- -- -l -1

# Progress: on a terminal for inputs over 64 MiB, redrawn in place, cleared at the end; never
# when standard error is not a terminal.
scratch
song 1 >BIG.IMG
truncate -s 3G BIG.IMG
song 1 >>BIG.IMG
truncate -s 3584M BIG.IMG
if [ "$WINDOWS" = 1 ]; then
    # Wine draws its own console on the pseudo-terminal: it adds cursor sequences (removed here)
    # and redraws some text its own way, so the line and its clearing at the end are checked.
    script -qec "'$QUORVEL' -l BIG.IMG" /dev/null </dev/null | sed 's/\x1b\[?25[lh]//g' >tty.out
    shown=$(tr '\r\033' '|~' <tty.out | tail -c 300)
    grep -q '% scanned (.* of 3.5 GiB), .*/s, 1 song found'$'\033''\[K' tty.out ||
        fail_case "progress line on a Windows console" "$shown"
    output=$(<tty.out)
    [[ ${output##*scanned} == *$'\r\033[K'* ]] ||
        fail_case "the progress line is cleared at the end on a Windows console" "$shown"
    skip_case "the progress line is cleared before a report line" "wine redraws the report line its own way"
else
    script -qec "'$QUORVEL' -l BIG.IMG" /dev/null >tty.out </dev/null
    shown=$(tr '\r\033' '|~' <tty.out | tail -c 300)
    grep -q '% scanned (.* of 3.5 GiB), .*/s, 1 song found' tty.out ||
        fail_case "progress line on a terminal" "$shown"
    grep -q $'\r\033\[KFound hmp-song at position: 3221225472 length: 57 Bytes' tty.out ||
        fail_case "the progress line is cleared before a report line" "$shown"
    output=$(<tty.out)
    [[ ${output##*scanned} == *$'\r\033[K'* ]] || fail_case "the progress line is cleared at the end" "$shown"
fi
run "no progress when standard error is not a terminal" 0 "$BANNER$(report 0 57; report 3221225472 57)"$'\n' "" -- -l BIG.IMG
rm -f BIG.IMG

# A usage error of the option form is told alone, wherever it stands among the other options:
# no banner, the option form's usage line and the hint, the same before and after -l or --json.
hint="Try 'quorvel --help' for more information."$'\n'
while IFS='|' read -r desc message args; do
    read -r -a bad <<<"$args"
    want="quorvel: $message"$'\n'"$OPTION_USAGE$hint"
    run "$desc" 1 "" "$want" -- "${bad[@]}" x
    run "$desc, before -l" 1 "" "$want" -- "${bad[@]}" -l x
    run "$desc, after -l" 1 "" "$want" -- -l "${bad[@]}" x
    run "$desc, before --json" 1 "" "$want" -- "${bad[@]}" --json x
    run "$desc, after --json" 1 "" "$want" -- --json x "${bad[@]}"
done <<'EOF'
-j 0|option '-j' needs a number from 1 to 1024, not '0'|-j 0
-j 1025|option '-j' needs a number from 1 to 1024, not '1025'|-j 1025
-s 40k|invalid minimum size '40k': decimal digits only|-s 40k
-s twice|the minimum size is given twice|-s 1 -s 2
--null alone|option '--null' goes with --files-from|--null
EOF

# A slip on an otherwise classic line is a usage error told in the classic form's words, naming
# the option (and the one meant), and nothing is written; a word or a signed number after the
# file stays the classic minimum size.
scratch
mkdir g
{ song 1; song 2; } >g/GAME.RES
while IFS='|' read -r desc message args; do
    read -r -a slip <<<"$args"
    run "classic slip: $desc" 1 "$BANNER" "quorvel: $message"$'\n'"$USAGE" -- "${slip[@]}"
done <<'EOF'
-o without its folder|option '-o' needs a folder name|g/GAME.RES -o
-lo without its folder|option '-o' needs a folder name|g/GAME.RES -lo
--output-dir without its folder|option '--output-dir' needs a folder name|g/GAME.RES 100 --output-dir
a mistyped option|unknown option '--reder'; did you mean '--render'?|g/GAME.RES --reder ogg
a mistyped option before the file|unknown option '--reder'; did you mean '--render'?|--reder ogg g/GAME.RES
an unknown option|unknown option '--bogus'|g/GAME.RES --bogus
an ambiguous option|ambiguous option '--n'|g/GAME.RES --n
EOF
expect_files "classic slips write nothing" g
(cd g && expect_files "classic slips write nothing beside the input" GAME.RES)
run "classic: a word after the file" 0 "$BANNER$(report 0 57; report 57 64)"$'\n' "" -- g/GAME.RES abc
run "classic: -1 after the file skips every song" 0 "$BANNER" "" -- g/GAME.RES -1
run "classic: -- before a mistyped option" 0 "$BANNER$(report 0 57; report 57 64)"$'\n' "" -- g/GAME.RES -- --reder
(cd g && expect_files "the classic forms that stay" GAME.RES GAM000.hmp GAM001.hmp)
# In the option form the same slip gets the hint and the pointer to --help.
run "option form: a mistyped option" 1 "" "quorvel: unknown option '--reder'; did you mean '--render'?"$'\n'"$OPTION_USAGE$hint" -- --reder ogg -l g/GAME.RES
run "option form: a mistyped option after the file" 1 "" "quorvel: unknown option '--lst'; did you mean '--list'?"$'\n'"$OPTION_USAGE$hint" -- -q g/GAME.RES --lst

# --name is a prefix of names, never a path out of the output folder.
for prefix in ../../victim/pwn a/b 'a\b' . ..; do
    run "--name '$prefix'" 1 "" "quorvel: option '--name' needs a prefix without a folder in it, not '$prefix' (-o chooses the folder)"$'\n'"$OPTION_USAGE$hint" -- --name "$prefix" -o safe g/GAME.RES
done
expect_files "--name with a folder writes nothing" g

finish
