#!/usr/bin/env bash
# --whole on the demo archive: every song comes out exactly as the archive stores it, branch
# data included; without --whole each ends at its last track.
source "$(dirname "$0")/lib.sh" "$@"

# Copies archive entry NAME to FILE, using the archive's directory ("RSRC", u32 count, then per
# entry a 12-byte name, u32 offset, u32 size).
entry() {
    local archive=$1 name=$2 file=$3 count i at entry_name offset size
    count=$(od -An -tu4 -j4 -N4 "$archive" | tr -d ' ')
    for ((i = 0; i < count; i++)); do
        at=$((8 + i * 20))
        entry_name=$(dd if="$archive" bs=1 skip=$at count=12 status=none | tr -d '\0')
        if [ "$entry_name" = "$name" ]; then
            offset=$(od -An -tu4 -j$((at + 12)) -N4 "$archive" | tr -d ' ')
            size=$(od -An -tu4 -j$((at + 16)) -N4 "$archive" | tr -d ' ')
            dd if="$archive" bs=1 skip="$offset" count="$size" status=none >"$file"
            echo "$offset $size"
            return
        fi
    done
    fail_case "entry $name not in $archive"
}

scratch
"$MAKE_DEMO" DEMO.RES || fail_case "the demo generator ran"
lines=""
for song in TITLE.HMP LEVEL1.HMP BATTLE.HMP ENDING.HMP; do
    read -r offset size < <(entry DEMO.RES "$song" "want-$song")
    lines+=$(report "$offset" "$size")$'\n'
done
mkdir out
run "--whole on the demo archive" 0 "$BANNER$lines" "" -- --whole -o out DEMO.RES
number=0
for song in TITLE.HMP LEVEL1.HMP BATTLE.HMP ENDING.HMP; do
    expect_same "$song whole" "out/DEMO00$number.hmp" "want-$song"
    number=$((number + 1))
done
run "--whole --list reports the same" 0 "$BANNER$lines" "" -- -w -l DEMO.RES

# Without --whole every song is shorter: it ends at its last track.
"$QUORVEL" -o plain DEMO.RES >/dev/null
number=0
for song in TITLE.HMP LEVEL1.HMP BATTLE.HMP ENDING.HMP; do
    size=$(stat -c %s "want-$song")
    plain=$(stat -c %s "plain/DEMO00$number.hmp")
    [ "$plain" -lt "$size" ] || fail_case "$song without --whole" "$plain bytes, whole $size"
    cmp -s -n "$plain" "plain/DEMO00$number.hmp" "want-$song" || fail_case "$song without --whole is a prefix"
    number=$((number + 1))
done

finish
