# Shared helpers for the end-to-end tests: each suite runs the built binary in scratch folders
# and compares standard output, standard error, the exit status and the files left.
# Usage in a suite: source lib.sh "$@"   (arguments: the quorvel binary, the demo generator)

set -u
QUORVEL=$(realpath "$1")
MAKE_DEMO=$(realpath "${2:-/nonexistent}")
failures=0
# Set by CTest for the Windows build, run under wine: its standard output and error are text,
# with CRLF line ends, compared here without the CR (the Windows suite checks the CR itself).
WINDOWS=${QUORVEL_WINDOWS:-0}
ROOT=$(mktemp -d /tmp/quorvel-cli-XXXXXX)
trap 'rm -rf "$ROOT"' EXIT

BANNER=$'\nQuorvel version 1.0\nWritten by the Quorvel maintainers (maintainers@users.noreply.c-seed-88372aee.example)\n\n'

# A fresh scratch folder as the working directory.
scratch() {
    local dir
    dir=$(mktemp -d "$ROOT/case-XXXXXX")
    cd "$dir" || exit 1
}

# Bytes of an HMP song: signature, 40 header bytes, the track count at +48 (little-endian),
# then COUNT tracks of a few event bytes, each ended by FF 2F 00.
song() {
    local count=$1 tracks=${2:-$1} i
    printf 'HMIMIDIP'
    head -c 40 /dev/zero
    printf "\\x$(printf %02x $((count & 255)))\\x$(printf %02x $(((count >> 8) & 255)))"
    for ((i = 0; i < tracks; i++)); do printf '\x80\x90\x3c\x40\xff\x2f\x00'; done
}

report() { printf 'Found hmp-song at position: %s length: %s Bytes\n' "$1" "$2"; }

# The bytes of a little-endian u32.
le32() {
    local v=$1
    printf "\\x$(printf %02x $((v & 255)))\\x$(printf %02x $(((v >> 8) & 255)))"
    printf "\\x$(printf %02x $(((v >> 16) & 255)))\\x$(printf %02x $(((v >> 24) & 255)))"
}

# name_cards FILE ID...: every track of the HMP song FILE names the sound card IDs, in the
# device table at 0x80 (five ids of a track, 20 bytes a track).
name_cards() {
    local file=$1 tracks t i
    shift
    tracks=$(od -An -tu2 -j48 -N2 "$file" | tr -d ' ')
    for ((t = 0; t < tracks && t < 32; t++)); do
        for ((i = 1; i <= $#; i++)); do
            le32 "${!i}" | dd of="$file" bs=1 seek=$((0x80 + t * 20 + (i - 1) * 4)) conv=notrunc status=none
        done
    done
}

# Bytes of an HMI song of TRACKS tracks (default 2), each one note of 60 ticks: the header with
# its tick rate (120), track count and table offset (0x172), the table, the track chunks, and
# the 16-byte trailer naming SOURCE (default intro.mid). hmi_song_size TRACKS: its length.
hmi_song() {
    local tracks=${1:-2} source=${2:-intro.mid} i
    printf 'HMI-MIDISONG061595'
    head -c $((0xD4 - 18)) /dev/zero
    printf '\x78\x00'
    head -c $((0xE4 - 0xD6)) /dev/zero
    le32 "$tracks"
    le32 $((0x172))
    head -c $((0x172 - 0xEC)) /dev/zero
    for ((i = 0; i < tracks; i++)); do le32 $((0x172 + 4 * tracks + 100 * i)); done
    for ((i = 0; i < tracks; i++)); do
        printf 'HMI-MIDITRACK'
        head -c $((0x57 - 13)) /dev/zero
        le32 $((0x5B))
        printf '\x00\x90\x3c\x40\x3c\x3c\xff\x2f\x00'
    done
    printf '%s' "$source"
    head -c $((16 - ${#source})) /dev/zero
}
hmi_song_size() { echo $((0x172 + 104 * ${1:-2} + 16)); }
hmi_report() { printf 'Found hmi-song at position: %s length: %s Bytes\n' "$1" "$2"; }

fail_case() {
    echo "FAIL: $1" >&2
    shift
    printf '  %s\n' "$@" >&2
    failures=$((failures + 1))
}

# run DESC STATUS STDOUT STDERR -- ARGS...: runs quorvel with ARGS in the working directory.
run() {
    local desc=$1 want_status=$2 want_out=$3 want_err=$4
    shift 5
    local out err status
    out=$(mktemp "$ROOT/out-XXXXXX")
    err=$(mktemp "$ROOT/err-XXXXXX")
    timeout 60 "$QUORVEL" "$@" >"$out" 2>"$err"
    status=$?
    if [ "$WINDOWS" = 1 ]; then
        sed -i 's/\r$//' "$out" "$err"
        # A suite about the places of songs compares them with `/` for the system's separator.
        [ "${SAME_SEPARATORS:-0}" = 1 ] && sed -i 's|\\|/|g' "$out" "$err"
    fi
    [ "$status" = "$want_status" ] || fail_case "$desc" "status $status, wanted $want_status" "stderr: $(cat "$err")"
    [ "$(cat "$out"; echo x)" = "${want_out}x" ] || fail_case "$desc" "stdout:" "$(cat "$out")" "wanted:" "$want_out"
    [ "$(cat "$err"; echo x)" = "${want_err}x" ] || fail_case "$desc" "stderr:" "$(cat "$err")" "wanted:" "$want_err"
    rm -f "$out" "$err"
}

# skip_case DESC REASON: a case that cannot apply on this system, said so, never silently.
skip_case() {
    echo "SKIP: $1: $2"
}

# expect_files DESC NAME...: the working directory holds exactly these names (sorted).
expect_files() {
    local desc=$1 got want
    shift
    got=$(ls -A | LC_ALL=C sort | tr '\n' ' ')
    want=$(printf '%s\n' "$@" | LC_ALL=C sort | tr '\n' ' ')
    [ "$#" = 0 ] && want=""
    [ "$got" = "$want" ] || fail_case "$desc" "files: $got" "wanted: $want"
}

# expect_same DESC FILE EXPECTED_FILE
expect_same() {
    cmp -s "$2" "$3" || fail_case "$1" "$2 differs from $3"
}

finish() {
    if [ "$failures" -ne 0 ]; then
        echo "$failures failure(s)" >&2
        exit 1
    fi
    echo "all passed"
}
