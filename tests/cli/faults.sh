#!/usr/bin/env bash
# Faults: a full disk, an output that cannot be created or that is the input, inputs that are
# not files, interrupts. Each leaves a clear message, status 1 (or the signal's status), no
# partial song under a song's name, and the input intact.
source "$(dirname "$0")/lib.sh" "$@"

# Writing fails: a file size limit makes the song's write fail (EFBIG) once 1 KiB is written;
# the report lines stay under it. SIGXFSZ is ignored so that the write returns the error.
if [ "$WINDOWS" = 1 ]; then
    skip_case "write error" "a file-size limit (ulimit -f) does not reach a Windows program under wine"
else
    scratch
    { song 200; song 1; } >in
    cp in in.orig
    ( trap '' XFSZ; ulimit -f 1
      run "write error" 1 "$BANNER$(report 0 1450)"$'\n' "quorvel: in000.hmp: write error: File too large"$'\n' -- in
      finish >/dev/null ) || failures=$((failures + 1))
    expect_files "write error leaves no temporary" in in.orig
    expect_same "write error: input intact" in in.orig
fi

# A symlink at a song's name is replaced by the song as a link; its target is never written,
# even a device (the link to /dev/full once made the write fail there).
if [ "$WINDOWS" = 1 ]; then
    skip_case "symlinks at song names" "wine sees a POSIX symlink as its target, and Windows makes none without a privilege"
else
    scratch
    { song 1; song 1; } >in
    echo keep >target
    ln -s /dev/full in000.hmp
    ln -s target in001.hmp
    ln -s nowhere in002.hmp
    run "symlinks at song names" 0 "$BANNER$(report 0 57; report 57 57)"$'\n' "" -- in
    expect_files "symlinks at song names" in target in000.hmp in001.hmp in002.hmp
    song 1 >want
    for name in in000.hmp in001.hmp; do
        [ -f "$name" ] && [ ! -L "$name" ] || fail_case "$name is a regular file now"
        expect_same "$name holds the song" "$name" want
    done
    [ "$(cat target)" = keep ] || fail_case "the link's target is untouched"
    [ -L in002.hmp ] || fail_case "a name the run does not write keeps its link"
fi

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
    run "output folder not writable" 1 "$BANNER$(report 0 57)"$'\n' "Error creating output file!"$'\n'"quorvel: ro/in000.hmp: Permission denied"$'\n' -- -o ro in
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
run "input is a folder" 1 "$BANNER" "quorvel: folder: is a directory, not a file (use -r to scan folders)"$'\n' -- folder
expect_files "no file from a folder" folder
mkfifo fifo
{ sleep 0.2; song 1; } >fifo &
run "input is a FIFO" 0 "$BANNER$(report 0 57)"$'\n' "" -- fifo
wait
expect_files "a FIFO is read" folder fifo fifo000.hmp

# Every signal that ends a process and can be caught, sent while a large song is written: no file
# under its name, no temporary left, nothing said, and the status of the signal's default action
# (128 + its number). The song is a sparse 2 GiB, so its copy lasts long enough to be caught.
if [ "$WINDOWS" = 1 ]; then
    skip_case "signals during a copy" "Windows has no signals (windows.sh interrupts with Ctrl-C where wine can)"
