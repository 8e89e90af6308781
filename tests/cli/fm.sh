#!/usr/bin/env bash
# --synth opl3 and opl2: the demo HOG rendered with instrument banks of the suite's own, song by
# song as its song list names them, else the archive's melodic.bnk and drum.bnk, else --banks;
# the same bytes on one thread and many; damaged banks refused or passed over with a note; the
# options' errors.
source "$(dirname "$0")/lib.sh" "$@"
FM_HOG_PY=$(realpath "$(dirname "$0")/fm_hog.py")

usage=$'Usage: quorvel [options] <file> [minsize]\nTry \'quorvel --help\' for more information.\n'

scratch
if "$QUORVEL" --render wav -l x 2>&1 | grep -q 'not in this build'; then
    echo "NOTE: this build has no --render; --synth was not checked"
    finish
    exit 0
fi
"$MAKE_DEMO" --hog DEMO.HOG
if "$QUORVEL" --render wav --synth opl3 --banks a,b -o out DEMO.HOG 2>&1 | grep -q 'has no FM synthesis\|cannot load'; then
    echo "NOTE: this build or machine has no FM synthesis; only its refusal was seen"
    finish
    exit 0
fi

# make_fm_hog OUT DEMO_HOG SNG [NAME=MULTIPLE ...] and write_bank OUT MULTIPLE: see fm_hog.py.
make_fm_hog() { python3 "$FM_HOG_PY" hog "$@"; }
write_bank() { python3 "$FM_HOG_PY" bank "$@"; }
DEMO_HOG=$PWD/DEMO.HOG
songs="descent game01 game01.hmq endlevel"
pairs='descent.hmp melodic.bnk drum.bnk|game01.hmp d2melod.bnk d2drums.bnk|game01.hmq d2melod.bnk d2drums.bnk|endlevel.hmp melodic.bnk drum.bnk|'

# Every song rendered, with the pair its song list names; the same bytes at -j1 and -j8.
scratch
make_fm_hog FM.HOG "$DEMO_HOG" "$pairs" melodic.bnk=1 drum.bnk=1 d2melod.bnk=2 d2drums.bnk=2
"$QUORVEL" -q --render wav --synth opl3 -j1 -o one FM.HOG 2>err1 || fail_case "--synth opl3 runs" "$(cat err1)"
"$QUORVEL" -q --render wav --synth opl3 -j8 -o many FM.HOG 2>err8 || fail_case "--synth opl3 -j8 runs" "$(cat err8)"
[ -s err1 ] && fail_case "--synth opl3 with good banks has nothing to say" "$(cat err1)"
for name in descent.wav game01.wav game01.hmq.wav endlevel.wav; do
    [ "$(head -c 4 "one/FM.HOG/$name" 2>/dev/null)" = RIFF ] || fail_case "--synth opl3 renders $name" "$(ls one/FM.HOG)"
    expect_same "--synth opl3: $name the same at -j1 and -j8" "one/FM.HOG/$name" "many/FM.HOG/$name"
done
# A second run gives the same bytes; opl2 and opl3 differ (9 voices, one speaker setting).
"$QUORVEL" -q --render wav --synth opl3 -o again FM.HOG 2>/dev/null
expect_same "--synth opl3: the same bytes every run" one/FM.HOG/game01.wav again/FM.HOG/game01.wav
"$QUORVEL" -q --render wav --synth opl2 -o two FM.HOG 2>/dev/null
[ -s two/FM.HOG/game01.wav ] || fail_case "--synth opl2 renders"

# The song list's pair comes first: game01 with the archive's own pair sounds otherwise.
make_fm_hog OWN.HOG "$DEMO_HOG" "${pairs//d2melod.bnk d2drums.bnk/melodic.bnk drum.bnk}" melodic.bnk=1 drum.bnk=1 d2melod.bnk=2 d2drums.bnk=2
"$QUORVEL" -q --render wav --synth opl3 -o own OWN.HOG 2>/dev/null
cmp -s one/FM.HOG/game01.wav own/OWN.HOG/game01.wav && fail_case "the song list's banks are the ones played"
expect_same "the same banks give the same song" one/FM.HOG/descent.wav own/OWN.HOG/descent.wav

