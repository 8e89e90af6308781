#!/usr/bin/env bash
# The places songs go to: a folder renamed, or a link swapped in, while a run writes into it
# redirects no song; and a run ended by a signal at any moment leaves on disk exactly the songs
# it told.
source "$(dirname "$0")/lib.sh" "$@"

# A run reading a pipe that pauses: between the two halves of its input the input's place is
# moved aside and a link to another folder put at its name. The songs after go on into the
# folder that was opened, now under its new name; none lands where the link leads.
if [ "$WINDOWS" = 1 ]; then
    skip_case "a link swapped in during a run" "wine sees a POSIX symlink as its target, and Windows makes none without a privilege"
else
    scratch
    "$MAKE_DEMO" DEMO.RES >/dev/null
    mkdir out elsewhere
    mkfifo feed
    "$QUORVEL" -q -r -o out - <feed >log 2>&1 &
    pid=$!
    exec 3>feed
    cat DEMO.RES >&3
    for _ in $(seq 1 2000); do
        [ -e out/stdin/stdin000.hmp ] && break
        sleep 0.01
    done
    mv out/stdin out/moved
    ln -s "$PWD/elsewhere" out/stdin
    cat DEMO.RES >&3
    exec 3>&-
    wait "$pid"
    status=$?
    [ "$status" = 0 ] || fail_case "a link swapped in during a run" "status $status" "$(cat log)"
    [ -z "$(ls -A elsewhere)" ] || fail_case "a link swapped in: nothing where it leads" "$(ls elsewhere)"
    got=$(ls out/moved | tr '\n' ' ')
    [ "$got" = "stdin000.hmp stdin001.hmp stdin002.hmp stdin003.hmp stdin004.hmp stdin005.hmp stdin006.hmp stdin007.hmp " ] ||
        fail_case "a link swapped in: every song in the folder opened" "$got"
fi

# Signals at random moments of runs over many small songs, one input of many songs or many
# inputs of one each: every song file on disk is one that a line named, and every file a line
# named is there, whole; no temporary is left.
if [ "$WINDOWS" = 1 ]; then
    skip_case "signals at any moment" "Windows has no signals (windows.sh interrupts with Ctrl-C where wine can)"
else
    scratch
    song 1 >one
    cat one one one one one one one one >eight
    for _ in $(seq 1 250); do echo eight; done | xargs cat >MANY.DAT  # 2000 songs
    mkdir small
    tee $(seq -f 'small/f%g.res' 1 400) <one >/dev/null
    signals=(INT TERM HUP PIPE)
    for run in $(seq 0 15); do
        signal=${signals[$((run % 4))]}
        rm -rf out
        set -m
        if [ $((run % 2)) = 0 ]; then
            "$QUORVEL" -v -o out MANY.DAT >told 2>err &
        else
            "$QUORVEL" -v -r -o out small >told 2>err &
        fi
        pid=$!
        set +m
        sleep "0.0$((RANDOM % 9 + 1))"
        kill -"$signal" "$pid" 2>/dev/null
        { wait "$pid"; } 2>/dev/null
        desc="$signal at a random moment, run $run"
        [ -d out ] || continue  # ended before a song was written
        on_disk=$(cd out && find . -type f | sed 's|^\./|out/|' | LC_ALL=C sort)
        named=$(sed -n 's/^  written //p' told | LC_ALL=C sort)
        [ "$on_disk" = "$named" ] ||
            fail_case "$desc: the files on disk are the ones told" \
                "on disk, not told: $(comm -23 <(echo "$on_disk") <(echo "$named") | tr '\n' ' ')" \
                "told, not on disk: $(comm -13 <(echo "$on_disk") <(echo "$named") | tr '\n' ' ')"
        want=$(md5sum <one | cut -d' ' -f1)
        whole=$(find out -type f -exec md5sum {} + | cut -d' ' -f1 | grep -vc "$want")
        [ "$whole" = 0 ] || fail_case "$desc: every file is whole" "$whole are not"
    done
fi

finish
