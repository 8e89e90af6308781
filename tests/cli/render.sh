#!/usr/bin/env bash
# --render: an audio file beside each song written, with a SoundFont the suite makes itself (a
# looped sine); its options and their errors; every mode (a single input, -r, a large input
# scanned on many threads) and -n and --dedupe; nothing written when the SoundFont is missing.
source "$(dirname "$0")/lib.sh" "$@"

usage=$'Usage: quorvel [options] <file> [minsize]\nTry \'quorvel --help\' for more information.\n'

# A build without FluidSynth and libsndfile refuses --render with the reason, and that is all.
scratch
if "$QUORVEL" --render wav -l x 2>&1 | grep -q 'not in this build'; then
    run "--render in a build without it" 1 "" "quorvel: option '--render' is not in this build (it needs FluidSynth and libsndfile)"$'\n'"$usage" -- --render wav x
    echo "NOTE: this build has no --render; only its refusal was checked"
    finish
    exit 0
fi

SOUNDFONT=$ROOT/sine.sf2
"$MAKE_DEMO" --soundfont "$SOUNDFONT" || fail_case "the demo generator writes a SoundFont"
lines="$(report 1035 1964; report 5055 2814; report 10909 2512; report 14965 1271)"$'\n'

scratch
"$MAKE_DEMO" DEMO.RES
run "--render wav on the demo archive" 0 "$BANNER$lines" "" -- --render wav --soundfont "$SOUNDFONT" DEMO.RES
expect_files "--render wav on the demo archive" DEMO.RES DEMO000.hmp DEMO000.wav DEMO001.hmp \
    DEMO001.wav DEMO002.hmp DEMO002.wav DEMO003.hmp DEMO003.wav
for file in DEMO00?.wav; do
    [ "$(head -c 4 "$file")" = RIFF ] || fail_case "$file is a WAV file"
done

# The audio is written as it is encoded: a disk that fills while it is is a write error of that
# file, and no file or temporary is left.
scratch
"$MAKE_DEMO" DEMO.RES
( trap '' XFSZ; ulimit -f 20
  run "--render on a full disk" 1 "$BANNER$(report 1035 1964)"$'\n' "quorvel: out/DEMO000.wav: write error: File too large"$'\n' -- -o out --render wav --soundfont "$SOUNDFONT" DEMO.RES )
expect_files "--render on a full disk leaves nothing" DEMO.RES out
[ -z "$(ls -A out)" ] || fail_case "--render on a full disk leaves nothing" "$(ls -A out)"

# Every format, its extension and its file's first bytes; with --midi the .mid comes first.
for format in flac:fLaC ogg:OggS opus:OggS; do
    scratch
    "$MAKE_DEMO" DEMO.RES
    run "--render ${format%:*}" 0 "$BANNER$lines" "" -- -m -o out --render "${format%:*}" --soundfont "$SOUNDFONT" DEMO.RES
    [ "$(head -c 4 "out/DEMO002.${format%:*}")" = "${format#*:}" ] ||
        fail_case "--render ${format%:*} writes its format" "$(ls out)"
    [ "$(ls out | wc -l)" = 12 ] || fail_case "--render ${format%:*} with -m" "$(ls out)"
done

# -v names the audio files, and the loop and length of each song.
scratch
"$MAKE_DEMO" DEMO.RES
"$QUORVEL" -v --render wav --soundfont "$SOUNDFONT" --loops 1 DEMO.RES 2>/dev/null | tr -d '\r' >verbose.out
grep -q "DEMO000.wav" verbose.out || fail_case "-v names the audio file" "$(cat verbose.out)"

# In a run over several inputs each input's audio goes into its place; the same bytes with -j1.
scratch
mkdir GAMES
"$MAKE_DEMO" GAMES/A.RES
cp GAMES/A.RES GAMES/B.RES
"$QUORVEL" -q -r -o one -j1 --render ogg --soundfont "$SOUNDFONT" --loops 3 --fade 2.5 GAMES
"$QUORVEL" -q -r -o many -j4 --render ogg --soundfont "$SOUNDFONT" --loops 3 --fade 2.5 GAMES
[ -f one/GAMES/B.RES/B003.ogg ] || fail_case "-r --render puts the audio in each place" "$(find one)"
diff -r one many >/dev/null || fail_case "-r --render: the same bytes with -j1 and -j4"

