#!/usr/bin/env bash
# The Windows build under wine: drive letters and both separators in paths, long and non-ASCII
# names, reserved device names as inputs, the input reached through a hard link, replacing an
# existing song, a read-only one, CRLF report lines, and Ctrl-C.
source "$(dirname "$0")/lib.sh" "$@"

[ "$WINDOWS" = 1 ] || { echo "the Windows suite runs on the Windows build only"; exit 1; }

# The working folder as Windows names it: wine's Z: drive is the Unix root.
windows_cwd() { printf 'Z:%s' "${PWD//\//\\}"; }

# Paths: each row is ARGUMENTS|FILES WRITTEN (as Unix paths from the scratch folder); the input
# song is at sub/MUSIC.DAT, or at the name in the first argument that ends in .RES/.DAT. Each
# input is one song from its first byte to its last, so in the option form it is named after
# the input (MUSIC.hmp); the classic form numbers it.
while IFS='|' read -r desc args written; do
    [ -z "$desc" ] && continue
    scratch
    mkdir -p sub/inner
    song 1 >sub/MUSIC.DAT
    song 1 >sub/inner/MUSIC.DAT
    song 1 >X.RES
    eval "set -- $args"
    run "$desc" 0 "$BANNER$(report 0 57)"$'\n' "" -- "$@"
    for file in $written; do
        expect_same "$desc: $file" "$file" X.RES
    done
done <<'ROWS'
-o and a backslash path|-o out 'sub\MUSIC.DAT'|out/MUSIC.hmp
-o with a trailing backslash|-o 'out\' 'sub\MUSIC.DAT'|out/MUSIC.hmp
-o with a trailing slash and mixed separators|-o out/ 'sub/inner\MUSIC.DAT'|out/MUSIC.hmp
mixed separators without -o: the classic five characters|'sub/inner\MUSIC.DAT'|sub/i000.hmp
a backslash path without -o|'sub\MUSIC.DAT'|sub/M000.hmp
a drive-relative name with -o|-o out Z:X.RES|out/X.hmp
ROWS
# Z:X.RES names X.RES in drive Z:'s current folder, the working folder; the name keeps the drive.
scratch
song 1 >X.RES
run "a drive-relative name writes into the drive's folder" 0 "$BANNER$(report 0 57)"$'\n' "" -- Z:X.RES
expect_files "a drive-relative name writes into the drive's folder" X.RES X000.hmp

# `..\MUSIC.RES`: the first '.' is the first character, so the song is 000.hmp, here.
scratch
song 1 >MUSIC.RES
mkdir here && cd here || exit 1
run '..\MUSIC.RES gives 000.hmp' 0 "$BANNER$(report 0 57)"$'\n' "" -- '..\MUSIC.RES'
expect_files '..\MUSIC.RES gives 000.hmp' 000.hmp

# A full path with a drive letter, and -o given as one.
scratch
song 1 >X.RES
cwd=$(windows_cwd)
run "a full path with a drive letter and -o" 0 "$BANNER$(report 0 57)"$'\n' "" -- -o "$cwd\\out" "$cwd\\X.RES"
expect_same "a full path with a drive letter and -o" out/X.hmp X.RES
# C:\X.DAT gives C:\X000.hmp, in that folder (wine's C: drive).
c_drive=$(winepath -u 'C:\' 2>/dev/null)
if [ -n "$c_drive" ] && [ -d "$c_drive" ]; then
    song 1 >"$c_drive/X.DAT"
    rm -f "$c_drive/X000.hmp"
    run 'C:\X.DAT gives C:\X000.hmp' 0 "$BANNER$(report 0 57)"$'\n' "" -- 'C:\X.DAT'
    expect_same 'C:\X.DAT gives C:\X000.hmp' "$c_drive/X000.hmp" "$c_drive/X.DAT"
    rm -f "$c_drive/X.DAT" "$c_drive/X000.hmp"
else
    skip_case 'C:\X.DAT gives C:\X000.hmp' "winepath finds no C: drive"
fi

# Paths longer than the classic 260 characters, for the input and for the output folder.
scratch
long="$(printf 'a%.0s' {1..100})/$(printf 'b%.0s' {1..100})/$(printf 'c%.0s' {1..100})"
mkdir -p "$long"
song 2 >"$long/MUSIC.DAT"
[ "${#long}" -gt 300 ] || fail_case "the long path is long" "${#long} characters"
run "a 300-character path to the input" 0 "$BANNER$(report 0 64)"$'\n' "" -- -o "${long//\//\\}\\out" "${long//\//\\}\\MUSIC.DAT"
expect_same "a 300-character path to the input" "$long/out/MUSIC.hmp" "$long/MUSIC.DAT"
run "a 300-character path without -o" 0 "$BANNER$(report 0 64)"$'\n' "" -- "$long/MUSIC.DAT"
# Without -o the name is the argument's first five characters: here the top folder's.
expect_same "a 300-character path without -o" aaaaa000.hmp "$long/MUSIC.DAT"

# Names beyond ASCII, in the input, in -o, and in the messages.
scratch
song 1 >音楽.RES
run "a non-ASCII input name" 0 "$BANNER$(report 0 57)"$'\n' "" -- 音楽.RES
expect_files "a non-ASCII input name" 音楽.RES 音楽000.hmp
run "a non-ASCII output folder" 0 "$BANNER$(report 0 57)"$'\n' "" -- -o 曲 音楽.RES
expect_same "a non-ASCII output folder" 曲/音楽.hmp 音楽.RES
run "a missing non-ASCII name is named in the message" 1 "$BANNER" "Couldn't open file 無い.RES !"$'\n' -- 無い.RES

# Reserved device names as inputs are devices, read as streams as /dev/null is on POSIX: NUL
# holds no song. (Windows takes CON.RES for the console too, read like a terminal named on
# POSIX; wine takes it for a file that is missing.)
scratch
run "NUL as the input" 0 "$BANNER" "" -- NUL
timeout 60 "$QUORVEL" CON.RES </dev/null >out 2>err
status=$?
err=$(tr -d '\r' <err)
case "$status:$err" in
    "0:" | "1:Couldn't open file CON.RES !") ;;
    *) fail_case "CON.RES as the input" "status $status, stderr: $err" ;;
