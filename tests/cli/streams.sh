#!/usr/bin/env bash
# Streams: standard input and pipes give what the file gives; --name; a terminal is refused;
# a reader that goes away ends the run quietly.
source "$(dirname "$0")/lib.sh" "$@"

# run_piped DESC STATUS STDOUT STDERR FILE -- ARGS...: runs `cat FILE | quorvel ARGS`.
run_piped() {
    local desc=$1 want_status=$2 want_out=$3 want_err=$4 file=$5
    shift 6
    local out err status
    out=$(mktemp "$ROOT/out-XXXXXX")
    err=$(mktemp "$ROOT/err-XXXXXX")
    cat "$file" | timeout 60 "$QUORVEL" "$@" >"$out" 2>"$err"
    status=${PIPESTATUS[1]}
    if [ "$WINDOWS" = 1 ]; then
        sed -i 's/\r$//' "$out" "$err"
    fi
    [ "$status" = "$want_status" ] || fail_case "$desc" "status $status, wanted $want_status" "stderr: $(cat "$err")"
    [ "$(cat "$out"; echo x)" = "${want_out}x" ] || fail_case "$desc" "stdout:" "$(cat "$out")" "wanted:" "$want_out"
    [ "$(cat "$err"; echo x)" = "${want_err}x" ] || fail_case "$desc" "stderr:" "$(cat "$err")" "wanted:" "$want_err"
    rm -f "$out" "$err"
}

