#!/usr/bin/env bash
# The files a song is written as (its copy, its .mid, its audio file) never meet another song's:
# archives whose entries are named like other entries' outputs, in each letter case, under each
# output kind. Every file is named in exactly one record, none is written over, and a second run
# with -n keeps them all and renders nothing.
source "$(dirname "$0")/lib.sh" "$@"
SAME_SEPARATORS=1

# hog OUT NAME FILE...: a HOG of the FILEs under the entry NAMEs (an empty NAME: none).
hog() {
    local out=$1 name size
    shift
    printf 'DHF' >"$out"
    while [ $# -gt 0 ]; do
        name=$1 size=$(wc -c <"$2")
        {
            printf '%s' "$name"
            head -c $((13 - ${#name})) /dev/zero
            le32 "$size"
            cat "$2"
        } >>"$out"
        shift 2
    done
}

# expect_names DESC DIR NAME...: DIR holds exactly these names (a subshell's failure would not
# count).
expect_names() {
    local desc=$1 dir=$2 got want
    shift 2
    got=$(ls -A "$dir" | LC_ALL=C sort | tr '\n' ' ')
    want=$(printf '%s\n' "$@" | LC_ALL=C sort | tr '\n' ' ')
    [ "$got" = "$want" ] || fail_case "$desc" "files: $got" "wanted: $want"
}

# The demo archive's songs, which convert to MIDI and render.
scratch
SONGS=$PWD
"$MAKE_DEMO" DEMO.RES && "$QUORVEL" -q -o parts DEMO.RES || fail_case "the demo songs"
for i in 0 1 2; do cp "parts/DEMO00$i.hmp" "s$i"; done

kinds=("-m")
if "$QUORVEL" --render wav -l x 2>&1 | grep -q 'not in this build'; then
    skip_case "clashes under --render" "this build has no --render"
else
    "$MAKE_DEMO" --soundfont "$SONGS/sine.sf2" || fail_case "the demo generator writes a SoundFont"
    kinds+=("--render wav --soundfont $SONGS/sine.sf2 --loops 1" "--render flac --soundfont $SONGS/sine.sf2 --loops 1"
        "-m --render wav --soundfont $SONGS/sine.sf2 --loops 1")
fi
if ! "$QUORVEL" --help | grep -q -- --json; then
    skip_case "clashing outputs" "this build has no --json"
    finish
    exit 0
fi

# json_of ARGS...: the song records of a --json run, the separators as `/`.
json_of() {
    "$QUORVEL" --json "$@" 2>/dev/null | tr -d '\r' | sed 's|\\\\|/|g' | grep '"type":"song"'
}
# files_of: the files of the records on standard input, one a line.
files_of() { sed -n 's/.*"files":\[\([^]]*\)\].*/\1/p' | tr ',' '\n' | sed 's/^"//; s/"$//' | grep .; }

# Each row: the entry names of H.HOG (one song each, the demo's in turn; "-" for an empty name).
while read -r entries; do
    for kind in "${kinds[@]}"; do
        desc="entries $entries, $kind"
        scratch
        args=() i=0
        for name in $entries; do
            [ "$name" = - ] && name=
            args+=("$name" "$SONGS/s$i")
            i=$((i + 1))
        done
        hog H.HOG "${args[@]}"
        # shellcheck disable=SC2086
        json_of -o out $kind H.HOG >records
        [ "$(wc -l <records)" = "$i" ] || fail_case "$desc: a record per song" "$(cat records)"
        files_of <records | LC_ALL=C sort >told
        find out -type f | LC_ALL=C sort >written
        [ -z "$(uniq -d told)" ] || fail_case "$desc: a file told twice" "$(uniq -d told)"
        expect_same "$desc: the files told are the files written" told written
        while read -r record; do
            index=$(sed 's/.*"index":\([0-9]*\).*/\1/' <<<"$record")
            copy=$(files_of <<<"$record" | head -n 1)
            expect_same "$desc: entry $index's song" "$copy" "$SONGS/s$index"
        done <records
        # Again with -n: every file kept, none written, nothing rendered.
        # shellcheck disable=SC2086
        json_of -n -o out $kind H.HOG >again
        [ "$(grep -c '"status":"kept"' again)" = "$i" ] || fail_case "$desc, -n: every song kept" "$(cat again)"
        [ -z "$(files_of <again)" ] || fail_case "$desc, -n: nothing written" "$(files_of <again)"
        grep -q '"rendered_seconds":[0-9]' again && fail_case "$desc, -n: nothing rendered" "$(cat again)"
        # shellcheck disable=SC2086
        "$QUORVEL" -n -o out $kind H.HOG 2>&1 >/dev/null | tr -d '\r' | sed 's|\\|/|g' |
            sed -n 's/^quorvel: \(.*\): exists; kept (--no-clobber)$/\1/p' | LC_ALL=C sort >kept
        expect_same "$desc, -n: each file kept is told" kept written
    done
done <<'EOF'
a.wav a.hmp
A.WAV a.hmp
a.hmp A.WAV
a.mid a.hmp
A.HMP a.mid
a.hmp.mid a.hmp
a.hmq a.hmq.mid
a.flac a.hmp
a.hmp a.flac A.MID
h001.wav -
H001.FLAC -
EOF

# The names given: a later entry whose outputs would meet an earlier one's takes the suffix, and
# audio names are kept free only in a run that renders.
scratch
hog H.HOG a.wav "$SONGS/s0" a.hmp "$SONGS/s1" h001.wav "$SONGS/s2"
run "-m: the audio names are free" 0 "" "" -- -q -m -o out H.HOG
expect_names "-m: names" out/H.HOG a.wav a.wav.mid a.hmp a.mid h001.wav h001.wav.mid
if [ "${#kinds[@]}" -gt 1 ]; then
    run "--render wav: the clashes mended" 0 "" "quorvel: out2/H.HOG/a~2.hmp: named from the archive's entry \"a.hmp\" (another entry or song has its name)
quorvel: out2/H.HOG/h001~2.wav: named from the archive's entry \"h001.wav\" (another entry or song has its name)
" -- -q -m --render wav --soundfont "$SONGS/sine.sf2" -o out2 H.HOG
    expect_names "--render wav: names" out2/H.HOG a.wav a.wav.mid a.wav.wav a~2.hmp a~2.mid a~2.wav \
        h001~2.wav h001~2.wav.mid h001~2.wav.wav
    # A HOG followed through a stream is named as the file is (its numbered songs are stdin000, ...).
    "$QUORVEL" -q -m --render wav --soundfont "$SONGS/sine.sf2" -o out3 - <H.HOG 2>/dev/null
    expect_names "a stream: names" out3/stdin a.wav a.wav.mid a.wav.wav a~2.hmp a~2.mid a~2.wav \
        h001.wav h001.wav.mid h001.wav.wav
fi

# The same names whatever the threads: a run over several archives on one thread and on four.
mkdir -p G/x G/y && cp H.HOG G/x/ && hog G/y/H.HOG A.MID "$SONGS/s0" a.hmp "$SONGS/s1" - "$SONGS/s2"
# shellcheck disable=SC2086
for jobs in 1 4; do "$QUORVEL" -q -r -j$jobs -o "j$jobs" ${kinds[${#kinds[@]} - 1]} G 2>/dev/null; done
(cd j1 && find . -type f | LC_ALL=C sort) >one
(cd j4 && find . -type f | LC_ALL=C sort) >four
expect_same "-j1 and -j4 give the same names" one four
grep -q 'y/H.HOG/a~2.hmp' one || fail_case "-r: the clash mended" "$(cat one)"

finish