# Songs of every input render side by side, the longest first, and are told in their order: the
# same lines and bytes at -j1 and -j8, over a folder of archives and over one archive.
scratch
mkdir GAMES
"$MAKE_DEMO" GAMES/A.RES
"$MAKE_DEMO" --hog GAMES/B.HOG
"$MAKE_DEMO" GAMES/C.RES
cat GAMES/A.RES GAMES/A.RES >GAMES/D.RES
for shape in "-r GAMES" "GAMES/D.RES"; do
    for jobs in 1 8; do
        # shellcheck disable=SC2086 # the shape's arguments
        "$QUORVEL" -v -o "j$jobs" -j "$jobs" --render flac --soundfont "$SOUNDFONT" --loops 3 \
            $shape >"told$jobs" 2>"notes$jobs" || fail_case "--render $shape at -j$jobs" "$(cat "notes$jobs")"
        sed -i "s/j$jobs/OUT/g" "told$jobs" "notes$jobs"
    done
    diff told1 told8 >/dev/null || fail_case "--render $shape: the same lines at -j1 and -j8" "$(diff told1 told8)"
    diff notes1 notes8 >/dev/null || fail_case "--render $shape: the same notes at -j1 and -j8" "$(diff notes1 notes8)"
    diff -r j1 j8 >/dev/null || fail_case "--render $shape: the same bytes at -j1 and -j8"
    grep -q "written OUT/.*\.flac" told1 || fail_case "--render $shape tells its audio" "$(cat told1)"
    rm -rf j1 j8
done

# On a terminal the progress line counts the renders done and those queued or under way, in
# either scan: at -j1 the long second song renders while the first is done; at -j4 all four
# start at once, the longest first, and the three short ones are done while it renders.
scratch
"$MAKE_DEMO" DEMO.RES
for row in "1:1 rendered, 1 left" "4:3 rendered, 1 left"; do
    rm -rf out
    script -qec "'$QUORVEL' -j ${row%%:*} -o out --render wav --soundfont '$SOUNDFONT' --loops 40 DEMO.RES" \
        /dev/null </dev/null >tty.out
    grep -aq "songs* found, ${row#*:}," tty.out ||
        fail_case "the progress line at -j${row%%:*} counts the renders" "$(tr '\r\033' '|~' <tty.out | tail -c 400)"
done

# An interrupt while songs render leaves exactly the files told, whole, and no temporary.
if [ "$WINDOWS" != 1 ]; then
    scratch
    "$MAKE_DEMO" DEMO.RES
    for signal in INT TERM; do
        rm -rf out
        set -m
        "$QUORVEL" -v -o out -j4 --render wav --soundfont "$SOUNDFONT" --loops 40 DEMO.RES >told 2>err &
        pid=$!
        set +m
        sleep 0.4
        kill -"$signal" "$pid" 2>/dev/null
        { wait "$pid"; } 2>/dev/null
        [ -d out ] || continue
        on_disk=$(cd out && find . -type f | sed 's|^\./|out/|' | LC_ALL=C sort)
        named=$(sed -n 's/^  written //p' told | LC_ALL=C sort)
        [ "$on_disk" = "$named" ] ||
            fail_case "$signal while rendering: the files on disk are the ones told" \
                "on disk: $(echo "$on_disk" | tr '\n' ' ')" "told: $(echo "$named" | tr '\n' ' ')"
    done
fi

# An input's place where another input's audio would go: the run stops before writing, as it
# does for a song's or a MIDI file's name.
scratch
mkdir -p X/G/M.DAT W/X/G
"$MAKE_DEMO" X/G/M.DAT/M000.flac
cp X/G/M.DAT/M000.flac W/X/G/M.DAT
cd W
run "a place where another input's audio goes" 1 "$BANNER" \
    "quorvel: X/G/M.DAT names a song out/X/G/M.DAT/M000.flac, where ../X/G/M.DAT/M000.flac puts its songs; nothing written"$'\n' -- -r -o out --render flac --soundfont "$SOUNDFONT" ../X/G/M.DAT/M000.flac X/G/M.DAT
