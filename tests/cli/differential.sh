#!/usr/bin/env bash
# The many-threaded scan against the single-threaded one: every option set, on a small input, on
# one over the 64 MiB threshold, on a folder holding both (-r) and on a list of both
# (--files-from), HMP and HMI songs among them, run once with -j1 and once with the default
# jobs, each into an output folder that does not exist yet. Standard output, standard error, the exit status and every file left
# (names, types, modes, sizes and bytes) must be the same. Then the plain `quorvel -o songs IMAGE`
# on a large image into a new folder must write every song.
source "$(dirname "$0")/lib.sh" "$@"

# The many-threaded side: the default jobs, which are one thread on a single processor; there
# two threads stand in for them, or the two sides would both be the single-threaded scan.
PARALLEL=()
if [ "$(nproc 2>/dev/null || echo 1)" -lt 2 ]; then
    PARALLEL=(-j 2)
    echo "NOTE: one processor: the default jobs would be one thread; -j 2 is used in their place"
fi

# --- The inputs, built once per run of the suite --------------------------------------------

INPUTS=$ROOT/inputs
mkdir "$INPUTS" && cd "$INPUTS" || exit 1
MiB=1048576
LARGE_SIZE=$((68 * MiB))

# Padding of pseudo-random bytes, the same on every run (a seeded Lehmer generator, exact in
# awk's doubles): about 20 `FF 2F` pairs a MiB, for songs that announce more tracks than they
# hold to find their missing ends in, and no signature. A chunk of 1 MiB and 1234 bytes, so
# that its repeats do not fall on the scan's 4 KiB blocks.
LC_ALL=C awk -v n=$((MiB + 1234)) 'BEGIN {
    x = 20240601
    for (i = 0; i < n; i++) { x = (x * 48271) % 2147483647; printf "%c", int(x / 8388608) % 256 }
}' >chunk
# padding BYTES: that many bytes of the chunk repeated.
padding() {
    local left=$1 size
    size=$(stat -c %s chunk)
    while [ "$left" -gt "$size" ]; do cat chunk; left=$((left - size)); done
    head -c "$left" chunk
}
# place OFFSET FILE: FILE's bytes over the large image's from OFFSET on.
place() {
    dd if="$2" of=BIG.IMG bs=1M seek="$1" oflag=seek_bytes conv=notrunc status=none
}

"$MAKE_DEMO" DEMO.RES || { fail_case "the demo generator writes DEMO.RES" "$MAKE_DEMO"; finish; }

# The small input: the demo archive's four songs, a short one, one with no tracks, and one that
# announces 3 tracks, holds 1 and takes its other ends from the padding after it; HMI songs
# among them, one cut off by the HMP song after it.
{
    cat DEMO.RES
    song 1
    hmi_song 3
    padding 65536
    song 0
    song 2
    hmi_song 2 | head -c 500
    song 3 1
    padding 300000
    hmi_song 1 theme.mid
    song 1
} >SMALL.RES

