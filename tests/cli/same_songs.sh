#!/usr/bin/env bash
# The Windows build writes the same songs as the Linux build, byte for byte, and reports the
# same lines: on the demo archive and on seeded images of the benchmark's generator, plainly and
# with --whole --midi; and the same --json records, SHA-256 digests included (BCrypt's there,
# OpenSSL's here).
# Usage: same_songs.sh WINDOWS_QUORVEL LINUX_BUILD_DIR
#   (LINUX_BUILD_DIR holds quorvel, quorvel_make_demo and quorvel_gen_image)
source "$(dirname "$0")/lib.sh" "$1"
linux=$(realpath "$2")

scratch
"$linux/quorvel_make_demo" DEMO.RES >/dev/null || fail_case "the demo generator ran"
# Larger than the parallel scan's threshold, 64 MiB: its writer threads are compared too.
"$linux/quorvel_gen_image" realistic 96M 11 REAL.IMG >/dev/null || fail_case "realistic image"
"$linux/quorvel_gen_image" adversarial 24M 12 ADVER.IMG >/dev/null || fail_case "adversarial image"
"$linux/quorvel_gen_image" nosong 8M 13 NONE.IMG >/dev/null || fail_case "image without songs"

for input in DEMO.RES REAL.IMG ADVER.IMG NONE.IMG; do
    for options in "" "-w -m"; do
        desc="$input ${options:-plain}"
        rm -rf linux windows
        mkdir linux windows  # -o names a folder that exists
        # shellcheck disable=SC2086  # the options are words
        "$linux/quorvel" $options -o linux "$input" >linux.out 2>linux.err
        linux_status=$?
        # shellcheck disable=SC2086
        "$QUORVEL" $options -o windows "$input" >windows.out 2>windows.err
        windows_status=$?
        [ "$windows_status" = "$linux_status" ] ||
            fail_case "$desc" "status $windows_status, Linux $linux_status"
        tr -d '\r' <windows.out | cmp -s - linux.out || fail_case "$desc: report lines differ"
        # Messages name the songs by path: out\NAME there, out/NAME here.
        tr -d '\r' <windows.err | sed 's|^quorvel: windows\\|quorvel: linux/|' | cmp -s - linux.err ||
            fail_case "$desc: messages differ" "$(head -3 windows.err)"
        diff -r linux windows >/dev/null || fail_case "$desc: the songs differ" "$(diff -rq linux windows | head -3)"
        count=$(ls linux | wc -l)
        [ "$input" = NONE.IMG ] || [ "$count" -gt 0 ] || fail_case "$desc: songs were found"
    done
done

for input in DEMO.RES REAL.IMG; do
    rm -rf linux windows
    mkdir linux windows
    "$linux/quorvel" --json -w -o linux "$input" >linux.json 2>/dev/null
    "$QUORVEL" --json -w -o windows "$input" >windows.json 2>/dev/null
    # Files are named windows\\NAME in the Windows build's JSON, linux/NAME here.
    # Only how long a scan took may differ.
    sed -i 's/"seconds":[0-9.e+-]*/"seconds":S/' linux.json windows.json
    tr -d '\r' <windows.json | sed 's|"windows\\\\|"linux/|g' | cmp -s - linux.json ||
        fail_case "$input --json: the records differ" "$(tr -d '\r' <windows.json | head -c 300)"
    grep -q '"sha256":"[0-9a-f]\{64\}"' linux.json || fail_case "$input --json: digests given"
    diff -r linux windows >/dev/null || fail_case "$input --json: the songs differ"
done

finish
