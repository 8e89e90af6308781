#!/usr/bin/env bash
# The README's recipes for many files: xargs and GNU parallel, four runs at a time of up to 64
# files each, and a job array over lists of 64 inputs, each give the same song files, byte for
# byte, and the same JSON song records as one run over the whole tree.
source "$(dirname "$0")/lib.sh" "$@"

# More files than one run takes, so that every recipe makes several runs: a few with songs, one
# with a name a shell would split, the rest without songs.
make_tree() {
    local i
    mkdir -p GAMES/a GAMES/b/deep GAMES/c
    { song 1; song 2; } >GAMES/a/X.HOG
    song 3 >GAMES/b/X.HOG
    { song 1; song 0; song 2; } >GAMES/b/deep/MUS.DAT
    song 2 >"GAMES/b/it's \$HOME *.hog"
    printf 'no songs here' >GAMES/b/README.TXT
    for ((i = 0; i < 150; i++)); do printf 'filler %d' "$i" >"GAMES/c/F$i.DAT"; done
    song 1 >GAMES/c/F77.DAT
}

# The song records, sorted, and every file under songs/ with its checksum.
account() {
    grep '"type":"song"' "$1" | LC_ALL=C sort
    (cd songs && find . -type f -exec cksum {} + | LC_ALL=C sort)
}

