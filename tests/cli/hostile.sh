#!/usr/bin/env bash
# Inputs and outputs never meet: no file the run was asked to read is replaced by a song, places
# that would meet a song's name stop the run before anything is written, every -j that --help
# allows works, and lists are read as users write them.
source "$(dirname "$0")/lib.sh" "$@"
# Under wine, paths in messages are compared with `/` for the system's separator.
SAME_SEPARATORS=1

# An operand or list entry inside the output folder: skipped with a note, never written over,
# whichever order the inputs come in and however they are given.
for order in after before list; do
    scratch
    "$MAKE_DEMO" DEMO.RES >/dev/null
    mkdir -p T out/T/a.res
    cp DEMO.RES T/a.res
    head -c 100000 /dev/urandom >out/T/a.res/a000.hmp
    cp out/T/a.res/a000.hmp kept
    case "$order" in
        after) "$QUORVEL" -r -q -o out T out/T/a.res/a000.hmp 2>err ;;
        before) "$QUORVEL" -r -q -o out out/T/a.res/a000.hmp T 2>err ;;
        list) printf 'out/T/a.res/a000.hmp\nT/a.res\n' | "$QUORVEL" -q -o out --files-from - 2>err ;;
    esac
    status=$?
    [ "$WINDOWS" = 1 ] && sed -i 's/\r$//; s|\\|/|g' err
    [ "$status" = 0 ] || fail_case "input inside the output folder ($order)" "status $status" "$(cat err)"
    cmp -s kept out/T/a.res/a000.hmp || fail_case "input inside the output folder ($order): its bytes"
    grep -q "quorvel: out/T/a.res/a000.hmp: not written: it is the input out/T/a.res/a000.hmp of this run" err ||
        fail_case "input inside the output folder ($order): said" "$(cat err)"
    [ -f out/T/a.res/a001.hmp ] || fail_case "input inside the output folder ($order): the other songs" "$(ls out/T/a.res)"
done
# Without -q the skip is noted.
scratch
song 1 >A.RES
mkdir -p out/x
cp A.RES out/x/B.RES
run "an operand inside the output folder is noted" 0 "$BANNER""A.RES: $(report 0 57)"$'\n' \
    "quorvel: out/x/B.RES: skipped: it lies inside the output folder, which is never scanned"$'\n'"quorvel: 1 song written to out from 1 input; 0 signatures gave no song"$'\n' -- -r -o out A.RES out/x/B.RES

# An input's place where another input writes a song: the run stops before writing anything.
scratch
mkdir -p X/G/M.DAT
song 1 >X/G/M.DAT/M000.hmp
mkdir -p W/X/G
song 2 >W/X/G/M.DAT
cd W
run "a place where another input names a song" 1 "$BANNER" \
    "quorvel: X/G/M.DAT names a song out/X/G/M.DAT/M000.hmp, where ../X/G/M.DAT/M000.hmp puts its songs; nothing written"$'\n' -- -r -o out ../X/G/M.DAT/M000.hmp X/G/M.DAT
[ -e out ] && fail_case "nothing written before the place check" "$(find out)"
cd ..

# Every -j that --help allows, on an input large enough for the threads and with many songs.
scratch
{ for ((i = 0; i < 4000; i++)); do song 1; done; head -c 66M /dev/zero; song 2; } >BIG.IMG
for jobs in 65 200 1024; do
    rm -rf out
    "$QUORVEL" -q -j "$jobs" -o out BIG.IMG 2>err
    status=$?
    [ "$status" = 0 ] || fail_case "-j $jobs" "status $status" "$(head -3 err)"
    [ "$(ls out | wc -l)" = 4001 ] || fail_case "-j $jobs: every song" "$(ls out | wc -l) files"
done
rm -f BIG.IMG

# Lists as users write them: CRLF line ends are read without the CR; a NUL without --null, or a
# line longer than any path, is an error naming its line.
scratch
song 1 >A.RES
song 2 >B.RES
printf 'A.RES\r\nB.RES\r\n' >crlf.txt
run "a list with CRLF line ends" 0 "$BANNER""A.RES: $(report 0 57)"$'\n'"B.RES: $(report 0 64)"$'\n' \
    "quorvel: 2 songs found (listed, nothing written) from 2 inputs; 0 signatures gave no song"$'\n' -- -l --files-from crlf.txt
# (Not nul.txt: Windows takes that name for its null device.)
printf 'A.RES\nB.R\0ES\n' >zero.txt
# A listing run scans each name as it comes: the inputs before the bad line are listed.
run "a NUL in a list without --null" 1 "$BANNER""A.RES: $(report 0 57)"$'\n' \
    "quorvel: zero.txt: line 2 of the list holds a NUL byte (--null reads such lists)"$'\n' -- -l --files-from zero.txt
# Longer than a path can be on Windows too (32,767 characters, up to 3 bytes each).
head -c 100000 /dev/zero | tr '\0' x >long.txt
run "a line longer than any path" 1 "$BANNER" \
    "quorvel: long.txt: line 1 of the list is longer than any path can be"$'\n' -- -l --files-from long.txt
if [ "$WINDOWS" = 1 ]; then
    skip_case "an endless list" "ulimit -v does not reach a program under wine"
else
    # An endless list of one name holds no memory: the run reads on until stopped.
    (ulimit -v 200000; yes A.RES | timeout 2 "$QUORVEL" -l --files-from - >/dev/null 2>err)
    status=$?
    if grep -q Sanitizer err; then
        skip_case "an endless list" "a sanitizer's shadow memory does not fit under ulimit -v"
    else
        [ "$status" = 124 ] || fail_case "an endless list reads on in bounded memory" "status $status" "$(head -3 err)"
    fi
    (ulimit -v 200000; timeout 10 "$QUORVEL" -l --files-from /dev/zero >/dev/null 2>err)
    status=$?
    [ "$status" = 1 ] && grep -q "line 1 of the list holds a NUL byte" err ||
        grep -q Sanitizer err || fail_case "/dev/zero as a list" "status $status" "$(head -3 err)"
fi

# Names shown on a terminal cannot take it over: their control characters are escaped there, and
# only there; a pipe gets the bytes as they are.
if [ "$WINDOWS" = 1 ]; then
    skip_case "control characters in names" "Windows allows no control characters in file names"
else
    scratch
    mkdir G
    evil=$'\033]0;pwned\a\033[31mred.RES'
    song 1 >"G/$evil"
    song 1 >$'G/two\nlines.RES'
    script -qec "'$QUORVEL' -r -l G" /dev/null </dev/null >tty.out
    grep -q $'\033]0;pwned' tty.out && fail_case "no escape sequence reaches the terminal" "$(tr '\033\a' '~!' <tty.out)"
    grep -qF 'G/\033]0;pwned\a\033[31mred.RES: Found hmp-song' tty.out ||
        fail_case "an escaped name on the terminal" "$(tr '\033\a' '~!' <tty.out)"
    grep -qF 'G/two\nlines.RES: Found hmp-song' tty.out ||
        fail_case "a newline in a name stays on its line" "$(tr '\033\a' '~!' <tty.out)"
    "$QUORVEL" -r -l G 2>/dev/null >pipe.out
    grep -qF "G/$evil: Found hmp-song" pipe.out || fail_case "a pipe gets the name's bytes" "$(tr '\033\a' '~!' <pipe.out)"
fi

finish