[ -e out ] && fail_case "an audio name: nothing written before the place check" "$(find out)"
cd ..

# A stream's songs are rendered too, one at a time.
scratch
"$MAKE_DEMO" DEMO.RES
cat DEMO.RES | "$QUORVEL" -q --render flac --soundfont "$SOUNDFONT" - ||
    fail_case "--render on standard input"
expect_files "--render on standard input" DEMO.RES stdin000.hmp stdin000.flac stdin001.hmp \
    stdin001.flac stdin002.hmp stdin002.flac stdin003.hmp stdin003.flac

# -l writes nothing and needs no SoundFont.
scratch
"$MAKE_DEMO" DEMO.RES
run "--render with -l" 0 "$BANNER$lines" "" -- -l --render flac --soundfont missing.sf2 DEMO.RES
expect_files "--render with -l" DEMO.RES

# -n keeps an audio file there; --dedupe writes a repeated song's audio once.
scratch
"$MAKE_DEMO" DEMO.RES
echo kept >DEMO001.wav
run "-n keeps an existing audio file" 0 "$BANNER$lines" "quorvel: DEMO001.wav: exists; kept (--no-clobber)"$'\n' -- -n --render wav --soundfont "$SOUNDFONT" DEMO.RES
[ "$(cat DEMO001.wav)" = kept ] || fail_case "-n keeps an existing audio file"
scratch
"$MAKE_DEMO" DEMO.RES
cat DEMO.RES DEMO.RES >TWICE.RES
"$QUORVEL" -q --dedupe --render wav --soundfont "$SOUNDFONT" TWICE.RES
expect_files "--dedupe writes a repeated song's audio once" DEMO.RES TWICE.RES TWICE000.hmp \
    TWICE000.wav TWICE001.hmp TWICE001.wav TWICE002.hmp TWICE002.wav TWICE003.hmp TWICE003.wav

# The SoundFont is loaded before anything is scanned: a missing or unreadable one ends the run
# with nothing written.
scratch
"$MAKE_DEMO" DEMO.RES
run "a missing SoundFont" 1 "$BANNER" "quorvel: nope.sf2: No such file or directory"$'\n' -- --render wav --soundfont nope.sf2 DEMO.RES
run "a file that is no SoundFont" 1 "$BANNER" "quorvel: DEMO.RES: not a SoundFont FluidSynth can load"$'\n' -- --render wav --soundfont DEMO.RES DEMO.RES
expect_files "a missing SoundFont writes nothing" DEMO.RES
if [ ! -e /usr/share/sounds/sf2/default-GM.sf2 ] && [ ! -e /usr/share/sounds/sf2/FluidR3_GM.sf2 ] &&
    [ ! -e /usr/share/soundfonts/default.sf2 ] && [ ! -e /usr/share/soundfonts/FluidR3_GM.sf2 ]; then
    run "no SoundFont on the system" 1 "$BANNER" "quorvel: no General MIDI SoundFont found in /usr/share/sounds/sf2 or /usr/share/soundfonts: install one (Debian: fluid-soundfont-gm) or name one with --soundfont FILE"$'\n' -- --render wav DEMO.RES
else
    skip_case "no SoundFont on the system" "this system has a General MIDI SoundFont"
fi

# The options and their values.
scratch
while IFS='|' read -r desc error args; do
    [ -z "$desc" ] && continue
    read -ra argv <<<"$args"
    run "$desc" 1 "" "quorvel: $error"$'\n'"$usage" -- "${argv[@]}"