# No song list pair: the archive's melodic.bnk and drum.bnk.
make_fm_hog PLAIN.HOG "$DEMO_HOG" "" melodic.bnk=1 drum.bnk=1
"$QUORVEL" -q --render wav --synth opl3 -o plain PLAIN.HOG 2>err || fail_case "the archive's own banks" "$(cat err)"
expect_same "the archive's own banks play a song the list does not name" one/FM.HOG/descent.wav plain/PLAIN.HOG/descent.wav

# In a pack, the FM twin game01.hmq is the FM synthesis's: the SoundFont leaves it out.
"$QUORVEL" -q --render wav --pack --synth opl3 -o fmpack FM.HOG 2>err
[ -s fmpack/FM.HOG/game01.hmq.wav ] || fail_case "--synth opl3 --pack renders the FM twin" "$(cat err)"
"$MAKE_DEMO" --soundfont sine.sf2
"$QUORVEL" -q --render wav --pack --soundfont sine.sf2 -o sfpack FM.HOG 2>err
[ -e sfpack/FM.HOG/game01.hmq.wav ] && fail_case "a SoundFont pack leaves the FM twin out"
[ -s sfpack/FM.HOG/game01.wav ] || fail_case "a SoundFont pack renders the General MIDI twin"
grep -q "sfpack/FM.HOG/game01.hmq: not rendered: an FM twin, which a General MIDI pack leaves out (--fm-twins or --synth opl3 renders it)" err ||
    fail_case "a SoundFont pack says why the FM twin is left out" "$(cat err)"

# Damaged banks in the archive: passed over with a note, then --banks, else not rendered.
make_fm_hog BAD.HOG "$DEMO_HOG" "$pairs" melodic.bnk=bad drum.bnk=1 d2melod.bnk=2 d2drums.bnk=2
"$QUORVEL" -q --render wav --synth opl3 -o bad BAD.HOG 2>err
grep -q "bad/BAD.HOG/descent.hmp: instrument bank melodic.bnk not used: shorter than a bank's header" err ||
    fail_case "a damaged bank is told" "$(cat err)"
grep -q "bad/BAD.HOG/descent.hmp: not rendered: no FM instrument banks to play it with (name them with --banks MELODIC,DRUM)" err ||
    fail_case "a song with no bank is not rendered, with a note" "$(cat err)"
[ -e bad/BAD.HOG/descent.wav ] && fail_case "a song with no bank leaves no audio"
expect_same "a damaged bank does not touch the songs of another pair" one/FM.HOG/game01.wav bad/BAD.HOG/game01.wav
write_bank m.bnk 1
write_bank d.bnk 1
"$QUORVEL" -q --render wav --synth opl3 --banks m.bnk,d.bnk -o given BAD.HOG 2>err
expect_same "--banks plays what the archive cannot" one/FM.HOG/descent.wav given/BAD.HOG/descent.wav

# --banks naming a damaged or missing file ends the run before anything is written.
write_bank bad.bnk bad
scratch_dir=$PWD
run "--banks with a damaged bank" 1 "" "quorvel: bad.bnk: not an instrument bank: shorter than a bank's header"$'\n' -- -q --render wav --synth opl3 --banks m.bnk,bad.bnk -o refused FM.HOG
run "--banks with a missing bank" 1 "" "quorvel: none.bnk: No such file or directory"$'\n' -- -q --render wav --synth opl3 --banks none.bnk,d.bnk -o refused FM.HOG
[ -e "$scratch_dir/refused" ] && fail_case "a refused bank writes nothing" "$(ls -R refused)"