else
    scratch
    song 1 0 >BIG.IMG
    truncate -s 2G BIG.IMG
    printf '\xff\x2f\x00' >>BIG.IMG
    ulimit -c 0  # SIGQUIT and SIGXCPU dump core by default

    # start_copy [COMMAND]: starts quorvel on BIG.IMG in the background, after COMMAND in the same
    # process, and waits until its temporary exists; sets `pid`. Its own process group, so that it
    # keeps SIGINT and SIGQUIT, which a shell without job control ignores in background jobs.
    start_copy() {
        set -m
        (
            eval "${1:-}"
            exec "$QUORVEL" BIG.IMG >out 2>err
        ) &
        pid=$!
        set +m
        for _ in $(seq 1 2000); do
            compgen -G 'BIG000.hmp.*.part' >/dev/null && return
            sleep 0.01
        done
        fail_case "start_copy" "no temporary appeared"
    }

    # stop_copy SIGNAL DESC: sends SIGNAL to the copy started and checks what it leaves.
    stop_copy() {
        local signal=$1 desc=$2 status want
        kill -"$signal" "$pid"
        { wait "$pid"; } 2>/dev/null  # without the shell's "Terminated" line
        status=$?
        want=$((128 + $(kill -l "$signal")))
        [ "$status" = "$want" ] || fail_case "$desc" "status $status, wanted $want"
        [ ! -s err ] || fail_case "$desc" "stderr: $(cat err)"
        expect_files "$desc" BIG.IMG out err
    }

    for signal in INT TERM HUP QUIT USR1 USR2 ALRM VTALRM PROF PIPE XCPU; do
        start_copy
        stop_copy "$signal" "SIG$signal during a copy"
    done

    # The parallel scan's writer threads: an interrupt while they write removes their temporaries.
    # (How many are written at once depends on the machine; the unit tests hold several pending
    # temporaries of several threads against every signal.) Three sparse songs of 1 GiB each.
    rm -f out err
    for _ in 1 2 3; do
        song 1 0 >>MANY.IMG
        truncate -s +1G MANY.IMG
        printf '\xff\x2f\x00' >>MANY.IMG
    done
    set -m
    "$QUORVEL" -j 4 MANY.IMG >out 2>err &
    pid=$!
    set +m
    for _ in $(seq 1 2000); do
        # Stopped as soon as a song is being written, so that it cannot finish before SIGINT.
        compgen -G 'MANY00?.hmp.*.part' >/dev/null && kill -STOP "$pid" && break
        sleep 0.01
    done
    compgen -G 'MANY00?.hmp.*.part' >/dev/null ||
        fail_case "parallel writing" "no song was being written: $(ls)"
    kill -INT "$pid"
    kill -CONT "$pid"
    { wait "$pid"; } 2>/dev/null
    status=$?
    [ "$status" = 130 ] || fail_case "SIGINT during parallel writing" "status $status, wanted 130"
    compgen -G '*.part' >/dev/null && fail_case "SIGINT during parallel writing" "left: $(ls)"
    rm -f MANY.IMG MANY00?.hmp out err

    # A signal ignored by whoever started us stays ignored: SIGUSR1 and SIGHUP do not end the copy
    # (had they ended it, SIGTERM would find no process and the status would be theirs); the
    # others are caught, and SIGXFSZ is ignored.
    start_copy "trap '' USR1 HUP"
    masks=$(grep -E '^Sig(Ign|Cgt):' "/proc/$pid/status")
    kill -USR1 "$pid"
    kill -HUP "$pid"
    stop_copy TERM "SIGUSR1 and SIGHUP ignored by the parent"
    bit() { echo $((1 << ($(kill -l "$1") - 1))); }
    ignored=$((16#$(echo "$masks" | awk '/^SigIgn/ { print $2 }')))
    caught=$((16#$(echo "$masks" | awk '/^SigCgt/ { print $2 }')))
    for signal in USR1 HUP XFSZ; do
        (((ignored & $(bit "$signal")) != 0)) || fail_case "SIG$signal is ignored" "SigIgn: $ignored"
    done
    for signal in INT TERM QUIT USR2 ALRM VTALRM PROF PIPE XCPU; do
        (((caught & $(bit "$signal")) != 0)) || fail_case "SIG$signal is caught" "SigCgt: $caught"
    done
    rm -f BIG.IMG
fi

# A file-size limit (ulimit -f) on the second song: a write error, no part of that song left,
# the first song kept.
if [ "$WINDOWS" = 1 ]; then
    skip_case "file-size limit" "a file-size limit (ulimit -f) does not reach a Windows program under wine"
else
    scratch
    {
        song 1
        song 1 0
        head -c 200000 /dev/zero
        printf '\xff\x2f\x00'
    } >in
    ulimit -S -f 100  # 100 KiB
    run "file-size limit" 1 "$BANNER$(report 0 57; report 57 200053)"$'\n' \
        "quorvel: in001.hmp: write error: File too large"$'\n' -- in
    ulimit -S -f "$(ulimit -H -f)"
    expect_files "file-size limit" in in000.hmp
    song 1 >want
    expect_same "file-size limit: earlier song kept" in000.hmp want
fi

# A system that gives fewer threads than asked for (a memory or process limit) means fewer
# threads, down to the one-threaded scan, never an abort: every song is still written.
scratch
"$MAKE_DEMO" DEMO.RES >/dev/null
{ head -c 70M /dev/zero; cat DEMO.RES; } >IMAGE
if [ "$WINDOWS" = 1 ]; then
    skip_case "threads refused by the system" "ulimit -v does not reach a program under wine"
else
    (ulimit -v 40000; "$QUORVEL" -q -o songs IMAGE) >out 2>err
    status=$?
    if grep -q Sanitizer err; then
        skip_case "threads refused by the system" "a sanitizer's shadow memory does not fit under ulimit -v"
    elif [ "$status" = 127 ] && grep -q 'error while loading shared libraries' err; then
        # A sanitizer build maps its shared libraries (FluidSynth's many) larger.
        skip_case "threads refused by the system" "the tool's shared libraries do not fit under ulimit -v here"
    else
        [ "$status" = 0 ] || fail_case "threads refused by the system" "status $status" "$(cat err)"
        [ "$(ls songs 2>/dev/null | wc -l)" = 4 ] || fail_case "threads refused: every song" "$(ls songs)"
    fi
fi
# The same, deterministic: with every allocation of the worker threads refused, the parallel scan
# of the image counts on the threads it could give memory to before they started (none here),
# and lists the songs of -j1. A counting thread that allocated its own buffer once failed the
# scan with "read error" whenever the memory was gone by the time it asked.
FAILING_MALLOC=${QUORVEL_FAILING_MALLOC:+$(realpath "$QUORVEL_FAILING_MALLOC")}
if [ -z "$FAILING_MALLOC" ]; then
    skip_case "workers refused every allocation" "no failing allocator in this build"
else
    "$QUORVEL" -j1 -l IMAGE >want
    LD_PRELOAD="$FAILING_MALLOC" QUORVEL_FAIL_ONE_IN=1 "$QUORVEL" -j8 -l IMAGE >out 2>err
    status=$?
    if grep -q 'Sanitizer\|cannot be preloaded' err; then
        skip_case "workers refused every allocation" "the allocator cannot be preloaded here"
    else
        [ "$status" = 0 ] || fail_case "workers refused every allocation" "status $status" "$(cat err)"
        expect_same "workers refused every allocation: the songs of -j1" out want
    fi
fi
rm -f IMAGE

finish