# The recipes, as the README has them (the cluster's over files named as in the README's
# `find /archive -type f -iname '*.res'`, which here finds every file).
xargs_recipe() {
    mkdir -p records
    find GAMES -type f -print0 |
        xargs -0 -r -n 64 -P 4 sh -c 'quorvel -r -q --json -o songs "$@" >"$(mktemp records/XXXXXX)"' sh
    cat records/* >all.jsonl
}
parallel_recipe() {
    mkdir -p records
    find GAMES -type f -print0 |
        parallel -0 -X -n 64 -j 4 'quorvel -r -q --json -o songs {} >records/{#}.jsonl'
    cat records/*.jsonl >all.jsonl
}
array_recipe() {
    find GAMES -type f >inputs.txt
    mkdir -p lists records
    split -l 64 -d -a 6 inputs.txt lists/    # lists/000000, lists/000001, ...
    sbatch --array=0-$(($(ls lists | wc -l) - 1))%64 --wrap \
        'n=$(printf %06d "$SLURM_ARRAY_TASK_ID");
         quorvel -r -q --json -o songs --files-from "lists/$n" >"records/$n.jsonl"'
    # once every task is done:
    cat records/*.jsonl >all.jsonl
}

if [ "$WINDOWS" = 1 ]; then
    skip_case "the recipes for many files" "they are POSIX shell pipelines; same_songs.sh holds the Windows build's songs and records against the Linux build's"
    finish
    exit 0
fi

# The tools on PATH as a user has them: quorvel, and an sbatch that runs each task of the array
# here, one after another, with its SLURM_ARRAY_TASK_ID.
bin="$ROOT/bin"
mkdir "$bin"
ln -s "$QUORVEL" "$bin/quorvel"
cat >"$bin/sbatch" <<'EOF'
#!/bin/sh
array= wrap=
while [ $# -gt 0 ]; do
    case $1 in
    --array=*) array=${1#--array=} ;;
    --wrap) wrap=$2; shift ;;
    *) echo "sbatch: unexpected $1" >&2; exit 2 ;;
    esac
    shift
done
range=${array%%%*}
i=${range%-*}
while [ "$i" -le "${range#*-}" ]; do
    SLURM_ARRAY_TASK_ID=$i sh -c "$wrap" || echo "sbatch: task $i failed" >&2
    i=$((i + 1))
done
EOF
chmod +x "$bin/sbatch"
PATH="$bin:$PATH"
export PATH
# GNU parallel with no one's settings, its citation notice already acknowledged.
export HOME="$ROOT/home"
mkdir -p "$HOME/.parallel"
touch "$HOME/.parallel/will-cite"
unset PARALLEL PARALLEL_HOME

scratch
make_tree
files=$(find GAMES -type f | wc -l)
"$QUORVEL" -r -q --json -o songs GAMES >all.jsonl || fail_case "one run over the tree"
account all.jsonl >"$ROOT/one"
[ "$(grep -c '"status":"written"' all.jsonl)" = 6 ] || fail_case "the tree gave its songs" "$(cat all.jsonl)"

# moreutils has a parallel of its own, with other options.
recipes=(xargs_recipe array_recipe)
if parallel --version 2>/dev/null | grep -q '^GNU parallel'; then
    recipes+=(parallel_recipe)
else
    skip_case "the GNU parallel recipe" "GNU parallel is not installed (scripts/install-deps, or apt-get install parallel)"
fi

for recipe in "${recipes[@]}"; do
    scratch
    make_tree
    "$recipe" 2>"$ROOT/err" || fail_case "$recipe ran" "$(cat "$ROOT/err")"
    [ -s "$ROOT/err" ] && fail_case "$recipe: nothing on standard error" "$(cat "$ROOT/err")"
    account all.jsonl >"$ROOT/many"
    cmp -s "$ROOT/one" "$ROOT/many" || fail_case "$recipe gives what one run gives" \
        "$(diff "$ROOT/one" "$ROOT/many")"
    # Several runs, each of many files and at most 64, every file in one of them.
    runs=$(grep -c '"type":"summary"' all.jsonl)
    counts=$(grep '"type":"summary"' all.jsonl | sed 's/.*"inputs":\([0-9]*\),.*/\1/' | sort -n | tr '\n' ' ')
    [ "$runs" -ge 3 ] || fail_case "$recipe: several runs" "$counts"
    [ "$(echo "$counts" | awk '{print ($1 > 1 && $NF <= 64)}')" = 1 ] ||
        fail_case "$recipe: from 2 to 64 files a run" "$counts"
    [ "$(echo "$counts" | awk '{for (i = 1; i <= NF; i++) s += $i; print s}')" = "$files" ] ||
        fail_case "$recipe: every file in one run" "$counts" "files: $files"
    grep '"type":"summary"' all.jsonl | grep -qv '"exit_status":0' &&
        fail_case "$recipe: every run succeeded" "$(grep '"type":"summary"' all.jsonl)"
done

# No files: xargs and parallel start no run.
for recipe in "${recipes[@]}"; do
    [ "$recipe" = array_recipe ] && continue
    scratch
    mkdir GAMES
    "$recipe" 2>/dev/null
    [ -z "$(ls records)" ] || fail_case "$recipe: no run for no files" "$(ls records)"
done

# The README's jq recipes, on a run that holds every kind of failure: each input that failed
# is named once, and the songs written are counted.
if ! command -v jq >/dev/null; then
    skip_case "the jq recipes" "jq is not installed"
else
    scratch
    mkdir -p GAMES/sub
    song 1 >GAMES/a.res
    { song 1; song 2; } >GAMES/sub/b.res
    printf 'no song' >GAMES/empty.res
    song 3 | head -c 40 >GAMES/cut.res
    ln -s nowhere GAMES/dangling
    mkfifo GAMES/fifo
    printf 'GAMES\nmissing.res\nGAMES/sub\n' >list
    "$QUORVEL" -q --json -o songs --files-from list >all.jsonl 2>/dev/null
    failed=$(jq -c -s 'map(select(.type == "input" and .status == "failed")) | map(.input)' all.jsonl)
    [ "$failed" = '["GAMES","missing.res","GAMES/sub"]' ] || fail_case "jq: every input that failed" "$failed"
    errors=$(jq -s 'map(select(.type == "error")) | length' all.jsonl)
    [ "$errors" = 3 ] || fail_case "jq: an error record for each" "$errors"
    written=$(jq -s 'map(select(.type == "song" and .status == "written")) | length' all.jsonl)
    [ "$written" = 0 ] || fail_case "jq: nothing written without -r" "$written"
    "$QUORVEL" -q -r --json -o songs GAMES missing.res >all.jsonl 2>/dev/null
    written=$(jq -s 'map(select(.type == "song" and .status == "written")) | length' all.jsonl)
    [ "$written" = 3 ] || fail_case "jq: the songs written" "$written"
    skipped=$(jq -c -s 'map(select(.type == "input" and .status == "skipped")) | map(.input)' all.jsonl)
    [ "$skipped" = '["GAMES/dangling","GAMES/fifo"]' ] || fail_case "jq: the names skipped" "$skipped"
    scanned=$(jq -c -s 'map(select(.type == "input" and .status == "scanned")) | map([.input, .songs])' all.jsonl)
    [ "$scanned" = '[["GAMES/a.res",1],["GAMES/cut.res",0],["GAMES/empty.res",0],["GAMES/sub/b.res",2]]' ] ||
        fail_case "jq: every input scanned, with its songs" "$scanned"
fi

finish