# The demo archive through a pipe: the same lines and files as the file, with --whole and --midi.
scratch
"$MAKE_DEMO" DEMO.RES || fail_case "the demo generator ran"
"$QUORVEL" -w -m -o file DEMO.RES >file.out 2>&1
lines=$(tail -n +5 file.out | tr -d '\r')
run_piped "cat DEMO.RES | quorvel -w -m -o piped -" 0 "$BANNER$lines"$'\n' "" DEMO.RES -- -w -m -o piped -
for name in file/*; do
    piped=piped/stdin${name#file/DEMO}
    expect_same "piped $piped" "$piped" "$name"
done
[ "$(ls piped | wc -l)" = "$(ls file | wc -l)" ] || fail_case "piped files" "$(ls piped)"
run_piped "cat DEMO.RES | quorvel -l -w -" 0 "$BANNER$lines"$'\n' "" DEMO.RES -- -l -w -
expect_files "listing a pipe writes nothing" DEMO.RES file file.out piped

# --name names the songs for any input. `--` alone is no option: `quorvel -- -` is the classic
# command line, whose `-` is a file of that name.
scratch
{ song 1; song 2; } >GAME.RES
run "--name for a file" 0 "$BANNER$(report 0 57; report 57 64)"$'\n' "" -- --name tune GAME.RES
run_piped "--name for standard input" 0 "$BANNER$(report 0 57; report 57 64)"$'\n' "" GAME.RES -- --name x -o out -
run_piped "-- then -" 1 "$BANNER" "Couldn't open file - !"$'\n' GAME.RES -- -- -
expect_files "--name" GAME.RES out tune000.hmp tune001.hmp
[ "$(ls out)" = $'x000.hmp\nx001.hmp' ] || fail_case "--name with a folder" "$(ls -R out)"
run "--name needs a prefix" 1 "$BANNER" "quorvel: option '--name' needs a prefix"$'\n'"Usage: quorvel <file> [minsize]"$'\n' -- --name

# On a stream, a song whose file cannot be created fails as with a file: after its report line,
# and only when the song is accepted.
scratch
{ song 1; song 2; song 3; } >GAME.RES
mkdir stdin000.hmp stdin002.hmp
run_piped "a skipped song's name is never created" 1 "$BANNER$(report 57 64; report 121 71)"$'\n' "Error creating output file!"$'\n'"quorvel: stdin002.hmp: Is a directory"$'\n' GAME.RES -- -s 60 -
expect_files "files on a stream" GAME.RES stdin000.hmp stdin001.hmp stdin002.hmp
song 2 >want
expect_same "the song before the failure" stdin001.hmp want

# A name held by a FIFO is refused, as for a file, once the song is accepted: it is never
# opened, so no reader is needed and nothing waits.
scratch
{ song 1; song 2; } >GAME.RES
if [ "$WINDOWS" = 1 ]; then
    skip_case "a FIFO as a song's name" "Windows has no FIFOs, and wine takes a POSIX FIFO for a file"
else
    mkfifo stdin001.hmp
    run_piped "a FIFO as a song's name" 1 "$BANNER$(report 57 64)"$'\n' "Error creating output file!"$'\n'"quorvel: stdin001.hmp: a device, FIFO or socket holds the name; nothing written"$'\n' GAME.RES -- -s 60 -
    expect_files "no file for the skipped song" GAME.RES stdin001.hmp
fi

# An interrupt while a stream's song is read: the song is held in memory until its end is
# found, and nothing is left behind.
for signal in INT TERM; do
    if [ "$WINDOWS" = 1 ]; then
        skip_case "SIG$signal during a stream's song" "Windows has no signals (windows.sh interrupts with Ctrl-C where wine can)"
        continue
    fi
    scratch
    set -m
    { song 1 0; head -c 4G /dev/zero; } | "$QUORVEL" -s 0 - >out 2>err &
    pid=$!
    set +m
    sleep 0.3
    kill -"$signal" "$pid"
    wait "$pid"
    status=$?
    want=$((128 + $(kill -l "$signal")))
    [ "$status" = "$want" ] || fail_case "SIG$signal during a stream's song" "status $status, wanted $want"
    expect_files "SIG$signal during a stream's song" out err
done

# A stream's song whose end is not found within 64 MiB is given up, said aloud; the scan goes
# on after it, and memory and disk stay bounded (an endless stream of zeros never fills either).
scratch
{ song 1 0; head -c 70M /dev/zero; printf '\xff\x2f\x00'; song 1; } >LONG.BIN
run_piped "a stream's song longer than 64 MiB" 0 "$BANNER$(report 73400373 57)"$'\n' \
    "quorvel: stdin000.hmp: not written: the song runs past the 64 MiB a song read from a stream may hold"$'\n' LONG.BIN -- -s 0 -
expect_files "only the song after it" LONG.BIN stdin001.hmp
rm -f stdin001.hmp
# A listing tells the songs a writing run writes: the same song given up, with the same line.
run_piped "a listing gives up the song a writing run gives up" 0 "$BANNER$(report 73400373 57)"$'\n' \
    "quorvel: stdin000.hmp: not written: the song runs past the 64 MiB a song read from a stream may hold"$'\n' LONG.BIN -- -l -s 0 -
if json=$(cat LONG.BIN | "$QUORVEL" -l --json -s 0 - 2>/dev/null); then
    grep -q '"offset":0,.*"reason":"too_long_for_stream"' <<<"$json" ||
        fail_case "a listing's record of the song given up" "$(head -c 600 <<<"$json")"
else
    skip_case "a listing's record of the song given up" "this build has no --json"
fi
expect_files "a listing writes nothing" LONG.BIN
run "the same bytes from a file" 0 "$BANNER$(report 0 73400373; report 73400373 57)"$'\n' "" -- LONG.BIN
# The digest of a file's song larger than the 64 MiB a worker holds of it is that of all its
# bytes, on one thread and on many.
if "$QUORVEL" --help | grep -q -- --json; then
    want=$(head -c 73400373 LONG.BIN | sha256sum | cut -d' ' -f1)
    for jobs in 1 4; do
        got=$("$QUORVEL" -l --json -j$jobs LONG.BIN 2>/dev/null | grep -m1 '"type":"song"' |
            grep -o '"sha256":"[0-9a-f]*"')
        [ "$got" = "\"sha256\":\"$want\"" ] || fail_case "-l --json -j$jobs: the long song's digest" "$got"
    done
fi
rm -f LONG.BIN LONG000.hmp LONG001.hmp

# Standard input on a terminal is refused at once, never read.
scratch
script -qec "'$QUORVEL' -l -" /dev/null </dev/null >tty.out 2>&1
# Wine draws its own console on the pseudo-terminal: cursor sequences around each character and
# a move for each blank, undone here.
[ "$WINDOWS" = 1 ] && sed -i 's/\x1b\[?25[lh]//g; s/\x1b\[K\x1b\[1C/ /g' tty.out
grep -q "quorvel: standard input: is a terminal: pipe the input in, or name a file" tty.out ||
    fail_case "standard input on a terminal" "$(cat tty.out)"

# Progress on a stream: bytes and speed, no share, once 64 MiB have passed.
scratch
script -qec "head -c 2G /dev/zero | '$QUORVEL' -l -" /dev/null </dev/null >tty.out
[ "$WINDOWS" = 1 ] && sed -i 's/\x1b\[?25[lh]//g; s/\x1b\[K\x1b\[1C/ /g' tty.out
grep -q 'MiB scanned, .*/s, 0 songs found' tty.out ||
    fail_case "progress line on a stream" "$(tr '\r\033' '|~' <tty.out | tail -c 300)"
grep -q '% scanned' tty.out && fail_case "no share on a stream" "$(tr '\r\033' '|~' <tty.out | tail -c 300)"

# A reader of standard output that goes away ends the run quietly, leaving no partial song.
scratch
for ((i = 0; i < 3000; i++)); do song 1; done >MANY.RES
cat MANY.RES | "$QUORVEL" -o out - 2>err | head -c 100 >/dev/null
status=${PIPESTATUS[1]}
if [ "$WINDOWS" = 1 ]; then
    skip_case "broken pipe: the status" "wine reports writes to a closed pipe as done (Windows: status 1)"
else
    [ "$status" = 141 ] || fail_case "broken pipe" "status $status"
fi
[ ! -s err ] || fail_case "broken pipe is quiet" "$(cat err)"
compgen -G 'out/*.part' >/dev/null && fail_case "broken pipe leaves no temporary" "$(ls out | tail -3)"

finish
