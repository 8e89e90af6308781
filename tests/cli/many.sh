#!/usr/bin/env bash
# Several inputs: -r walks folders, --files-from reads a list; each input's songs go into a
# place of their own under the output folder, report lines name their input, a bad input is
# told and the others are scanned, -n keeps and -q silences.
source "$(dirname "$0")/lib.sh" "$@"
# On Windows the places are joined by `\`; compared here as `/`.
SAME_SEPARATORS=1

# The tree: two inputs named X.HOG in two folders, a nested folder, an empty file, a FIFO, a
# symlink to a folder above (a loop if followed), a symlink to itself, and a file that only
# root can read.
make_tree() {
    mkdir -p GAMES/a GAMES/b/deep
    { song 1; song 2; } >GAMES/a/X.HOG
    song 3 >GAMES/b/X.HOG
    { song 1; song 0; } >GAMES/b/deep/MUS.DAT
    : >GAMES/empty
    # Windows has no FIFOs, and wine cannot show a symlink to itself: both are POSIX cases.
    [ "$WINDOWS" = 1 ] || mkfifo GAMES/fifo
    ln -s .. GAMES/b/up
    [ "$WINDOWS" = 1 ] || ln -s self GAMES/self
    song 2 >GAMES/locked
    chmod 000 GAMES/locked
}

# The songs each input should give, as NAME=RECIPE.
expected_songs() {
    echo "GAMES/a/X.HOG/X000.hmp=song 1"
    echo "GAMES/a/X.HOG/X001.hmp=song 2"
    echo "GAMES/b/X.HOG/X.hmp=song 3"
    echo "GAMES/b/deep/MUS.DAT/MUS000.hmp=song 1"
    [ "$ROOT_USER" = 1 ] && echo "GAMES/locked/locked.hmp=song 2"
}