done <<'CASES'
an unknown format|option '--render' needs wav, flac, ogg or opus, not 'mp3'|--render mp3 X
a format in capitals|option '--render' needs wav, flac, ogg or opus, not 'WAV'|--render WAV X
no format|option '--render' needs a format (wav, flac, ogg or opus)|-l X --render
no loop|option '--loops' needs a number from 1 to 100, not '0'|--render wav --loops 0 X
too many loops|option '--loops' needs a number from 1 to 100, not '101'|--render wav --loops 101 X
a fade that is not a number|option '--fade' needs seconds from 0 to 600 (decimal digits, a fraction after a '.'), not '2s'|--render wav --fade 2s X
a fade ending in a point|option '--fade' needs seconds from 0 to 600 (decimal digits, a fraction after a '.'), not '2.'|--render wav --fade 2. X
a negative fade|option '--fade' needs seconds from 0 to 600 (decimal digits, a fraction after a '.'), not '-1'|--render wav --fade=-1 X
a fade too long|option '--fade' needs seconds from 0 to 600 (decimal digits, a fraction after a '.'), not '600.5'|--render wav --fade 600.5 X
--loops without --render|options '--soundfont', '--loops' and '--fade' go with --render|--loops 3 X
--soundfont without --render|options '--soundfont', '--loops' and '--fade' go with --render|--soundfont a.sf2 X
--device without --midi or --render|option '--device' goes with --midi or --render|--device fm X
a gain too high|option '--gain' needs decibels from -40 to +20 (digits after an optional sign, a fraction after a '.'), not '20.5'|--render wav --gain 20.5 X
a gain too low|option '--gain' needs decibels from -40 to +20 (digits after an optional sign, a fraction after a '.'), not '-41'|--render wav --gain=-41 X
a gain that is not a number|option '--gain' needs decibels from -40 to +20 (digits after an optional sign, a fraction after a '.'), not '6dB'|--render wav --gain 6dB X
--gain without --render|option '--gain' goes with --render|--gain 3 X
an unknown device|option '--device' needs one of all, general-midi, mpu401, fm, callback, mt32, digital, pc-speaker, wavetable, awe32, opl3, gus, soundmaster2, adlib, sb16, not 'sb15'|-m --device sb15 X
CASES

# Sound cards by the driver's rule. A song written for the GUS alone: the .mid keeps every
# track, while the audio of a General MIDI SoundFont, and --device mpu401, have no track to
# play, say so and write nothing. A song for General MIDI plays on the MPU-401 and the AWE32.
scratch
"$MAKE_DEMO" DEMO.RES
"$QUORVEL" -q -o songs DEMO.RES
cp songs/DEMO000.hmp gus.hmp
name_cards gus.hmp $((0xA00A))
cp songs/DEMO000.hmp gm.hmp
name_cards gm.hmp $((0xA000))
run "a song no track of which plays on the SoundFont's card" 0 "" "quorvel: out/gus.hmp: not rendered: no track plays on general-midi (its tracks are for gus)"$'\n' -- -q -m --render wav --soundfont "$SOUNDFONT" -o out gus.hmp
[ "$(ls out)" = "gus.hmp"$'\n'"gus.mid" ] || fail_case "no silent audio is written" "$(ls out)"
"$QUORVEL" -q -m -o whole songs/DEMO000.hmp
expect_same "the .mid of a song for another card keeps every track" out/gus.mid whole/DEMO000.mid
run "--device mpu401 on a song for the GUS" 0 "" "quorvel: mpu/gus.hmp: not converted to MIDI: no track plays on mpu401 (its tracks are for gus)"$'\n' -- -q -m --device mpu401 -o mpu gus.hmp
[ -e mpu/gus.mid ] && fail_case "no MIDI file of no track"
for device in gus all mpu401 awe32 general-midi soundmaster2; do
    song=gm.hmp
    [ "$device" = gus ] || [ "$device" = all ] && song=gus.hmp
    "$QUORVEL" -q --render wav --device "$device" --soundfont "$SOUNDFONT" -o "$device" "$song" 2>err
    [ "$(head -c 4 "$device/${song%.hmp}.wav" 2>/dev/null)" = RIFF ] ||
        fail_case "--device $device plays $song" "$(cat err)"
done
run "--device fm on a song for General MIDI" 0 "" "quorvel: fm/gm.hmp: not rendered: no track plays on fm (its tracks are for general-midi)"$'\n' -- -q --render wav --device fm --soundfont "$SOUNDFONT" -o fm gm.hmp
[ -e fm/gm.wav ] && fail_case "no silent audio for a card that plays no track"

# JSON tells the loop each song played (the demo's songs without markers loop whole), the gain
# and the peak; a gain asked for that would clip is lowered to put the peak at -1 dBFS, with a
# note.
scratch
"$MAKE_DEMO" DEMO.RES
"$QUORVEL" --json -o out --render wav --soundfont "$SOUNDFONT" DEMO.RES >records 2>err ||
    fail_case "--render with --json" "$(cat err)"
