#!/usr/bin/env bash
# HMI songs from the command line: found beside HMP songs in the option form, one numbering for
# both, .hmi files with their .mid, -t, the facts of -v and --json, a song cut off said aloud,
# streams, --name, --dedupe and --whole; and the classic form, which finds HMP songs alone.
source "$(dirname "$0")/lib.sh" "$@"

TWO=$(hmi_song_size 2)
THREE=$(hmi_song_size 3)
HMP2=$(song 2 | wc -c)
HMP1=$(song 1 | wc -c)

# MIX.DAT: an HMP song of 2 tracks at 0, an HMI song of 3 at 100, an HMP song of 1 after it.
mix() {
    { song 2; head -c $((100 - HMP2)) /dev/zero; hmi_song 3; song 1; } >MIX.DAT
}
AT_HMP1=$((100 + THREE))

scratch
hmi_song 2 >intro.hmi
run "the classic form finds no HMI song" 0 "$BANNER" "" -- intro.hmi
expect_files "the classic form writes nothing for an HMI song" intro.hmi
run "an option finds it" 0 "$BANNER$(hmi_report 0 "$TWO")"$'\n' "" -- -l intro.hmi
run "-v tells its facts" 0 "$BANNER$(hmi_report 0 "$TWO")
  2 tracks, 120 ticks per second, plays 0.5 s, made from intro.mid
" "quorvel: 1 song found (listed, nothing written) from 1 input; 0 signatures gave no song
" -- -v -l intro.hmi

# A song of one track that its header puts on channel 3, its setup events stored on channel 0:
# -v tells the driver's rules that changed it.
scratch
{
    printf 'HMI-MIDISONG061595'
    head -c $((0xD4 - 18)) /dev/zero
    printf '\x78\x00'
    head -c $((0xE4 - 0xD6)) /dev/zero
    le32 1
    le32 $((0x172))
    head -c $((0x172 - 0xEC)) /dev/zero
    le32 $((0x176))
    printf 'HMI-MIDITRACK'
    head -c $((0x57 - 13)) /dev/zero
    le32 $((0x80))
    head -c $((0x79 - 0x5B)) /dev/zero
    printf '\x03'
    head -c $((0x80 - 0x7A)) /dev/zero
    printf '\x00\xb0\x69\x01\x00\x90\x3c\x40\x3c\x3c\xb0\x69\x00\x00\xff\x2f\x00'
    printf 'ch3.mid'
    head -c 9 /dev/zero
} >ch3.hmi
run "-v tells the driver's rules" 0 "$BANNER$(hmi_report 0 "$(wc -c <ch3.hmi)")
  1 track, 120 ticks per second, plays 0.5 s, made from ch3.mid
  as its driver plays it: 1 track played on its header's channel, 2 controllers 105 dropped
" "quorvel: 1 song found (listed, nothing written) from 1 input; 0 signatures gave no song
" -- -v -l ch3.hmi

scratch
mix
run "the classic form numbers the HMP songs alone" 0 "$BANNER$(report 0 "$HMP2")
$(report "$AT_HMP1" "$HMP1")
" "" -- MIX.DAT
expect_files "the classic form's files" MIX.DAT MIX000.hmp MIX001.hmp

scratch
mix
run "both formats in one numbering" 0 "$BANNER$(report 0 "$HMP2")
$(hmi_report 100 "$THREE")
$(report "$AT_HMP1" "$HMP1")
" "" -- -o out MIX.DAT
(cd out && expect_files "a .hmi file for the HMI song" MIX000.hmp MIX001.hmi MIX002.hmp)
cmp -s out/MIX001.hmi <(hmi_song 3) || fail_case "the HMI song's bytes are the song's"

run "-t hmi finds HMI songs alone" 0 "$BANNER$(hmi_report 100 "$THREE")"$'\n' "" -- -t hmi -l MIX.DAT
run "-t hmp finds HMP songs alone" 0 "$BANNER$(report 0 "$HMP2")
$(report "$AT_HMP1" "$HMP1")
" "" -- --type hmp -l MIX.DAT
run "-t hmp,hmi is the default" 0 "$BANNER$(report 0 "$HMP2")
$(hmi_report 100 "$THREE")
$(report "$AT_HMP1" "$HMP1")
" "" -- -t hmi,hmp -l MIX.DAT
for bad in mp3 hmp,hmp hmp, HMI; do
    run "-t $bad is a usage error" 1 "" "quorvel: option '-t' takes hmp, hmi or hmp,hmi, not '$bad'
Usage: quorvel [options] <file> [minsize]
Try 'quorvel --help' for more information.
" -- -t "$bad" -l MIX.DAT
done

run "a stream's HMI songs" 0 "$BANNER$(report 0 "$HMP2")
$(hmi_report 100 "$THREE")
$(report "$AT_HMP1" "$HMP1")
" "" -- -l - <MIX.DAT

scratch
mix
run "--name numbers both formats" 0 "" "" -- -q --name tune -o out MIX.DAT
(cd out && expect_files "--name's files" tune000.hmp tune001.hmi tune002.hmp)
hmi_song 2 >intro.hmi
run "--whole and --midi on an HMI song" 0 "" "" -- -q -w -m -o whole intro.hmi
(cd whole && expect_files "a .mid beside the .hmi" intro.hmi intro.mid)
cmp -s whole/intro.hmi intro.hmi || fail_case "--whole leaves an HMI song as it is"
[ "$(head -c 4 whole/intro.mid)" = MThd ] || fail_case "the HMI song's .mid is a MIDI file"

scratch
{ hmi_song 2; hmi_song 2; } >TWICE.DAT
run "--dedupe writes a repeated HMI song once" 0 "$BANNER$(hmi_report 0 "$TWO")
$(hmi_report "$TWO" "$TWO") (the same as TWICE000.hmi, not written again)
" "" -- --dedupe TWICE.DAT
expect_files "--dedupe's files" TWICE.DAT TWICE000.hmi

scratch
hmi_song 2 | head -c 500 >cut.hmi
run "an HMI song cut off is said aloud" 0 "$BANNER" \
    "quorvel: cut.hmi: no song at position 0: the input ends before the chunk header of track 1 is whole
" -- -l cut.hmi
{ hmi_song 2 | head -c $((TWO - 5)); } >short.hmi
run "one cut in its trailer too" 0 "$BANNER" \
    "quorvel: short.hmi: no song at position 0: the input ends inside the 16 bytes after its last track
" -- -l short.hmi
# A track count no MIDI file holds is refused from the header.
{ hmi_song 2 | head -c 228; printf '\xff\xff\x00\x00'; hmi_song 2 | tail -c +233; } >many.hmi
run "more tracks than a MIDI file holds" 0 "$BANNER" \
    "quorvel: many.hmi: no song at position 0: its header announces 65535 tracks, more than a MIDI file holds (65534 at most)
" -- -l many.hmi

scratch
hmi_song 2 theme.mid >intro.hmi
if json=$("$QUORVEL" --json -l intro.hmi 2>/dev/null); then
    for want in '"variant":"hmi"' '"tracks":2' '"ticks_per_second":120' \
        '"duration_seconds":0.5' '"loop_start_seconds":null' '"source_name":"theme.mid"'; do
        grep -qF "$want" <<<"$json" || fail_case "--json tells $want" "$json"
    done
else
    skip_case "--json on an HMI song" "this build has no --json"
fi

finish