# expect_songs DESC FOLDER: FOLDER holds exactly the expected songs, byte for byte.
expect_songs() {
    local desc=$1 folder=$2 line name want_list
    want_list=$(expected_songs | cut -d= -f1 | LC_ALL=C sort)
    [ "$(cd "$folder" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)" = "$want_list" ] ||
        fail_case "$desc: files" "$(cd "$folder" && find . -type f | LC_ALL=C sort)" "wanted:" "$want_list"
    while IFS= read -r line; do
        name=${line%%=*}
        ${line#*=} >"$ROOT/want"
        expect_same "$desc: $name" "$folder/$name" "$ROOT/want"
    done < <(expected_songs)
}

# Root reads every file, so the unreadable file is tested only for other users.
ROOT_USER=0
[ "$(id -u)" = 0 ] && ROOT_USER=1

scratch
make_tree
lines="GAMES/a/X.HOG: $(report 0 57)
GAMES/a/X.HOG: $(report 57 64)
GAMES/b/X.HOG: $(report 0 71)
GAMES/b/deep/MUS.DAT: $(report 0 57)"$'\n'
notes="quorvel: GAMES/b/up: skipped: a symbolic link to a folder is not followed (-L follows it)
quorvel: GAMES/fifo: skipped: a FIFO or socket is never read
quorvel: GAMES/self: skipped: a symbolic link that leads nowhere (Too many levels of symbolic links)"$'\n'
if [ "$WINDOWS" = 1 ]; then
    skip_case "a FIFO and a symlink to itself in the tree" "Windows has no FIFOs, and wine cannot show a symlink to itself"
    notes="quorvel: GAMES/b/up: skipped: a symbolic link to a folder is not followed (-L follows it)"$'\n'
fi
# The signature that gave no song is said in its turn, among the inputs' own lines.
notes+="quorvel: GAMES/b/deep/MUS.DAT: no song at position 57: its header announces 0 tracks (at least 1 needed)"$'\n'
if [ "$ROOT_USER" = 1 ]; then
    lines+="GAMES/locked: $(report 0 64)"$'\n'
    summary="quorvel: 5 songs written to out from 5 inputs; 1 signature gave no song"$'\n'
    status=0
else
    notes+="quorvel: GAMES/locked: Permission denied"$'\n'
    summary="quorvel: 4 songs written to out from 4 inputs; 1 signature gave no song; 1 input could not be read"$'\n'
    status=1
fi
run "-r over a tree" "$status" "$BANNER$lines" "$notes$summary" -- -r -o out GAMES
expect_songs "-r over a tree" out
find out | LC_ALL=C sort >first.list
run "a second run" "$status" "$BANNER$lines" "$notes$summary" -- -r -o out GAMES
find out | LC_ALL=C sort | cmp -s - first.list || fail_case "a second run gives the same names"

# One input of the tree alone gives the same names as in the tree.
run "-r on one file" 0 "$BANNER""GAMES/a/X.HOG: $(report 0 57)
GAMES/a/X.HOG: $(report 57 64)"$'\n' "quorvel: 2 songs written to one from 1 input; 0 signatures gave no song"$'\n' -- GAMES/a/X.HOG -o one -r
[ "$(cd one && find . -type f | LC_ALL=C sort | tr '\n' ' ')" = "./GAMES/a/X.HOG/X000.hmp ./GAMES/a/X.HOG/X001.hmp " ] ||
    fail_case "-r on one file: names" "$(find one -type f)"

# -n keeps every existing song, even one that differs; -q prints nothing on standard output.
echo changed >out/GAMES/b/X.HOG/X.hmp
"$QUORVEL" -r -n -o out GAMES >kept.out 2>kept.err
[ "$WINDOWS" = 1 ] && sed -i 's/\r$//; s|\\|/|g' kept.out kept.err
grep -q "Found hmp-song" kept.out || fail_case "-n still reports the songs"
[ "$(cat out/GAMES/b/X.HOG/X.hmp)" = changed ] || fail_case "-n keeps a changed song"
grep -qx "quorvel: out/GAMES/b/X.HOG/X.hmp: exists; kept (--no-clobber)" kept.err ||
    fail_case "-n tells each file kept" "$(cat kept.err)"
grep -q "^quorvel: 0 songs written, $((4 + ROOT_USER)) kept from" kept.err ||
    fail_case "-n: the summary counts the songs kept" "$(cat kept.err)"
song 3 >out/GAMES/b/X.HOG/X.hmp
"$QUORVEL" -r -q -o out GAMES >quiet.out 2>quiet.err
[ ! -s quiet.out ] || fail_case "-q prints nothing on standard output" "$(cat quiet.out)"
[ "$ROOT_USER" = 1 ] && [ -s quiet.err ] && fail_case "-q: nothing on standard error either" "$(cat quiet.err)"
expect_songs "after -n and -q" out

# -v: what the song holds, each file written or replaced, each signature that gave no song.
run "-v" 0 "$BANNER""GAMES/b/deep/MUS.DAT: $(report 0 57)
  1 track, unknown header
  replaced out/GAMES/b/deep/MUS.DAT/MUS000.hmp"$'\n' "quorvel: GAMES/b/deep/MUS.DAT: no song at position 57: its header announces 0 tracks (at least 1 needed)
quorvel: 1 song written to out from 1 input; 1 signature gave no song"$'\n' -- -v -r -o out GAMES/b/deep

# The default output folder lies inside the folder walked: never scanned, even as an operand.
scratch
song 1 >A.RES
run "default output folder" 0 "$BANNER./A.RES: $(report 0 57)"$'\n' "quorvel: 1 song written to songs from 1 input; 0 signatures gave no song"$'\n' -- -r .
expect_same "default output folder" songs/A.RES/A.hmp A.RES
run "the output folder is not walked" 0 "$BANNER./A.RES: $(report 0 57)"$'\n' "quorvel: 1 song written to songs from 1 input; 0 signatures gave no song"$'\n' -- -r .
run "the output folder as an operand" 0 "$BANNER" "quorvel: songs: skipped: the output folder is never scanned
quorvel: 0 songs written from 0 inputs; 0 signatures gave no song"$'\n' -- -r songs

# The same file reached twice is scanned once, the later name noted; a run that finds nothing
# makes no folder.
scratch
make_tree
rm -f GAMES/locked
run "the same file twice" 0 "$BANNER""GAMES/b/X.HOG: $(report 0 71)"$'\n' "quorvel: GAMES/b/./X.HOG: skipped: the same file as an input before
quorvel: 1 song written to out from 1 input; 0 signatures gave no song"$'\n' -- -r -o out GAMES/b/X.HOG GAMES/b/./X.HOG
run "nothing found, no folder" 0 "$BANNER" "quorvel: 0 songs written from 1 input; 0 signatures gave no song"$'\n' -- -r -o none GAMES/empty
[ -e none ] && fail_case "nothing found, no folder" "none/ was made"

# Two inputs that would share a place stop the run before anything is written.
scratch
mkdir sub
song 1 >x.hog
song 1 >sub/x.hog
cd sub
run "two inputs, one place" 1 "$BANNER" "quorvel: x.hog and ../x.hog would both put their songs into out/x.hog; nothing written"$'\n' -- -r -o out x.hog ../x.hog
expect_files "two inputs, one place" x.hog
cd ..

# --files-from: one name per line, or NUL-terminated from standard input; a folder without -r
# and a missing name are told, the others scanned.
scratch
make_tree
rm -f GAMES/locked
printf 'GAMES/b/X.HOG\n\nGAMES/nope\nGAMES/a\nGAMES/a/X.HOG\n' >list
run "--files-from" 1 "$BANNER""GAMES/b/X.HOG: $(report 0 71)
GAMES/a/X.HOG: $(report 0 57)
GAMES/a/X.HOG: $(report 57 64)"$'\n' "quorvel: GAMES/nope: No such file or directory
quorvel: GAMES/a: is a directory, not a file (use -r to scan folders)
quorvel: 3 songs written to out from 2 inputs; 0 signatures gave no song; 2 inputs could not be read"$'\n' -- --files-from list -o out
find GAMES -name '*.HOG' -print0 | LC_ALL=C sort -z >list0
"$QUORVEL" --files-from - --null -l <list0 >null.out 2>null.err
[ "$(grep -c 'Found hmp-song' null.out)" = 3 ] || fail_case "--files-from - --null" "$(cat null.out null.err)"
[ -e songs ] && fail_case "--list writes nothing"

# Errors of the option form give their reason after the classic message.
scratch
run "a missing file, with a reason" 1 "$BANNER" "Couldn't open file nope !"$'\n'"quorvel: nope: No such file or directory"$'\n' -- -l nope
song 1 >in
mkdir in.hmp
run "an output that is a folder, with a reason" 1 "$BANNER$(report 0 57)"$'\n'"  1 track, unknown header"$'\n' "Error creating output file!"$'\n'"quorvel: in.hmp: Is a directory"$'\n' -- in -v
rmdir in.hmp
if [ "$WINDOWS" = 1 ]; then
    skip_case "a FIFO at a song's name is refused, kept or not" "Windows has no FIFOs, and wine takes a POSIX FIFO for a file"
else
    mkfifo in.hmp
    run "a FIFO at a song's name is refused, kept or not" 1 "$BANNER$(report 0 57)"$'\n' "Error creating output file!"$'\n'"quorvel: in.hmp: a device, FIFO or socket holds the name; nothing written"$'\n' -- -n in
fi
song 1 >A.RES
song 2 >B.RES
run "a second file where a size goes" 1 "" "quorvel: invalid minimum size 'B.RES': decimal digits only; to scan several files, use -r"$'\n'"Usage: quorvel [options] <file> [minsize]"$'\n'"Try 'quorvel --help' for more information."$'\n' -- -l A.RES B.RES
mkdir GAMES
run "a folder without -r" 1 "$BANNER" "quorvel: GAMES: is a directory, not a file (use -r to scan folders)"$'\n' -- -l GAMES
run "usage errors end with a hint" 1 "" "quorvel: 3 operands given; to scan several files, use -r"$'\n'"Usage: quorvel [options] <file> [minsize]"$'\n'"Try 'quorvel --help' for more information."$'\n' -- a b c -l

# A link planted inside the output folder never sends songs elsewhere: the run stops, naming it.
scratch
if [ "$WINDOWS" = 1 ]; then
    skip_case "a link inside the output folder" "links to folders need a privilege on Windows and wine makes none"
else
    mkdir -p GAMES elsewhere songs
    song 1 >GAMES/A.RES
    ln -s ../elsewhere songs/GAMES
    run "a link inside the output folder" 1 "$BANNER" "quorvel: songs/GAMES: a symbolic link inside the output folder; not followed"$'\n' -- -r GAMES
    [ -z "$(ls -A elsewhere)" ] || fail_case "nothing through the link" "$(ls -A elsewhere)"
fi

# Standard input and a FIFO named as operands of -r are read as streams, in their turn.
if [ "$WINDOWS" = 1 ]; then
    skip_case "a FIFO operand with -r" "Windows has no FIFOs, and wine takes a POSIX FIFO for a file"
else
    scratch
    song 1 >A.RES
    mkfifo F
    (song 2 >F &)
    song 3 | "$QUORVEL" -r -o out A.RES - F >out.txt 2>err.txt ||
        fail_case "standard input and a FIFO with -r" "$(cat err.txt)"
    want="$BANNER""A.RES: $(report 0 57)"$'\n'"-: $(report 0 71)"$'\n'"F: $(report 0 64)"
    [ "$(cat out.txt)" = "$want" ] || fail_case "standard input and a FIFO with -r: lines" "$(cat out.txt)"
    song 3 >want3
    expect_same "standard input's song, named as stdin's" out/stdin/stdin000.hmp want3
    song 2 >want2
    expect_same "the FIFO's song" out/F/F000.hmp want2
fi

# Symlinks to folders met in a walk are noted and not followed; -L follows them, each real folder
# once, so a loop ends.
if [ "$WINDOWS" = 1 ]; then
    skip_case "symlinked folders in a walk" "wine takes a POSIX symlink to a folder for the folder"
else
scratch
mkdir -p T/real
song 1 >T/real/X.RES
ln -s real T/link
ln -s .. T/real/up
run "a symlinked folder in a walk" 0 "$BANNER""T/real/X.RES: $(report 0 57)"$'\n' \
    "quorvel: T/link: skipped: a symbolic link to a folder is not followed (-L follows it)"$'\n'"quorvel: T/real/up: skipped: a symbolic link to a folder is not followed (-L follows it)"$'\n'"quorvel: 1 song found (listed, nothing written) from 1 input; 0 signatures gave no song"$'\n' -- -r -l T
run "-L follows it, each folder once" 0 "$BANNER""T/link/X.RES: $(report 0 57)"$'\n' \
    "quorvel: T/link/up: skipped: the same folder as one walked before
quorvel: T/real: skipped: the same folder as one walked before
quorvel: 1 song found (listed, nothing written) from 1 input; 0 signatures gave no song"$'\n' -- -r -L -l T
fi

# A large folder's entries are looked at on several threads: what each is, and what it gives,
# is told in byte order as for a small one, whichever thread looked at it.
scratch
mkdir WIDE
for i in $(seq 100 899); do : >"WIDE/n$i"; done
song 1 >WIDE/n123
song 2 >WIDE/n777
rm WIDE/n450 && mkdir WIDE/n450 && song 3 >WIDE/n450/X.RES
rm WIDE/n600 && ln -s n450 WIDE/n600
wide_notes="quorvel: WIDE/n600: skipped: a symbolic link to a folder is not followed (-L follows it)"$'\n'
wide_inputs=799
# Wine shows no link that leads nowhere, and takes a POSIX FIFO for a file.
if [ "$WINDOWS" != 1 ]; then
    rm WIDE/n300 && ln -s nowhere WIDE/n300
    rm WIDE/n888 && mkfifo WIDE/n888
    wide_notes="quorvel: WIDE/n300: skipped: a symbolic link that leads nowhere (No such file or directory)
$wide_notes""quorvel: WIDE/n888: skipped: a FIFO or socket is never read"$'\n'
    wide_inputs=797
fi
wide_lines="WIDE/n123: $(report 0 57)
WIDE/n450/X.RES: $(report 0 71)
WIDE/n777: $(report 0 64)"$'\n'
for jobs in 1 8; do
    run "-r over a folder of 800 entries, -j $jobs" 0 "$BANNER$wide_lines" \
        "$wide_notes""quorvel: 3 songs found (listed, nothing written) from $wide_inputs inputs; 0 signatures gave no song"$'\n' \
        -- -r -l -j "$jobs" WIDE
done

# A run over many files that fails at one of them ends there, on many threads as on one: the
# songs of the files before it are written and told, none after it, and the workers scanning
# ahead, some waiting for their songs' turn, are let go.
scratch
mkdir M out
for i in $(seq -w 0 39); do for k in 1 2 3 4 5 6 7 8 9 10; do song 1; done >"M/f$i"; done
mkdir out/M
: >out/M/f05 # a file where f05's place should be made
for jobs in 1 8; do
    find out/M -mindepth 1 ! -name f05 -exec rm -rf {} +
    status=0
    timeout 60 "$QUORVEL" -j "$jobs" -r -o out M >"stopped$jobs.out" 2>"stopped$jobs.err" || status=$?
    [ "$status" = 1 ] || fail_case "a failing place, -j $jobs: status" "$status"
    grep -q '^quorvel: out.M.f05: cannot create the output folder' "stopped$jobs.err" ||
        fail_case "a failing place, -j $jobs: message" "$(cat "stopped$jobs.err")"
    [ "$(grep -c 'Found hmp-song' "stopped$jobs.out")" = 50 ] ||
        fail_case "a failing place, -j $jobs: lines" "$(cat "stopped$jobs.out")"
    [ "$(find out -type f | wc -l)" = 51 ] ||
        fail_case "a failing place, -j $jobs: files" "$(find out -type f)"
done
expect_same "a failing place: the same lines on 8 threads as on one" stopped1.out stopped8.out
expect_same "a failing place: the same messages on 8 threads as on one" stopped1.err stopped8.err

# --help names every option and has a section on several files.
help=$("$QUORVEL" --help)
for option in -s --min-size -n --no-clobber -v --verbose -q --quiet -r --recursive --files-from --null; do
    grep -q -- " $option" <<<"$help" || fail_case "--help names $option"
done
grep -q '^Several files:' <<<"$help" || fail_case "--help has a section on several files"

# Progress on a terminal names the input it is on; never when standard error is not a terminal.
scratch
mkdir BIG
song 1 >BIG/A.IMG
truncate -s 2G BIG/B.IMG
# On one thread, so that the scan lasts past the first redraw (0.1 s) on any machine.
script -qec "'$QUORVEL' -j 1 -r -l BIG" /dev/null >tty.out </dev/null
# Wine's console: cursor sequences around each character and a move for each blank, undone.
[ "$WINDOWS" = 1 ] && sed -i 's/\x1b\[?25[lh]//g; s/\x1b\[K\x1b\[1C/ /g; s|\\|/|g' tty.out
grep -q '\[2/2\] BIG/B.IMG: .*% scanned (.* of 2.0 GiB)' tty.out ||
    fail_case "progress names the input on a terminal" "$(tr '\r\033' '|~' <tty.out | tail -c 300)"
run "no progress when standard error is not a terminal" 0 "$BANNER""BIG/A.IMG: $(report 0 57)"$'\n' \
    "quorvel: 1 song found (listed, nothing written) from 2 inputs; 0 signatures gave no song"$'\n' -- -r -l BIG
rm -f BIG/B.IMG

# A song whose name is held by another input of the run is not written over it, and is
# counted and recorded as kept, not as written: the summary counts the songs written.
scratch
song 1 >A.RES
mkdir -p out/A.RES
song 2 >out/A.RES/A000.hmp
cat A.RES A.RES >B
mv B A.RES
cp out/A.RES/A000.hmp kept
SAME_SEPARATORS=1 run "a song's name held by an input" 0 "$BANNER""A.RES: $(report 0 57)"$'\n'"A.RES: $(report 57 57)"$'\n' \
    "quorvel: out/A.RES/A000.hmp: skipped: it lies inside the output folder, which is never scanned"$'\n'"quorvel: out/A.RES/A000.hmp: not written: it is the input out/A.RES/A000.hmp of this run"$'\n'"quorvel: 1 song written to out, 1 kept from 1 input; 0 signatures gave no song"$'\n' -- -r -o out A.RES out/A.RES/A000.hmp
cmp -s kept out/A.RES/A000.hmp || fail_case "a song's name held by an input: left as it is"
if [ "$WINDOWS" != 1 ] && "$QUORVEL" --help | grep -q -- --json; then
    "$QUORVEL" --json -r -o out A.RES out/A.RES/A000.hmp >records 2>/dev/null
    grep -q '"number":0,.*"status":"kept",.*"files":\[\],"files_kept":\[\]' records &&
        grep -q '"written":1,"listed":0,"kept":1,' records ||
        fail_case "a song's name held by an input: its records" "$(cat records)"
fi


# --json tells the same records whatever the threads, listing and writing: over a folder of
# many inputs, scanned ahead on workers, and over an image above the size the scan splits over
# the threads. Its songs name sound devices (one unknown, written in hex); some inputs repeat
# songs (--dedupe), some hold a signature that gives no song, and -n keeps the files of a
# first run.
if "$QUORVEL" --help | grep -q -- --json; then
    # device_song N: a song of N tracks whose header names, for each of 32 tracks, the FM card
    # and an unknown card; the device table at 0x80, the tracks from 0x308.
    device_song() {
        local t
        printf 'HMIMIDIP'
        head -c 40 /dev/zero
        printf "\\x$(printf %02x "$1")\\x00"
        head -c $((0x80 - 50)) /dev/zero
        for ((t = 0; t < 32; t++)); do
            le32 $((0xA002))
            le32 $((0xA00B + t))
            head -c 12 /dev/zero
        done
        head -c 8 /dev/zero
        for ((t = 0; t < $1; t++)); do printf '\x80\x90\x3c\x40\xff\x2f\x00'; done
    }
    scratch
    mkdir G
    for ((k = 0; k < 48; k++)); do
        { device_song $((k % 5 + 1)); song 0; song $((k % 3 + 1)); device_song $((k % 7 + 1)); } >"G/f$k.res"
    done
    truncate -s 65M BIG.IMG
    for ((k = 0; k < 40; k++)); do
        device_song $((k % 9 + 1)) | dd of=BIG.IMG bs=1 seek=$((k * 1600000 + 7)) conv=notrunc status=none
    done
    # records_at JOBS ARGS...: the records of a run, its seconds left out, then its files.
    records_at() {
        local jobs=$1
        shift
        rm -rf out
        [ "$1" = -n ] && "$QUORVEL" -q "$@" >/dev/null 2>&1
        "$QUORVEL" "$jobs" --json "$@" 2>&1 | sed 's/"seconds":[0-9.e+-]*/"seconds":S/'
        [ ! -d out ] || (cd out && find . -type f | LC_ALL=C sort | xargs cksum)
    }
    for args in "-r -l G" "-r -o out G" "-r --dedupe -m -o out G" "-n -r -o out G" \
        "-l BIG.IMG" "-o out BIG.IMG" "-n -m -o out BIG.IMG"; do
        # shellcheck disable=SC2086
        records_at -j1 $args >one
        # shellcheck disable=SC2086
        records_at -j15 $args >many
        grep -q '"devices":\[\["fm","0xa00b"\]' one ||
            fail_case "--json $args: the devices of each track" "$(head -c 600 one)"
        [ "$(grep -c '"type":"song"' one)" -ge 40 ] ||
            fail_case "--json $args: every song has its record" "$(tail -n 2 one)"
        cmp -s one many || fail_case "--json $args: the same records and files at -j1 and -j15" \
            "$(diff one many | head -n 6)"
    done
fi

finish