# The large input: 68 MiB of padding with songs across the threshold, across the 16 MiB
# windows of the counts and across their 4 KiB blocks, a song that takes its ends from the
# padding, one with no tracks, and at the end one cut off by the end of the input and a
# signature too close to the end to hold a track count.
padding "$LARGE_SIZE" >BIG.IMG
song 1 >short.hmp
song 2 >two.hmp
song 3 >three.hmp
{ song 0; song 2; } >none-then-two.hmp
song 3 1 >takes-ends.hmp
{ song 2 1; printf 'HMIMIDIP0123456789'; } >cut-off.hmp
hmi_song 4 >four.hmi
{ hmi_song 2; song 2; } >hmi-then-hmp.hmi
place 0 DEMO.RES
place $((1 * MiB + 7)) short.hmp
place $((16 * MiB - 20)) two.hmp                  # across the first window's end
place $((24 * MiB - 4)) three.hmp                 # its signature across a 4 KiB block's end
place $((32 * MiB - 3000)) DEMO.RES               # across the second window's end
place $((40 * MiB)) none-then-two.hmp
place $((44 * MiB + 100)) takes-ends.hmp
place $((48 * MiB)) short.hmp                     # at a window's first byte
place $((64 * MiB - 4093)) DEMO.RES               # across the threshold itself
place $((66 * MiB)) two.hmp
place $((16 * MiB + 100)) four.hmi                # right after the song across the window end
place $((28 * MiB - 9)) four.hmi                  # its signature across a 4 KiB block's end
place $((60 * MiB)) hmi-then-hmp.hmi
place $((LARGE_SIZE - $(stat -c %s cut-off.hmp))) cut-off.hmp
rm -f chunk ./*.hmp ./*.hmi

# The large image must be what is described above, or the cases below prove nothing.
[ "$(stat -c %s BIG.IMG)" = "$LARGE_SIZE" ] ||
    fail_case "the large input's size" "$(stat -c %s BIG.IMG), wanted $LARGE_SIZE"
big_listing=$("$QUORVEL" -j1 -l BIG.IMG 2>&1)
HMI_TWO=$(hmi_song_size 2)
# (The demo archive's first song is at 1035; the song right after the one with no tracks has
# lost its first track's end to it and is not found.)
for offset in 1035 $((16 * MiB - 20)) $((24 * MiB - 4)) $((32 * MiB - 3000 + 1035)) \
    $((44 * MiB + 100)) $((48 * MiB)) $((64 * MiB - 4093 + 1035)) $((66 * MiB)) \
    $((16 * MiB + 100)) $((28 * MiB - 9)) $((60 * MiB)) $((60 * MiB + HMI_TWO)); do
    grep -q "position: $offset " <<<"$big_listing" ||
        fail_case "the large input holds a song at $offset" "$big_listing"
done
inputs_sum=$(cksum SMALL.RES BIG.IMG)

# --- Running a case on both sides ------------------------------------------------------------

# A fresh working folder: the inputs (hard links, nothing copied) under GAMES/ and the list of
# both; the output folder `out` does not exist unless PREP makes it.
workdir() {
    scratch
    mkdir GAMES
    ln "$INPUTS/SMALL.RES" GAMES/SMALL.RES
    ln "$INPUTS/BIG.IMG" GAMES/BIG.IMG
    printf 'GAMES/SMALL.RES\nGAMES/BIG.IMG\n' >list
}

# What a run leaves: every folder with its mode, every other entry with its type, mode and size,
# and every file written with its checksum (the inputs' bytes are checked once, at the end).
leftovers() {
    find . -mindepth 1 -type d -printf '%y %M %p\n' | LC_ALL=C sort
    find . -mindepth 1 ! -type d -printf '%y %M %s %p\n' | LC_ALL=C sort
    find . -mindepth 1 -type f ! -path './GAMES/*' ! -path ./list -print0 | LC_ALL=C sort -z |
        xargs -0 -r cksum
}

# side TRANSCRIPT PREP ARGS...: runs quorvel with ARGS in a fresh working folder after PREP, and
# writes the exit status, standard output, standard error and leftovers to TRANSCRIPT. Only the
# input records' "seconds" (how long a scan took) is normalised: duration_seconds is the song's
# length in music, read from its bytes, and the progress line is never shown, standard error
# being a file.
side() {
    local transcript=$1 prep=$2 status
    shift 2
    workdir
    $prep
    timeout 60 "$QUORVEL" "$@" >"$ROOT/stdout" 2>"$ROOT/stderr"
    status=$?
    {
        echo "exit status: $status"
        echo "--- standard output"
        sed 's/"seconds":[0-9.e+-]*/"seconds":S/' "$ROOT/stdout"
        echo "--- standard error"
        cat "$ROOT/stderr"
        echo "--- files left"
        leftovers
    } >"$transcript"
    cd "$ROOT" && rm -rf "$OLDPWD"
}

# same DESC PREP ARGS...: ARGS with -j1 and with the default jobs give the same transcript.
# The -j1 run must succeed and, unless -q, report songs: a case that both sides fail alike
# (a usage error) would hold nothing against anything.
same() {
    local desc=$1 prep=$2 report
    shift 2
    side "$ROOT/one" "$prep" -j1 "$@"
    local songs_told=1
    [[ " $* " == *" -q "* ]] ||
        grep -q -e '^Found hm[pi]-song' -e ': Found hm[pi]-song' -e '"type":"song"' "$ROOT/one" ||
        songs_told=0
    if [ "$(head -n 1 "$ROOT/one")" != "exit status: 0" ] || [ "$songs_told" = 0 ]; then
        fail_case "$desc: the -j1 run" "$(head -n 30 "$ROOT/one")"
    fi
    side "$ROOT/many" "$prep" ${PARALLEL[@]+"${PARALLEL[@]}"} "$@"
    if ! report=$(diff -u --label "-j1 $*" --label "default jobs $*" "$ROOT/one" "$ROOT/many"); then
        fail_case "$desc" "$(head -n 80 <<<"$report")"
    fi
}

# -n keeps what is there: the same files prepared at song names of each input, in the places
# of a single input (out/) and of a run over several (out/GAMES/...), and one file that is no
# song's. The only case whose output folder exists before the run.
existing_songs() {
    mkdir -p out/GAMES/BIG.IMG out/GAMES/SMALL.RES
    echo kept >out/BIG001.hmp
    echo kept >out/SMALL000.hmp
    echo kept >out/GAMES/BIG.IMG/BIG002.hmp
    echo kept >out/GAMES/SMALL.RES/SMALL001.hmp
    echo other >out/other.txt
}