[ "$(grep -c '"rendered_loop":"whole_song","gain_db":0.0,"peak_dbfs":-' records)" = 3 ] ||
    fail_case "--json: songs without markers loop whole at the default gain" "$(cat records)"
[ "$(grep -c '"rendered_loop":"markers","gain_db":0.0,' records)" = 1 ] ||
    fail_case "--json: a song with markers loops at them" "$(cat records)"
"$QUORVEL" --json -o loud --render wav --gain +20 --soundfont "$SOUNDFONT" DEMO.RES >records 2>err ||
    fail_case "--render --gain +20" "$(cat err)"
grep -q '^quorvel: loud/DEMO000.hmp: gain lowered from +20.0 dB to +19.[0-9] dB so that no sample clips$' err ||
    fail_case "--gain lowered where it would clip, with a note" "$(cat err)"
grep -q '"files":\["loud/DEMO000.hmp","loud/DEMO000.wav"\].*"gain_db":19\.[0-9]*,"peak_dbfs":-1\.0' records ||
    fail_case "--json: the lowered gain and a peak of -1 dBFS" "$(cat records)"

# The classic form never renders: a file named like an option's value is an operand.
scratch
"$MAKE_DEMO" DEMO.RES
run "the classic form" 0 "$BANNER$lines" "" -- DEMO.RES
expect_files "the classic form writes no audio" DEMO.RES DEMO000.hmp DEMO001.hmp DEMO002.hmp DEMO003.hmp

# A file that is one song is named after itself, its audio file too.
scratch
hmi_song 2 >credits.hmi
run "a loose song rendered" 0 "" "" -- -q -o lo --render ogg --soundfont "$SOUNDFONT" credits.hmi
(cd lo && expect_files "a loose song rendered: files" credits.hmi credits.ogg)

# While rendering, the progress line on a terminal counts the songs rendered and those left.
scratch
"$MAKE_DEMO" DEMO.RES
if [ "$WINDOWS" = 1 ] || ! command -v script >/dev/null; then
    skip_case "the progress line while rendering" "no pseudo-terminal to draw it on"
else
    script -qec "'$QUORVEL' -o tty --render wav --soundfont '$SOUNDFONT' --loops 20 DEMO.RES" /dev/null </dev/null >tty.out
    counts=$(tr '\r' '\n' <tty.out | grep -o '[0-9]* songs* found, [0-9]* rendered, [0-9]* left, [0-9]* s of music')
    if [ -z "$counts" ]; then
        skip_case "the progress line while rendering" "the songs were rendered before a line was due"
    else
        while read -r found _ _ rendered _ left _; do
            [ "$found" = 4 ] && [ $((${rendered} + ${left%,})) = 4 ] ||
                fail_case "the progress line while rendering" "$counts"
        done <<<"$counts"
    fi
fi

# A pack leaves out the FM twins (game01.hmq beside game01.hmp), which a General MIDI pack
# never plays, with a note; --fm-twins renders them too and goes with --pack.
scratch
"$MAKE_DEMO" --hog D.HOG
run "a pack leaves out the FM twins" 0 "" "quorvel: pk/D.HOG/game01.hmq: not rendered: an FM twin, which a General MIDI pack leaves out (--fm-twins or --synth opl3 renders it)"$'\n' -- -q -o pk --pack --render ogg --soundfont "$SOUNDFONT" D.HOG
(cd pk/D.HOG && expect_files "a pack without the FM twins" descent.hmp descent.ogg endlevel.hmp endlevel.ogg game01.hmp game01.hmq game01.ogg)
[ -f pk/D.HOG/game01.hmq.ogg ] && fail_case "a pack leaves out the FM twins: no audio"
run "--fm-twins" 0 "" "" -- -q -o twins --pack --fm-twins --render ogg --soundfont "$SOUNDFONT" D.HOG
[ -f twins/D.HOG/game01.hmq.ogg ] || fail_case "--fm-twins renders the FM twins" "$(ls twins/D.HOG)"
run "--fm-twins without --pack" 1 "" "quorvel: option '--fm-twins' goes with --pack"$'\n'"$usage" -- --fm-twins --render ogg D.HOG

finish