# The card each synth stands for: OPL3 plays the tracks for FM and for the OPL3, OPL2 the FM
# ones alone, and neither a song for General MIDI unless --device asks; the .mid keeps every
# track. JSON names the banks the audio played with.
scratch
write_bank m.bnk 1
write_bank d.bnk 1
"$MAKE_DEMO" DEMO.RES
"$QUORVEL" -q -o songs DEMO.RES
for card in fm:$((0xA002)) opl3:$((0xA009)) gm:$((0xA000)); do
    cp songs/DEMO000.hmp "${card%:*}.hmp"
    name_cards "${card%:*}.hmp" "${card#*:}"
done
while IFS='|' read -r desc song note args; do
    [ -z "$desc" ] && continue
    read -ra argv <<<"$args"
    out=out.$RANDOM
    "$QUORVEL" -q --render wav --banks m.bnk,d.bnk -o "$out" "${argv[@]}" "$song.hmp" 2>err
    if [ -z "$note" ]; then
        [ "$(head -c 4 "$out/$song.wav" 2>/dev/null)" = RIFF ] || fail_case "$desc" "$(cat err)"
    else
        [ "$(cat err)" = "quorvel: $out/$song.hmp: not rendered: $note" ] || fail_case "$desc" "$(cat err)"
        [ -e "$out/$song.wav" ] && fail_case "$desc: no silent audio"
    fi
done <<'CASES'
opl3 plays a song for FM|fm||--synth opl3
opl3 plays a song for the OPL3|opl3||--synth opl3
opl2 plays a song for FM|fm||--synth opl2
opl2 has no track of a song for the OPL3|opl3|no track plays on fm (its tracks are for opl3)|--synth opl2
--device opl3 plays a song for FM|fm||--synth opl2 --device opl3
opl3 has no track of a song for General MIDI|gm|no track plays on opl3 (its tracks are for general-midi)|--synth opl3
--device general-midi on the FM chip|gm||--synth opl3 --device general-midi
CASES
for song in gm fm; do
    "$QUORVEL" -q --json -m --render wav --synth opl3 --banks m.bnk,d.bnk -o json "$song.hmp" 2>err
done >records
grep -q '"files":\["json/fm.hmp","json/fm.mid","json/fm.wav"\],.*"melodic_bank":"m.bnk","drum_bank":"d.bnk",.*"devices":\[\["fm"\],' records ||
    fail_case "JSON names the banks played and the cards of each track" "$(cat records)"
grep -q '"files":\["json/gm.hmp","json/gm.mid"\],.*"melodic_bank":null,"drum_bank":null,.*"devices":\[\["general-midi"\],' records ||
    fail_case "a song not rendered names no banks; its .mid keeps every track" "$(cat records)"
"$QUORVEL" -q -m -o whole songs/DEMO000.hmp
expect_same "the .mid of --synth opl3 keeps every track" json/gm.mid whole/DEMO000.mid

# The options and their values.
scratch
while IFS='|' read -r desc error args; do
    [ -z "$desc" ] && continue
    read -ra argv <<<"$args"
    run "$desc" 1 "" "quorvel: $error"$'\n'"$usage" -- "${argv[@]}"
done <<'CASES'
an unknown synthesis|option '--synth' needs soundfont, opl3 or opl2, not 'opl4'|--render wav --synth opl4 X
--synth without --render|options '--synth' and '--banks' go with --render|--synth opl3 X
--banks without --render|options '--synth' and '--banks' go with --render|--synth opl3 --banks a,b X
--banks with the SoundFont|option '--banks' goes with --synth opl3 or opl2|--render wav --banks a,b X
--banks of one file|option '--banks' needs two files, MELODIC,DRUM, not 'a.bnk'|--render wav --synth opl3 --banks a.bnk X
--banks without a drum bank|option '--banks' needs two files, MELODIC,DRUM, not 'a.bnk,'|--render wav --synth opl3 --banks a.bnk, X
--soundfont with the FM chip|option '--soundfont' goes with --synth soundfont|--render wav --synth opl3 --soundfont a.sf2 X
CASES

finish
