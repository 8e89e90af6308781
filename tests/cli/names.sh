#!/usr/bin/env bash
# Songs named as the archive names them: the entries of a HOG's walk and a song bank's table
# name their songs, in a folder of the archive's own, so that archives listing the same names
# never replace each other's songs; --numbered and the classic form keep the numbered names;
# names from the input never leave their folder.
source "$(dirname "$0")/lib.sh" "$@"
SAME_SEPARATORS=1

# u32 N: N as four little-endian bytes.
u32() {
    local n=$1
    printf "\\x$(printf %02x $((n & 255)))\\x$(printf %02x $(((n >> 8) & 255)))"
    printf "\\x$(printf %02x $(((n >> 16) & 255)))\\x$(printf %02x $(((n >> 24) & 255)))"
}

# hog_entry NAME FILE: a HOG entry: NAME (printf escapes allowed) NUL-padded to 13 bytes, the
# size of FILE, then its bytes.
hog_entry() {
    local name_bytes size
    name_bytes=$(printf "$1" | wc -c)
    size=$(wc -c <"$2")
    printf "$1"
    head -c $((13 - name_bytes)) /dev/zero
    u32 "$size"
    cat "$2"
}

# bank OUT INDEX FILE...: a song bank of the FILEs at table indexes INDEX, each at the next
# block of 4096 bytes, then the table.
bank() {
    local out=$1 block=0 table index file size
    shift
    table=$(mktemp "$ROOT/table-XXXXXX")
    head -c 4096 /dev/zero >"$table"
    : >"$out"
    while [ $# -gt 0 ]; do
        index=$1 file=$2
        shift 2
        size=$(wc -c <"$file")
        cat "$file" >>"$out"
        head -c $(((4096 - size % 4096) % 4096)) /dev/zero >>"$out"
        { u32 "$block"; u32 "$size"; u32 1; } | dd of="$table" bs=1 seek=$((index * 12)) conv=notrunc status=none
        block=$((block + (size + 4095) / 4096))
    done
    cat "$table" >>"$out"
}

# Two HOGs listing the same names, each with other songs, and a twin of another kind. With
# `midi`, of songs that convert to MIDI: the demo archive's.
make_hogs() {
    if [ "${1:-}" = midi ]; then
        "$MAKE_DEMO" DEMO.RES && "$QUORVEL" -q -o parts DEMO.RES
        cp parts/DEMO000.hmp s1
        cp parts/DEMO001.hmp s2
        cp parts/DEMO002.hmp s3
        cp parts/DEMO003.hmp s4
        cp parts/DEMO001.hmp s5
        rm -r parts DEMO.RES
    else
        for i in 1 2 3 4 5; do song "$i" >"s$i"; done
    fi
    printf 'descent.hmp melo.bnk drum.bnk\n' >sng
    { printf 'DHF'; hog_entry descent.sng sng; hog_entry descent.hmp s1; hog_entry game01.hmp s2; hog_entry game01.hmq s3; } >A.HOG
    { printf 'DHF'; hog_entry descent.hmp s4; hog_entry game01.hmp s5; } >B.HOG
}

# tree: every file below the working directory, sorted, one line.
tree() { find . -type f | LC_ALL=C sort | tr '\n' ' '; }

# Two archives of the same entry names into one output folder: one run, and two runs.
scratch
make_hogs midi
run "two archives in one run" 0 "" "" -- -q -m -r -o music A.HOG B.HOG
want="./A.HOG ./B.HOG ./music/A.HOG/descent.hmp ./music/A.HOG/descent.mid ./music/A.HOG/game01.hmp ./music/A.HOG/game01.hmq ./music/A.HOG/game01.hmq.mid ./music/A.HOG/game01.mid ./music/B.HOG/descent.hmp ./music/B.HOG/descent.mid ./music/B.HOG/game01.hmp ./music/B.HOG/game01.mid ./s1 ./s2 ./s3 ./s4 ./s5 ./sng "
[ "$(tree)" = "$want" ] || fail_case "two archives in one run: files" "$(tree)" "wanted: $want"
expect_same "A's descent.hmp" music/A.HOG/descent.hmp s1
expect_same "B's descent.hmp" music/B.HOG/descent.hmp s4
expect_same "A's FM twin" music/A.HOG/game01.hmq s3
rm -r music
run "the first of two runs" 0 "" "" -- -q -m -o music A.HOG
run "the second of two runs" 0 "" "" -- -q -m -o music B.HOG
[ "$(tree)" = "$want" ] || fail_case "two archives in two runs: files" "$(tree)" "wanted: $want"
expect_same "A's descent.hmp, two runs" music/A.HOG/descent.hmp s1
expect_same "B's descent.hmp, two runs" music/B.HOG/descent.hmp s4

# A run over several files gives an input the names a run over that one file gives it.
run "-r over one archive" 0 "" "" -- -q -r -o music2 A.HOG
(cd music && find A.HOG -name '*.hmp' | LC_ALL=C sort) >one
(cd music2 && find A.HOG -name '*.hmp' | LC_ALL=C sort) >many
expect_same "-r names as a single run" one many

# The report: -v tells the entry, the files and the instrument banks of the song list.
scratch
make_hogs
run "-v tells the entry" 0 "$BANNER$(report 67 57)
  1 track, unknown header
  hog entry 1 \"descent.hmp\", 57 bytes, instrument banks melo.bnk and drum.bnk
  written music/A.HOG/descent.hmp
$(report 141 64)
  2 tracks, old header, 1016102912 ticks per second
  hog entry 2 \"game01.hmp\", 64 bytes
  written music/A.HOG/game01.hmp
$(report 222 71)
  3 tracks, old header, 1016102912 ticks per second
  hog entry 3 \"game01.hmq\", 71 bytes
  written music/A.HOG/game01.hmq
" "quorvel: 3 songs written to music from 1 input; 0 signatures gave no song
" -- -v -o music A.HOG

# Without -o the folder lies beside the input, as the numbered names do.
scratch
make_hogs
mkdir G && cp A.HOG A.HOG.orig && mv A.HOG G/
run "beside the input" 0 "" "" -- -q G/A.HOG
[ -f G/A.HOG.songs/descent.hmp ] && [ -f G/A.HOG.songs/game01.hmq ] || fail_case "beside the input: files" "$(tree)"
# With -o naming the archive's own folder, the archive holds the folder's name.
run "-o the archive's own folder" 0 "" "" -- -q -o G G/A.HOG
(cd G && expect_files "-o the archive's own folder: files" A.HOG A.HOG.songs)
cmp -s G/A.HOG A.HOG.orig || fail_case "-o the archive's own folder: the archive is untouched"

# --numbered gives the numbered names, and so does the classic form, byte for byte.
scratch
make_hogs midi
run "--numbered" 0 "" "" -- -q -m --numbered -o music A.HOG
(cd music && expect_files "--numbered: files" A000.hmp A000.mid A001.hmp A001.mid A002.hmp A002.mid)
scratch
make_hogs
run "the classic form" 0 "$BANNER$(report 67 57)
$(report 141 64)
$(report 222 71)
" "" -- A.HOG
[ -f A000.hmp ] && [ -f A002.hmp ] && [ ! -e A.HOG.songs ] || fail_case "the classic form: files" "$(tree)"
# --name names every song by its prefix.
run "--name" 0 "" "" -- -q --name tune -o named A.HOG
(cd named && expect_files "--name: files" tune000.hmp tune001.hmp tune002.hmp)

# Song banks: named by the table index, in three digits, each bank in its folder.
scratch
song 1 >s1
song 2 >s2
song 3 >s3
mkdir tekwar witch
bank tekwar/SONGS 0 s1 17 s2
bank witch/W_SONGS 0 s3 1 s1
run "a bank" 0 "" "" -- -q -o music tekwar/SONGS
run "another bank" 0 "" "" -- -q -o music witch/W_SONGS
(cd music && expect_files "two banks: folders" SONGS W_SONGS)
(cd music/SONGS && expect_files "two banks: SONGS" 000.hmp 017.hmp)
(cd music/W_SONGS && expect_files "two banks: W_SONGS" 000.hmp 001.hmp)
expect_same "bank index 17" music/SONGS/017.hmp s2
expect_same "bank index 0" music/W_SONGS/000.hmp s3
if "$QUORVEL" --help | grep -q -- --json; then
    "$QUORVEL" --json -l tekwar/SONGS | tr -d '\r' | grep '"type":"song"' | sed 's/.*"notes":\[\],//' >records
    tail=',"loop_start_seconds":null,"loop_end_seconds":null,"source_name":null,"rendered_seconds":null,"loop_start_sample":null,"loop_length_samples":null,"melodic_bank":null,"drum_bank":null,"rendered_loop":null,"gain_db":null,"peak_dbfs":null,"devices":null}'
    printf '%s\n' '"entry":{"container":"bank","name":null,"index":0,"size":57},"instrument_banks":null'"$tail" \
        '"entry":{"container":"bank","name":null,"index":17,"size":64},"instrument_banks":null'"$tail" >want
    expect_same "bank entries in JSON" records want
fi

# Names from the input never leave their folder, are changed by the rule with a note, and
# names that end up equal are told apart.
scratch
for i in 1 2 3 4 5 6 7 8 9; do song "$i" >"s$i"; done
{
    printf 'DHF'
    hog_entry '../x.hmp' s1
    hog_entry 'a/b' s2
    hog_entry 'CON' s3
    hog_entry 'x\001' s4
    hog_entry 'thirteenbytes' s5
    hog_entry 'same.hmp' s6
    hog_entry 'SAME.HMP' s7
    hog_entry '' s8
    hog_entry '..' s9
} >H.HOG
# The escape's backslash, as the Windows suite's separators read it.
BS='\'
[ "$WINDOWS" = 1 ] && BS=/
run "hostile names" 0 "" "quorvel: out/H.HOG/.._x.hmp: named from the archive's entry \"../x.hmp\" (characters no file name may hold became '_')
quorvel: out/H.HOG/a_b: named from the archive's entry \"a/b\" (characters no file name may hold became '_')
quorvel: out/H.HOG/_CON: named from the archive's entry \"CON\" (a device name on Windows)
quorvel: out/H.HOG/x_: named from the archive's entry \"x${BS}x01\" (characters no file name may hold became '_')
quorvel: out/H.HOG/SAME~2.HMP: named from the archive's entry \"SAME.HMP\" (another entry or song has its name)
quorvel: out/H.HOG/H008.hmp: numbered: nothing is left of the name of the archive's entry \"..\" (trailing dots or spaces dropped)
" -- -q -o out H.HOG
(cd out/H.HOG && expect_files "hostile names: files" .._x.hmp a_b _CON x_ thirteenbytes same.hmp SAME~2.HMP H007.hmp H008.hmp)
[ "$(find . -newer H.HOG -type f | grep -v '^./out/H.HOG/' | wc -l)" = 0 ] || fail_case "hostile names: nothing outside the folder" "$(tree)"
expect_same "hostile names: the empty name is numbered" out/H.HOG/H007.hmp s8
expect_same "hostile names: 13 bytes and no NUL" out/H.HOG/thirteenbytes s5

# A damaged or foreign directory is ignored, said with -v, and the songs are numbered.
scratch
make_hogs
{ cat A.HOG; printf x; } >BAD.HOG
run "a damaged HOG is numbered" 0 "" "" -- -q -o out BAD.HOG
(cd out && expect_files "a damaged HOG: files" BAD000.hmp BAD001.hmp BAD002.hmp)
run "a damaged HOG, -v" 0 "$BANNER$(report 67 57)
  1 track, unknown header
  written out2/BAD000.hmp
$(report 141 64)
  2 tracks, old header, 1016102912 ticks per second
  written out2/BAD001.hmp
$(report 222 71)
  3 tracks, old header, 1016102912 ticks per second
  written out2/BAD002.hmp
" "quorvel: BAD.HOG: its HOG directory does not hold: entry 4's header is cut off by the end of the input; the songs are numbered
quorvel: 3 songs written to out2 from 1 input; 0 signatures gave no song
" -- -v -o out2 BAD.HOG

# Standard input: a file is read as a file, directory and all; a HOG through a pipe is
# followed as it is read; a bank through a pipe, whose table comes last, keeps numbered names.
scratch
make_hogs
run "a HOG as a file on standard input" 0 "" "" -- -q -o music - <A.HOG
(cd music/stdin && expect_files "stdin file: files" descent.hmp game01.hmp game01.hmq)
cat A.HOG | "$QUORVEL" -q -o piped - || fail_case "a HOG through a pipe" "status $?"
(cd piped/stdin && expect_files "a HOG through a pipe: files" descent.hmp game01.hmp game01.hmq)
{ cat A.HOG; printf x; } | "$QUORVEL" -q -v -o cut - >/dev/null 2>err
[ "$WINDOWS" = 1 ] && sed -i 's/\r$//' err
grep -q -x "quorvel: -: its HOG directory does not hold: entry 4's header is cut off by the end of the input; the songs named from it keep their names" err ||
    fail_case "a damaged HOG through a pipe: said" "$(cat err)"
(cd cut/stdin && expect_files "a damaged HOG through a pipe: files" descent.hmp game01.hmp game01.hmq)
bank SONGS 0 s1 17 s2
cat SONGS | "$QUORVEL" -q -o banked - || fail_case "a bank through a pipe" "status $?"
(cd banked && expect_files "a bank through a pipe: files" stdin000.hmp stdin001.hmp)

# A HOG larger than 64 MiB is scanned by many threads, and its songs are named the same.
scratch
song 1 >s1
song 2 >s2
head -c $((65 << 20)) /dev/zero >zeros
{ printf 'DHF'; hog_entry first.hmp s1; hog_entry filler.bin zeros; hog_entry last.hmq s2; } >BIG.HOG
rm zeros
run "a large HOG, many threads" 0 "" "" -- -q -j 4 -o many BIG.HOG
run "a large HOG, one thread" 0 "" "" -- -q -j 1 -o one BIG.HOG
(cd many/BIG.HOG && expect_files "a large HOG: names" first.hmp last.hmq)
expect_same "a large HOG: the last song" many/BIG.HOG/last.hmq one/BIG.HOG/last.hmq
rm BIG.HOG

# An input whose place is where an archive's entry names a song: refused before anything is
# written, as for a numbered name.
scratch
make_hogs
mkdir -p X/d/A.HOG W/X/d
cp s1 X/d/A.HOG/GAME01.MID
cp A.HOG W/X/d/A.HOG
cd W
run "a place where an entry names a song" 1 "$BANNER" \
    "quorvel: X/d/A.HOG names a song out/X/d/A.HOG/GAME01.MID, where ../X/d/A.HOG/GAME01.MID puts its songs; nothing written"$'\n' -- -r -o out ../X/d/A.HOG/GAME01.MID X/d/A.HOG
[ -e out ] && fail_case "an entry's name: nothing written before the place check" "$(find out)"
cd ..

# A file that is one song, from its first byte to its last, is named after itself, its files
# beside it too; an HMP song's copy leaves out the branch data a game's file ends with.
# --numbered, the classic form, a file holding more, standard input, and a name that would be
# the input itself keep the numbered names.
scratch
"$MAKE_DEMO" DEMO.RES
"$QUORVEL" -q -o plain DEMO.RES
"$QUORVEL" -q -w -o whole DEMO.RES
hmi_song 2 >credits.hmi
cp whole/DEMO001.hmp title.hmp
run "a loose HMI song" 0 "" "" -- -q -m -o lo credits.hmi
(cd lo && expect_files "a loose HMI song: files" credits.hmi credits.mid)
expect_same "a loose HMI song: its bytes" lo/credits.hmi credits.hmi
run "a loose HMP song ending in its branch data" 0 "" "" -- -q -m -o lo2 title.hmp
(cd lo2 && expect_files "a loose HMP song: files" title.hmp title.mid)
expect_same "a loose HMP song: the song without its branch data" lo2/title.hmp plain/DEMO001.hmp
run "a loose song with --numbered" 0 "" "" -- -q --numbered -o lo3 credits.hmi
(cd lo3 && expect_files "a loose song with --numbered: files" credi000.hmi)
mkdir classic && cp credits.hmi title.hmp classic/
(cd classic && "$QUORVEL" title.hmp >/dev/null && expect_files "a loose song, classic form" credits.hmi title.hmp title000.hmp)
cp plain/DEMO001.hmp TUNE.DAT
run "a loose song beside itself" 0 "" "" -- -q -m TUNE.DAT
run "a loose song named as the input" 0 "" "" -- -q credits.hmi
{ cat credits.hmi; printf 'x'; } >more.dat
run "a song and a byte more" 0 "" "" -- -q -o lo4 more.dat
run "a loose song through standard input" 0 "" "" -- -q -o lo5 - <credits.hmi
expect_files "loose songs beside their inputs" DEMO.RES TUNE.DAT TUNE.hmp TUNE.mid classic credi000.hmi \
    credits.hmi lo lo2 lo3 lo4 lo5 more.dat plain title.hmp whole
(cd lo4 && expect_files "a song and a byte more: files" more000.hmi)
(cd lo5 && expect_files "standard input: files" stdin000.hmi)

finish
