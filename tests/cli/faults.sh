#!/usr/bin/env bash
# Faults: a full disk, an output that cannot be created or that is the input, inputs that are
# not files, interrupts. Each leaves a clear message, status 1 (or the signal's status), no
# partial song under a song's name, and the input intact.
source "$(dirname "$0")/lib.sh" "$@"

# Writing fails: the output name leads to /dev/full.
scratch
{ song 1; song 1; } >in
cp in in.orig
ln -s /dev/full in000.hmp
run "write error" 1 "$BANNER$(report 0 57)"$'\n' "quorvel: in000.hmp: write error: No space left on device"$'\n' -- in
expect_files "write error leaves no temporary" in in.orig in000.hmp
expect_same "write error: input intact" in in.orig

# Songs written before a failure stay as written.
scratch
{ song 1; song 2; } >in
mkdir in001.hmp
run "output name is a folder" 1 "$BANNER$(report 0 57; report 57 64)"$'\n' "Error creating output file!" -- in
expect_files "output name is a folder" in in000.hmp in001.hmp
song 1 >want
expect_same "earlier song kept" in000.hmp want

scratch
song 1 >in
mkdir ro && chmod 555 ro
if [ "$(id -u)" != 0 ]; then
    run "output folder not writable" 1 "$BANNER$(report 0 57)"$'\n' "Error creating output file!" -- -o ro in
fi
run "output folder cannot be created" 1 "$BANNER" "quorvel: in/x: cannot create the output folder: Not a directory"$'\n' -- -o in/x in

# The input itself as an output, by its own name, a hard link or a symlink.
scratch
{ song 1; song 1; } >MUSIC000.hmp
cp MUSIC000.hmp orig
run "input named like its first output" 1 "$BANNER$(report 0 57)"$'\n' \
    "quorvel: MUSIC000.hmp: this output would overwrite the input file; nothing written"$'\n' -- MUSIC000.hmp
expect_same "input intact" MUSIC000.hmp orig
expect_files "nothing written" MUSIC000.hmp orig
# A second name of the input (hard link or symlink) that collides with its second output.
for link in "ln" "ln -s"; do
    scratch
    { song 1; song 1; } >games.bin
    cp games.bin orig
    $link games.bin games001.hmp
    run "input reached by $link" 1 "$BANNER$(report 0 57; report 57 57)"$'\n' \
        "quorvel: games001.hmp: this output would overwrite the input file; nothing written"$'\n' -- games.bin
    expect_same "input reached by $link: intact" games.bin orig
    expect_files "input reached by $link: files" games.bin games000.hmp games001.hmp orig
done

# A folder is not an input; a FIFO is read as a stream once its writer comes.
scratch
mkdir folder
run "input is a folder" 1 "$BANNER" "quorvel: folder: is a directory, not a file"$'\n' -- folder
expect_files "no file from a folder" folder
mkfifo fifo
{ sleep 0.2; song 1; } >fifo &
run "input is a FIFO" 0 "$BANNER$(report 0 57)"$'\n' "" -- fifo
wait
expect_files "a FIFO is read" folder fifo fifo000.hmp

# An interrupt while a large song is written: no file under its name, no temporary left.
# The song is a sparse 1 GiB, so its copy lasts long enough to be caught.
for signal in INT TERM; do
    scratch
    song 1 0 >BIG.IMG
    truncate -s 1G BIG.IMG
    printf '\xff\x2f\x00' >>BIG.IMG
    set -m  # own process group: a background job keeps SIGINT
    "$QUORVEL" BIG.IMG >out 2>err &
    pid=$!
    set +m
    for _ in $(seq 1 1000); do
        compgen -G 'BIG000.hmp.*.part' >/dev/null && break
        sleep 0.01
    done
    kill -"$signal" "$pid"
    wait "$pid"
    status=$?
    want=$((128 + $(kill -l "$signal")))
    [ "$status" = "$want" ] || fail_case "SIG$signal during a copy" "status $status, wanted $want"
    expect_files "SIG$signal during a copy" BIG.IMG out err
    rm -f BIG.IMG
done

finish
