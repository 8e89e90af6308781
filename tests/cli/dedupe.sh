#!/usr/bin/env bash
# --dedupe decides before it writes: a song whose bytes a song before it in the output order has
# is never made, not even for a moment, so that the files created are the files kept, and the
# result is the same at any -j, also on a disk with room for the kept songs alone.
# Usage: dedupe.sh QUORVEL MAKE_DEMO [SMALL_DISK], the last a library for LD_PRELOAD that counts
# the files created and gives the run a disk of QUORVEL_DISK_BYTES.
source "$(dirname "$0")/lib.sh" "$@"
SMALL_DISK=${3:+$(realpath "$3")}

filler() { head -c 300 /dev/zero | tr '\0' 'x'; }

# A shelf of 24 archives sharing 6 songs, each archive in an order of its own, and every fourth
# with a song of its own; one image large enough for the parallel scan of one file, holding the
# shelf's songs many times over; a list of both.
scratch
mkdir shelf
for i in $(seq 1 24); do
    {
        for k in $(seq 0 5); do song $(((k + i) % 6 + 1)) $((((k + i) % 6 + 1) * 9)); filler; done
        if [ $((i % 4)) = 0 ]; then song $((6 + i / 4)); fi
    } >shelf/a$i.res
done
{
    for i in $(seq 1 40); do head -c 1800000 /dev/zero; song $((i % 6 + 1)) $(((i % 6 + 1) * 9)); done
} >IMAGE
printf '%s\n' shelf/a1.res shelf/a2.res IMAGE shelf/a3.res shelf/a7.res shelf/a4.res >list

# What a run left: its lines (JSON's timings taken out), its status, and every file with its
# bytes.
result() {
    sed 's/"seconds":[0-9.e+-]*/"seconds":0/' stdout
    cat stderr
    echo "status $1"
    [ -d out ] && find out -type f | LC_ALL=C sort | xargs -r sha256sum
}

commands=("-r -o out shelf" "-r --json -m -o out shelf" "-o out IMAGE" "--json --files-from list -o out")
for c in "${!commands[@]}"; do
    for j in 1 8 15; do
        rm -rf out
        status=0
        if [ -n "$SMALL_DISK" ]; then
            QUORVEL_CREATES=$PWD/creates LD_PRELOAD=$SMALL_DISK "$QUORVEL" --dedupe -j$j \
                ${commands[$c]} >stdout 2>stderr || status=$?
            created=$(cat creates)
            kept=$(find out -type f | wc -l)
            [ "$created" = "$kept" ] ||
                fail_case "--dedupe ${commands[$c]} -j$j creates only the files it keeps" \
                    "created $created, kept $kept"
        else
            "$QUORVEL" --dedupe -j$j ${commands[$c]} >stdout 2>stderr || status=$?
        fi
        result $status >"got$j"
    done
    grep -q 'not written again\|"same_as":"' got1 ||
        fail_case "--dedupe ${commands[$c]} finds repeated songs" "$(head -5 got1)"
    grep -q '^status 0$' got1 || fail_case "--dedupe ${commands[$c]} succeeds" "$(cat stderr)"
    for j in 8 15; do
        cmp -s got1 "got$j" ||
            fail_case "--dedupe ${commands[$c]}: the same at -j1 and -j$j" "$(diff got1 "got$j" | head -5)"
    done
done

# A disk with room for the kept songs alone: every -j keeps them all, and one byte less fails
# at every -j.
if [ -n "$SMALL_DISK" ]; then
    rm -rf out
    "$QUORVEL" -q --dedupe -j1 -r -o out shelf || fail_case "--dedupe on the shelf" ""
    room=$(find out -type f -printf '%s\n' | awk '{ n += $1 } END { print n }')
    find out -type f | LC_ALL=C sort | xargs sha256sum >want
    for j in 1 8 15; do
        rm -rf out
        QUORVEL_DISK_BYTES=$room LD_PRELOAD=$SMALL_DISK "$QUORVEL" -q --dedupe -j$j -r -o out shelf \
            2>stderr || fail_case "--dedupe -j$j on a disk with room for the kept songs" "$(cat stderr)"
        find out -type f | LC_ALL=C sort | xargs -r sha256sum >got
        cmp -s want got || fail_case "--dedupe -j$j on a small disk keeps every song" "$(diff want got)"
        rm -rf out
        status=0
        QUORVEL_DISK_BYTES=$((room - 1)) LD_PRELOAD=$SMALL_DISK "$QUORVEL" -q --dedupe -j$j -r \
            -o out shelf 2>stderr || status=$?
        [ "$status" = 1 ] && grep -q 'No space left' stderr ||
            fail_case "--dedupe -j$j on a disk a byte too small fails" "status $status: $(cat stderr)"
    done
fi

rm -f IMAGE
finish
