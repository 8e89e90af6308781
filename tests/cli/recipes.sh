#!/usr/bin/env bash
# The README's recipe for many files: one run per file, four at a time with xargs, gives the same
# song files, byte for byte, and the same JSON records as one run over the whole tree.
source "$(dirname "$0")/lib.sh" "$@"

make_tree() {
    mkdir -p GAMES/a GAMES/b/deep
    { song 1; song 2; } >GAMES/a/X.HOG
    song 3 >GAMES/b/X.HOG
    { song 1; song 0; song 2; } >GAMES/b/deep/MUS.DAT
    printf 'no songs here' >GAMES/b/README.TXT
}

# The song records, sorted, and every file under songs/ with its checksum.
account() {
    grep '"type":"song"' "$1" | LC_ALL=C sort
    (cd songs && find . -type f -exec cksum {} + | LC_ALL=C sort)
}

if [ "$WINDOWS" = 1 ]; then
    skip_case "the xargs recipe" "it is a POSIX shell pipeline; same_songs.sh holds the Windows build's songs and records against the Linux build's"
    finish
    exit 0
fi

scratch
one=$PWD
make_tree
"$QUORVEL" -r -q --json -o songs GAMES >all.jsonl || fail_case "one run over the tree"
account all.jsonl >"$ROOT/one"

scratch
make_tree
mkdir records
PATH="$(dirname "$QUORVEL"):$PATH"
export PATH
# As the README has it.
find GAMES -type f -print0 |
    xargs -0 -P 4 -I{} sh -c 'quorvel -r -q --json -o songs "$1" >"$(mktemp records/XXXXXX)"' sh {} ||
    fail_case "the xargs recipe ran"
cat records/* >all.jsonl
account all.jsonl >"$ROOT/many"
[ "$(grep -c '"type":"summary"' all.jsonl)" = 4 ] || fail_case "one summary a run" "$(cat all.jsonl)"

cmp -s "$ROOT/one" "$ROOT/many" || fail_case "the recipe gives what one run gives" \
    "$(diff "$ROOT/one" "$ROOT/many")"
[ -s "$ROOT/one" ] || fail_case "the tree gave songs"
rm -rf "$one"

finish