esac
expect_files "reserved names write nothing" out err

# Files: the input under a second name (a hard link) is never written over.
scratch
{ song 1; song 1; } >games.bin
cp games.bin orig
ln games.bin games001.hmp
run "the input reached by a hard link" 1 "$BANNER$(report 0 57; report 57 57)"$'\n' \
    "quorvel: games001.hmp: this output would overwrite the input file; nothing written"$'\n' -- games.bin
expect_same "the input reached by a hard link: intact" games.bin orig

# An existing song is replaced, whole; a read-only one is left as it was, with a clear line.
scratch
song 2 >GAME.RES
printf 'old song' >GAME000.hmp
run "an existing song is replaced" 0 "$BANNER$(report 0 64)"$'\n' "" -- GAME.RES
expect_same "an existing song is replaced" GAME000.hmp GAME.RES
expect_files "an existing song is replaced: no temporary" GAME.RES GAME000.hmp
printf 'old song' >GAME000.hmp
chmod a-w GAME000.hmp  # wine shows a file without write permission as read-only
run "a read-only song is not replaced" 1 "$BANNER$(report 0 64)"$'\n' \
    "quorvel: GAME000.hmp: the file is read-only; not replaced"$'\n' -- GAME.RES
[ "$(cat GAME000.hmp)" = "old song" ] || fail_case "a read-only song is not replaced" "it was"
expect_files "a read-only song: no temporary" GAME.RES GAME000.hmp

# Standard output is text: report lines end in CRLF, as a Windows console program's do.
scratch
song 1 >GAME.RES
"$QUORVEL" GAME.RES >out 2>err
[ "$(od -An -c out | tr -s ' ' | tr -d '\n')" = "$(printf '\r\nQuorvel version 1.0\r\nWritten by the Quorvel maintainers (maintainers@users.noreply.c-seed-88372aee.example)\r\n\r\nFound hmp-song at position: 0 length: 57 Bytes\r\n' | od -An -c | tr -s ' ' | tr -d '\n')" ] ||
    fail_case "report lines end in CRLF" "$(od -c out | head -3)"
cmp -s GAME000.hmp GAME.RES || fail_case "songs are written in binary" "GAME000.hmp differs"

# Ctrl-C while a large song is written: wine turns SIGINT into the console's Ctrl-C event. No
# file under the song's name, no temporary; the status is STATUS_CONTROL_C_EXIT (0xC000013A),
# of which a Unix parent sees the low byte, 58.
scratch
song 1 0 >BIG.IMG
truncate -s 1G BIG.IMG
printf '\xff\x2f\x00' >>BIG.IMG
"$QUORVEL" BIG.IMG >out 2>err &
pid=$!
for _ in $(seq 1 2000); do
    compgen -G 'BIG000.hmp.*.part' >/dev/null && break
    sleep 0.01
done
kill -INT "$pid"
wait "$pid"
status=$?
[ "$status" = 58 ] || fail_case "Ctrl-C during a copy" "status $status, wanted 58"
expect_files "Ctrl-C during a copy" BIG.IMG out err
rm -f BIG.IMG

# A long-path input with -r: the `\\?\` prefix names no folder of its place.
scratch
song 1 >X.RES
long="\\\\?\\$(windows_cwd)\\X.RES"
"$QUORVEL" -r -q -o out "$long" >out.txt 2>err.txt || fail_case "a \\?\\ input with -r" "$(cat err.txt)"
found=$(find out -name 'X.hmp' | head -1)
[ -n "$found" ] || fail_case "a \\?\\ input with -r: its song" "$(find out)"
case "$found" in *'?'*) fail_case "a \\?\\ input with -r: no ? folder" "$found" ;; esac

finish
