#!/usr/bin/env bash
# --layout dxx-rebirth: a .dxa per HOG, a zip holding each song's audio (or MIDI) file under its
# entry's name and a dxx-r.sng in the order of the HOG's descent.sng, as DXX-Rebirth reads it:
# one name a line, cut at its first white space, at most 15 characters.
source "$(dirname "$0")/lib.sh" "$@"
SAME_SEPARATORS=1

usage=$'Usage: quorvel [options] <file> [minsize]\nTry \'quorvel --help\' for more information.\n'
if "$QUORVEL" --layout dxx-rebirth -m -l x 2>&1 | grep -q 'not in this build'; then
    run "dxx-rebirth in a build without libzip" 1 "" "quorvel: option '--layout dxx-rebirth' is not in this build (it needs libzip)"$'\n'"$usage" -- --layout dxx-rebirth -m x
    echo "NOTE: this build has no libzip; only its refusal was checked"
    finish
    exit 0
fi
if ! command -v python3 >/dev/null; then
    skip_case "--layout dxx-rebirth" "python3 reads the .dxa back, and is missing"
    finish
    exit 0
fi

# hog_entry NAME FILE: a HOG entry: NAME (at most 12 characters) NUL-padded to 13 bytes, the
# size of FILE, its bytes.
hog_entry() {
    [ "${#1}" -le 12 ] || { fail_case "hog_entry: $1 is too long for a HOG"; return; }
    printf '%s' "$1"
    head -c $((13 - ${#1})) /dev/zero
    le32 "$(wc -c <"$2")"
    cat "$2"
}

# zip_names FILE: the names a zip archive holds, one a line, sorted; zip_read FILE NAME: one's
# bytes. Through Python's zipfile, a reader of its own.
zip_names() { python3 -c 'import sys, zipfile; print("\n".join(sorted(zipfile.ZipFile(sys.argv[1]).namelist())))' "$1"; }
zip_read() { python3 -c 'import sys, zipfile; sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]))' "$1" "$2"; }

# s1 ... s4: the demo's songs, which convert and render.
demo_songs() {
    "$MAKE_DEMO" DEMO.RES
    "$QUORVEL" -q -o demo DEMO.RES
    local i
    for i in 1 2 3 4; do cp "demo/DEMO00$((i - 1)).hmp" "s$i"; done
    rm -r demo DEMO.RES
}

run "dxx-rebirth without a file it plays" 1 "" "quorvel: option '--layout dxx-rebirth' goes with --render ogg or flac, or --midi"$'\n'"$usage" -- --layout dxx-rebirth x
run "dxx-rebirth with wav" 1 "" "quorvel: option '--layout dxx-rebirth' goes with --render ogg or flac, or --midi"$'\n'"$usage" -- --layout dxx-rebirth --render wav x

# A HOG whose walk and song list disagree: the list decides the order; a song it does not name
# is in the archive but not in the list; the FM twin is left out of a pack, not of --midi.
scratch
demo_songs
printf 'descent.hmp\tmelodic.bnk drums.bnk\n\nbriefing.hmp melodic.bnk drums.bnk\r\nendlevel.hmp melodic.bnk drums.bnk\ngame01.hmp melodic.bnk drums.bnk\n' >sng
{
    printf 'DHF'
    hog_entry game01.hmp s1
    hog_entry game01.hmq s2
    hog_entry endlevel.hmp s3
    hog_entry descent.sng sng
    hog_entry extra.hmp s4
    hog_entry descent.hmp s2
} >DESCENT.HOG
run "a .dxa of MIDI files" 0 "" "" -- -q -m -o pack --layout dxx-rebirth DESCENT.HOG
(cd pack && expect_files "a .dxa beside the archive's folder" DESCENT.HOG descent.dxa)
[ "$(zip_names pack/descent.dxa | tr '\n' ' ')" = "descent.mid dxx-r.sng endlevel.mid extra.mid game01.hmq.mid game01.mid " ] ||
    fail_case "the .dxa holds the songs and dxx-r.sng" "$(zip_names pack/descent.dxa)"
zip_read pack/descent.dxa dxx-r.sng >got
printf 'descent.mid\nendlevel.mid\ngame01.mid\n' >want
expect_same "dxx-r.sng in descent.sng's order" got want
zip_read pack/descent.dxa game01.mid >got
expect_same "a song in the .dxa is its file" got pack/DESCENT.HOG/game01.mid
# DXX-Rebirth's rules: each line's name, cut at the first white space, within 15 characters,
# naming a file of the archive with an extension the port plays.
while read -r line; do
    name=${line%%[[:space:]]*}
    [ "${#name}" -le 15 ] || fail_case "dxx-r.sng: $name is within 15 characters"
    case "$name" in *.ogg | *.flac | *.mp3 | *.mid) ;; *) fail_case "dxx-r.sng: $name has an extension the port plays" ;; esac
    zip_names pack/descent.dxa | grep -qx "$name" || fail_case "dxx-r.sng: $name is in the archive"
done < <(zip_read pack/descent.dxa dxx-r.sng)

# -n keeps the .dxa there; a run again replaces it.
echo mine >pack/descent.dxa
run "-n keeps a .dxa" 0 "" "quorvel: pack/descent.dxa: exists; kept (--no-clobber)"$'\n' -- -q -n -m -o pack --layout dxx-rebirth DESCENT.HOG
[ "$(cat pack/descent.dxa)" = mine ] || fail_case "-n keeps a .dxa: its bytes"
run "a .dxa replaced" 0 "" "" -- -q -m -o pack --layout dxx-rebirth DESCENT.HOG
[ "$(zip_names pack/descent.dxa | wc -l)" = 6 ] || fail_case "a .dxa replaced" "$(zip_names pack/descent.dxa)"
ls pack | grep -q part && fail_case "no temporary left" "$(ls pack)"

# A pack: the audio files, the FM twin left out.
if "$QUORVEL" --render ogg -l x 2>&1 | grep -q 'not in this build'; then
    skip_case "a .dxa of Ogg files" "this build has no --render"
else
    "$MAKE_DEMO" --soundfont sine.sf2
    run "a .dxa of Ogg files" 0 "" "quorvel: ogg/DESCENT.HOG/game01.hmq: not rendered: an FM twin, which a General MIDI pack leaves out (--fm-twins or --synth opl3 renders it)"$'\n' -- -q -o ogg --pack --render ogg --soundfont sine.sf2 --layout dxx-rebirth DESCENT.HOG
    [ "$(zip_names ogg/descent.dxa | tr '\n' ' ')" = "descent.ogg dxx-r.sng endlevel.ogg extra.ogg game01.ogg " ] ||
        fail_case "a .dxa of Ogg files: names" "$(zip_names ogg/descent.dxa)"
    zip_read ogg/descent.dxa dxx-r.sng >got
    printf 'descent.ogg\nendlevel.ogg\ngame01.ogg\n' >want
    expect_same "a .dxa of Ogg files: dxx-r.sng" got want
fi

# A HOG without a song list: its walk's order. A name over 15 characters is said.
scratch
demo_songs
{
    printf 'DHF'
    hog_entry b.hmp s1
    hog_entry abcdefgh.hmq s2
} >D2.HOG
run "a HOG without descent.sng" 0 "" "quorvel: out/d2.dxa: dxx-r.sng: DXX-Rebirth reads only the first 15 characters of abcdefgh.hmq.mid"$'\n' -- -q -m -o out --layout dxx-rebirth D2.HOG
zip_read out/d2.dxa dxx-r.sng >got
printf 'b.mid\nabcdefgh.hmq.mid\n' >want
expect_same "without descent.sng: the walk's order" got want

# An input that is no HOG gives no .dxa.
scratch
demo_songs
cp s1 MUSIC.DAT
run "no HOG, no .dxa" 0 "" "" -- -q -m -o out --layout dxx-rebirth MUSIC.DAT
(cd out && expect_files "no HOG, no .dxa: files" MUSIC.hmp MUSIC.mid)

finish
