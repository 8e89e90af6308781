#!/usr/bin/env bash
# Daggerfall's BSA archives (ARENA2/MIDI.BSA) as containers: named records name their songs,
# numbered ones by their id, in the archive's folder, whatever the archive's file is called; a
# damaged directory is said with -v and its songs are numbered; a stream keeps numbered names.
source "$(dirname "$0")/lib.sh" "$@"
SAME_SEPARATORS=1

# bsa OUT named|numbered NAME-OR-ID FILE...: a BSA of the FILEs: the record count and the type,
# the records back to back, then the directory (a 14-byte NUL-padded name or a u32 id, and the
# size, per record).
bsa() {
    local out=$1 type=$2 count name_bytes
    shift 2
    count=$(($# / 2))
    {
        printf "\\x$(printf %02x $((count & 255)))\\x$(printf %02x $((count >> 8)))"
        if [ "$type" = named ]; then printf '\x00\x01'; else printf '\x00\x02'; fi
        local args=("$@") i
        for ((i = 1; i < $#; i += 2)); do cat "${args[i]}"; done
        for ((i = 0; i < $#; i += 2)); do
            if [ "$type" = named ]; then
                name_bytes=$(printf "${args[i]}" | wc -c)
                printf "${args[i]}"
                head -c $((14 - name_bytes)) /dev/zero
            else
                le32 "${args[i]}"
            fi
            le32 "$(wc -c <"${args[i + 1]}")"
        done
    } >"$out"
}

tree() { find . -type f -newer s3 | LC_ALL=C sort | tr '\n' ' '; }

TWO=$(hmi_song_size 2)
THREE=$(hmi_song_size 3)

scratch
hmi_song 2 >s1
hmi_song 3 night.mid >s2
hmi_song 1 >s3
mkdir ARENA2
bsa ARENA2/MIDI.BSA named GDAY___D.HMI s1 NIGHT.HMI s2
run "a BSA's named records" 0 "$BANNER$(hmi_report 4 "$TWO")
$(hmi_report $((4 + TWO)) "$THREE")
" "" -- -o out ARENA2/MIDI.BSA
(cd out/MIDI.BSA && expect_files "named records: files" GDAY___D.HMI NIGHT.HMI)
expect_same "the first record's song" out/MIDI.BSA/GDAY___D.HMI s1
expect_same "the second record's song" out/MIDI.BSA/NIGHT.HMI s2
run "-v tells the record" 0 "$BANNER$(hmi_report 4 "$TWO")
  2 tracks, 120 ticks per second, plays 0.5 s, made from intro.mid
  bsa entry 0 \"GDAY___D.HMI\", $TWO bytes
  written v/MIDI.BSA/GDAY___D.HMI
$(hmi_report $((4 + TWO)) "$THREE")
  3 tracks, 120 ticks per second, plays 0.5 s, made from night.mid
  bsa entry 1 \"NIGHT.HMI\", $THREE bytes
  written v/MIDI.BSA/NIGHT.HMI
" "quorvel: 2 songs written to v from 1 input; 0 signatures gave no song
" -- -v -o v ARENA2/MIDI.BSA
# Known by its layout: any name, any letter case.
cp ARENA2/MIDI.BSA midi.bsa
run "a BSA in lower case" 0 "" "" -- -q -m -o lower midi.bsa
(cd lower/midi.bsa && expect_files "lower case: files" GDAY___D.HMI GDAY___D.HMI.mid NIGHT.HMI NIGHT.HMI.mid)
if "$QUORVEL" --help | grep -q -- --json; then
    "$QUORVEL" --json -l ARENA2/MIDI.BSA | tr -d '\r' | grep -o '"entry":{[^}]*}' >records
    printf '%s\n' "\"entry\":{\"container\":\"bsa\",\"name\":\"GDAY___D.HMI\",\"index\":0,\"size\":$TWO}" \
        "\"entry\":{\"container\":\"bsa\",\"name\":\"NIGHT.HMI\",\"index\":1,\"size\":$THREE}" >want
    expect_same "BSA records in JSON" records want
else
    skip_case "BSA records in JSON" "this build has no --json"
fi

# Numbered records are named by their id.
scratch
hmi_song 2 >s1
hmi_song 3 >s2
hmi_song 1 >s3
bsa MIDI.BSA numbered 42 s1 7 s2 42 s3
run "a BSA's numbered records" 0 "" "quorvel: out/MIDI.BSA/042~2.hmi: named from the archive's entry 42 (another entry or song has its name)
" -- -q -o out MIDI.BSA
(cd out/MIDI.BSA && expect_files "numbered records: files" 042.hmi 007.hmi 042~2.hmi)
expect_same "record 42" out/MIDI.BSA/042.hmi s1
expect_same "the second record 42" out/MIDI.BSA/042~2.hmi s3
if "$QUORVEL" --help | grep -q -- --json; then
    "$QUORVEL" --json -l MIDI.BSA | tr -d '\r' | grep -o '"entry":{[^}]*}' | head -1 >records
    echo "\"entry\":{\"container\":\"bsa\",\"name\":null,\"index\":42,\"size\":$TWO}" >want
    expect_same "a numbered record in JSON" records want
fi
# Through a pipe the directory, which comes last, is not known in time: numbered names.
cat MIDI.BSA | "$QUORVEL" -q -o piped - || fail_case "a BSA through a pipe" "status $?"
(cd piped && expect_files "a BSA through a pipe: files" stdin000.hmi stdin001.hmi stdin002.hmi)

# Names from the input never leave their folder; a damaged directory numbers the songs.
scratch
hmi_song 2 >s1
hmi_song 3 >s2
hmi_song 1 >s3
bsa H.BSA named '../x.hmi' s1 'CON.HMI' s2 'x\001' s3
# The escape's backslash, as the Windows suite's separators read it.
BS='\'
[ "$WINDOWS" = 1 ] && BS=/
run "hostile record names" 0 "" "quorvel: out/H.BSA/.._x.hmi: named from the archive's entry \"../x.hmi\" (characters no file name may hold became '_')
quorvel: out/H.BSA/_CON.HMI: named from the archive's entry \"CON.HMI\" (a device name on Windows)
quorvel: out/H.BSA/x_: named from the archive's entry \"x${BS}x01\" (characters no file name may hold became '_')
" -- -q -o out H.BSA
(cd out/H.BSA && expect_files "hostile record names: files" .._x.hmi _CON.HMI x_)
[ "$(tree)" = "./H.BSA ./out/H.BSA/.._x.hmi ./out/H.BSA/_CON.HMI ./out/H.BSA/x_ " ] ||
    fail_case "hostile record names: nothing outside the folder" "$(tree)"
bsa BAD.BSA named A.HMI s1 B.HMI s2
printf x >>BAD.BSA
run "a damaged BSA is numbered" 0 "$BANNER$(hmi_report 4 "$TWO")
  2 tracks, 120 ticks per second, plays 0.5 s, made from intro.mid
  written bad/BAD000.hmi
$(hmi_report $((4 + TWO)) "$THREE")
  3 tracks, 120 ticks per second, plays 0.5 s, made from intro.mid
  written bad/BAD001.hmi
" "quorvel: BAD.BSA: its BSA directory does not hold: record 0 runs into the directory; the songs are numbered
quorvel: 2 songs written to bad from 1 input; 0 signatures gave no song
" -- -v -o bad BAD.BSA

# --layout daggerfall-unity: each record's audio where the port reads replacement music,
# Sound/song_<record>.ogg beside the archive's folder, the name lower case without its
# extension; the songs and their MIDI files stay where they were. It goes with --render ogg.
usage=$'Usage: quorvel [options] <file> [minsize]\nTry \'quorvel --help\' for more information.\n'
scratch
run "an unknown layout" 1 "" "quorvel: option '--layout' needs files, dxx-rebirth or daggerfall-unity, not 'zip'"$'\n'"$usage" -- --layout zip x
if "$QUORVEL" --render ogg -l x 2>&1 | grep -q 'not in this build'; then
    skip_case "--layout daggerfall-unity" "this build has no --render"
else
    run "daggerfall-unity without --render ogg" 1 "" "quorvel: option '--layout daggerfall-unity' goes with --render ogg"$'\n'"$usage" -- --layout daggerfall-unity --render wav x
    "$MAKE_DEMO" --soundfont sine.sf2
    hmi_song 2 >s1
    hmi_song 3 >s2
    hmi_song 1 >s3
    bsa MIDI.BSA named GDAY___D.HMI s1 Night.HMI s2 '../x.hmi' s3
    "$QUORVEL" -q -m -o df --layout daggerfall-unity --render ogg --soundfont sine.sf2 MIDI.BSA 2>/dev/null ||
        fail_case "daggerfall-unity: a named BSA" "status $?"
    (cd df && expect_files "daggerfall-unity: folders" MIDI.BSA Sound)
    (cd df/Sound && expect_files "daggerfall-unity: Sound" song_.._x.ogg song_gday___d.ogg song_night.ogg)
    (cd df/MIDI.BSA && expect_files "daggerfall-unity: the songs" .._x.hmi .._x.hmi.mid GDAY___D.HMI \
        GDAY___D.HMI.mid Night.HMI Night.HMI.mid)
    [ "$(head -c 4 df/Sound/song_night.ogg)" = OggS ] || fail_case "daggerfall-unity: an Ogg file"
    bsa N.BSA numbered 42 s1 7 s2
    run "daggerfall-unity: a numbered BSA" 0 "" "" -- -q -o num --layout daggerfall-unity --render ogg --soundfont sine.sf2 N.BSA
    (cd num/Sound && expect_files "daggerfall-unity: numbered records" song_007.ogg song_042.ogg)
    # A song at no record keeps today's place.
    cp s1 LOOSE.DAT
    run "daggerfall-unity: no BSA" 0 "" "" -- -q -o loose --layout daggerfall-unity --render ogg --soundfont sine.sf2 LOOSE.DAT
    (cd loose && expect_files "daggerfall-unity: no BSA" LOOSE.hmi LOOSE.ogg)
fi

finish