# Each option set, as DESC|PREP|OPTIONS, on each of the four inputs.
while IFS='|' read -r desc prep options; do
    [ -z "$desc" ] && continue
    read -ra opts <<<"$options"
    same "$desc, small input" "$prep" "${opts[@]}" GAMES/SMALL.RES
    same "$desc, large input" "$prep" "${opts[@]}" GAMES/BIG.IMG
    same "$desc, -r over a folder of both" "$prep" "${opts[@]}" -r GAMES
    same "$desc, --files-from a list of both" "$prep" "${opts[@]}" --files-from list
done <<'CASES'
-l|:|-l
-l naming an output folder|:|-l -o out
-l -w|:|-l -w
-o|:|-o out
--json -l|:|--json -l
--json -o|:|--json -o out
-n, nothing there|:|-n -o out
-n, files at song names|existing_songs|-n -o out
-m|:|-m -o out
-w|:|-w -o out
-v|:|-v -o out
-q|:|-q -o out
-s|:|-s 2000 -o out
--name|:|--name tune -o out
-w -m|:|-w -m -o out
-w -m -v|:|-w -m -v -o out
--json -m -w|:|--json -m -w -o out
-q -s --name -w|:|-q -s 2000 --name tune -w -o out
--dedupe|:|--dedupe -o out
--dedupe --json -m|:|--dedupe --json -m -o out
-t hmi -m|:|-t hmi -m -o out
-t hmp -v|:|-t hmp -v -o out
CASES

# --render: the same audio bytes whatever the threads, from a SoundFont made for the suite, in
# each mode (the small input is scanned on the writer threads too when rendering).
sine_soundfont() { "$MAKE_DEMO" --soundfont sine.sf2; }
if "$QUORVEL" --render wav -l x 2>&1 | grep -q 'not in this build'; then
    skip_case "--render" "this build has no --render"
else
    # (Most songs of the inputs strike a note they never let go: each renders to the tail's
    # cap, so the large input is rendered by one option set only.)
    for options in "--render wav -o out" "--render ogg --loops 3 --fade 1.5 -m -v -o out" \
        "--render flac --loops 1 --json -o out"; do
        read -ra opts <<<"$options --soundfont sine.sf2"
        same "$options, small input" sine_soundfont "${opts[@]}" GAMES/SMALL.RES
    done
    same "--render wav, large input" sine_soundfont --render wav --soundfont sine.sf2 -o out GAMES/BIG.IMG
    same "--render wav, -r over a folder of both" sine_soundfont --render wav --soundfont sine.sf2 -o out -r GAMES
fi

# --- The user's command: a large image into a new folder ----------------------------------

# `quorvel -o songs IMAGE` writes every song the -j1 run writes, IMAGE000.hmp on, and says
# what it says. The command as a user types it: no -j, and the folder songs not there before.
user="quorvel -o songs IMAGE into a new folder"
scratch
ln "$INPUTS/BIG.IMG" IMAGE
"$QUORVEL" -j1 -o songs IMAGE >"$ROOT/want.out" 2>"$ROOT/want.err" ||
    fail_case "-j1 -o songs IMAGE" "$(cat "$ROOT/want.err")"
want_dir=$PWD/songs
want_names=$(cd songs && ls | LC_ALL=C sort)
if [ "$(grep -c 'Found hm[pi]-song' "$ROOT/want.out")" != "$(wc -l <<<"$want_names")" ] ||
    [ ! -f songs/IMAGE000.hmp ]; then
    fail_case "-j1 -o songs IMAGE writes a file for each report line" "$want_names" \
        "$(cat "$ROOT/want.out")"
fi
scratch
ln "$INPUTS/BIG.IMG" IMAGE
timeout 60 "$QUORVEL" -o songs IMAGE >"$ROOT/got.out" 2>"$ROOT/got.err"
status=$?
[ "$status" = 0 ] || fail_case "$user: status $status, wanted 0" "$(cat "$ROOT/got.err")"
for stream in out err; do
    report=$(diff -u --label "-j1" --label "default jobs" "$ROOT/want.$stream" "$ROOT/got.$stream") ||
        fail_case "$user: standard $stream" "$(head -n 40 <<<"$report")"
done
got_names=$(cd songs 2>/dev/null && ls | LC_ALL=C sort || echo "(no folder songs)")
[ "$got_names" = "$want_names" ] ||
    fail_case "$user: the songs written" "$(diff <(echo "$want_names") <(echo "$got_names") | head -n 40)"
for name in $want_names; do
    if [ -f "songs/$name" ] && ! cmp -s "songs/$name" "$want_dir/$name"; then
        fail_case "$user: songs/$name differs from the -j1 run's"
    fi
done

# No run wrote over an input.
[ "$(cd "$INPUTS" && cksum SMALL.RES BIG.IMG)" = "$inputs_sum" ] || fail_case "the inputs are unchanged"

finish
