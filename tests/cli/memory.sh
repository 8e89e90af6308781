#!/usr/bin/env bash
# Memory that runs out: under a limit on the process's memory (ulimit -v) at a few levels, and
# with an allocator that refuses memory at random on the worker threads, a run either writes
# exactly the songs that one job writes without a limit, or ends with lines that each name what
# they were for: never a crash, and with room to spare the result does not depend on -j.
# Usage: memory.sh QUORVEL MAKE_DEMO [FAILING_MALLOC], the last a library for LD_PRELOAD.
source "$(dirname "$0")/lib.sh" "$@"
FAILING_MALLOC=${3:+$(realpath "$3")}

filler() { head -c 700 /dev/zero | tr '\0' 'x'; }

# A shelf of 24 archives, each of four HMP songs and an HMI song between filler bytes.
scratch
SHELF=$PWD
mkdir shelf
for i in $(seq 1 24); do
    { for k in 1 2 3 4; do song $((k + i % 5)); filler; done; hmi_song 2; } >shelf/a$i.res
done
"$MAKE_DEMO" DEMO.RES >/dev/null
# One input large enough for the parallel scan of one file.
{ head -c 70M /dev/zero; cat DEMO.RES; } >IMAGE

# The songs of one job without a limit, for each command.
# (A song that cannot get the memory to convert is written without its MIDI file, as a note
# says, on any thread: conversions are not compared here.)
commands=("-r --json -o out shelf" "-r -o out shelf" "--json -o out IMAGE")
for c in "${!commands[@]}"; do
    mkdir "want$c"
    (cd "want$c" && ln -s ../shelf shelf && ln -s ../IMAGE IMAGE &&
        "$QUORVEL" -j1 ${commands[$c]} >stdout 2>stderr) ||
        fail_case "without a limit: ${commands[$c]}" "$(cat "want$c/stderr")"
done

# The digests of the --json records, in their order.
digests() { grep -o '"sha256":"[0-9a-f]*"' "$1"; }

# check DESC STATUS DIR C: the run of command C in DIR ended without a crash, every line on
# standard error names what failed, and a run that succeeded wrote the songs of want$C.
check() {
    local desc=$1 status=$2 dir=$3 c=$4
    if [ "$status" = 124 ]; then
        fail_case "$desc: no hang" "stopped after 120 s"
        return
    fi
    if [ "$status" -ge 128 ] || grep -q 'terminate called\|libgomp' "$dir/stderr"; then
        fail_case "$desc: no crash" "status $status" "$(head -3 "$dir/stderr")"
        return
    fi
    # The fixed "Error creating output file!" is followed by a line that names the file.
    local unnamed
    unnamed=$(grep -v -e '^quorvel: [^:]' -e '^Error creating output file!$' "$dir/stderr")
    [ -z "$unnamed" ] || fail_case "$desc: each line names what failed" "$(echo "$unnamed" | head -3)"
    [ "$status" = 0 ] || return
    diff -r "want$c/out" "$dir/out" >/dev/null || fail_case "$desc: the songs of -j1"
    [ "$(digests "want$c/stdout")" = "$(digests "$dir/stdout")" ] ||
        fail_case "$desc: the records of -j1"
}

# run_limited DESC C JOBS LIMIT [ENV...]: runs command C with JOBS threads under LIMIT KiB (0:
# none) in a fresh folder; sets $status and $dir.
run_limited() {
    local desc=$1 c=$2 jobs=$3 limit=$4
    shift 4
    dir=$(mktemp -d "$SHELF/run-XXXXXX")
    ln -s ../shelf "$dir/shelf"
    ln -s ../IMAGE "$dir/IMAGE"
    (cd "$dir" && { [ "$limit" = 0 ] || ulimit -v "$limit"; } &&
        timeout 120 env "$@" "$QUORVEL" -j"$jobs" ${commands[$c]} >stdout 2>stderr)
    status=$?
}

# Whether a run failed for want of room to start at all (a sanitizer's shadow memory, or the
# shared libraries of its build), which no level below tells anything about.
cannot_start() {
    grep -q 'Sanitizer\|error while loading shared libraries\|failed to map segment' "$dir/stderr"
}

if [ "$WINDOWS" = 1 ]; then
    skip_case "memory limits" "ulimit -v does not reach a program under wine"
else
    for c in "${!commands[@]}"; do
        no_start=0
        for limit in 100000 60000 40000 30000; do
            # Below a limit the build cannot start under, it may not even get as far as saying so.
            if [ "$no_start" = 1 ]; then
                skip_case "${commands[$c]} under $limit KiB" "the build does not start under a higher limit"
                continue
            fi
            run_limited "one job" "$c" 1 "$limit"
            if cannot_start; then
                skip_case "${commands[$c]} under $limit KiB" "the build does not start under it"
                no_start=1
                continue
            fi
            check "${commands[$c]} -j1 under $limit KiB" "$status" "$dir" "$c"
            roomy=$([ "$limit" = 60000 ] && [ "$status" = 0 ] && echo 1)
            for jobs in 8 15; do
                run_limited "$jobs jobs" "$c" "$jobs" "$limit"
                cannot_start && continue
                check "${commands[$c]} -j$jobs under $limit KiB" "$status" "$dir" "$c"
            done
            # Where one job has room to spare, threads cost no more than they use: eight jobs
            # write every song under the limit that let one job write them with 40 MB to spare.
            if [ "$roomy" = 1 ]; then
                run_limited "8 jobs" "$c" 8 100000
                [ "$status" = 0 ] ||
                    fail_case "${commands[$c]} -j8 under 100000 KiB, as -j1 under 60000" "$(head -3 "$dir/stderr")"
                check "${commands[$c]} -j8 under 100000 KiB" "$status" "$dir" "$c"
            fi
        done
    done
fi

# Memory refused at random on the workers alone: the run's thread takes over an input whose
# worker could not go on, so a run still writes the songs of -j1.
if [ -z "$FAILING_MALLOC" ]; then
    skip_case "allocations refused on the workers" "no failing allocator in this build"
else
    run_limited "preloaded" 0 8 0 LD_PRELOAD="$FAILING_MALLOC"
    refusals_preload=1
    if grep -q 'Sanitizer\|cannot be preloaded' "$dir/stderr"; then
        refusals_preload=0
        skip_case "allocations refused on the workers" "the allocator cannot be preloaded here"
    else
        for c in "${!commands[@]}"; do
            for seed in 1 2 3 4 5 6; do
                for one_in in 40 400; do
                    run_limited "refused" "$c" 8 0 LD_PRELOAD="$FAILING_MALLOC" \
                        QUORVEL_FAIL_ONE_IN=$one_in QUORVEL_FAIL_SEED=$seed
                    check "${commands[$c]} -j8, one allocation in $one_in refused (seed $seed)" \
                        "$status" "$dir" "$c"
                done
            done
        done
    fi
fi

# The parallel scan of one large input hands a song its writer could not get memory for back
# to the run's thread: written with MIDI files and records, it is the run of -j1 without the
# failing allocator, however often the workers are refused, and whatever -j.
if [ -z "$FAILING_MALLOC" ]; then
    skip_case "song writers refused memory" "no failing allocator in this build"
elif [ "$refusals_preload" = 0 ]; then
    skip_case "song writers refused memory" "the allocator cannot be preloaded here"
else
    commands+=("-m --json -o out IMAGE")
    c=$((${#commands[@]} - 1))
    mkdir "want$c"
    (cd "want$c" && ln -s ../IMAGE IMAGE && "$QUORVEL" -j1 ${commands[$c]} >stdout 2>stderr) ||
        fail_case "without a limit: ${commands[$c]}" "$(cat "want$c/stderr")"
    # The records but for the time each input took.
    records() { sed 's/"seconds":[0-9.e+-]*//' "$1"; }
    for jobs in 8 15; do
        for one_in in 2 5 20; do
            for seed in 1 2 3; do
                desc="${commands[$c]} -j$jobs, one allocation in $one_in refused (seed $seed)"
                run_limited "writers refused" "$c" "$jobs" 0 LD_PRELOAD="$FAILING_MALLOC" \
                    QUORVEL_FAIL_ONE_IN=$one_in QUORVEL_FAIL_SEED=$seed
                check "$desc" "$status" "$dir" "$c"
                # The run's own thread is never refused memory: the run must succeed.
                [ "$status" = 0 ] || fail_case "$desc: written" "$(head -3 "$dir/stderr")"
                [ "$(records "want$c/stdout")" = "$(records "$dir/stdout")" ] ||
                    fail_case "$desc: the whole records of -j1"
            done
        done
    done
fi

# No thread to render with, as under a limit on processes: one line of ours names what failed,
# and nothing is written, whatever -j.
if [ -z "$FAILING_MALLOC" ]; then
    skip_case "no thread to render with" "no preloadable library in this build"
elif "$QUORVEL" --render wav -l x 2>&1 | grep -q 'not in this build'; then
    skip_case "no thread to render with" "this build has no --render"
else
    scratch
    "$MAKE_DEMO" DEMO.RES >/dev/null
    "$MAKE_DEMO" --soundfont sine.sf2
    for jobs in 1 8; do
        LD_PRELOAD="$FAILING_MALLOC" QUORVEL_FAIL_THREADS=1 run "no thread to render with at -j$jobs" \
            1 "$BANNER" "quorvel: cannot start a thread to render with: Resource temporarily unavailable"$'\n' \
            -- -j "$jobs" -o out --render wav --soundfont sine.sf2 DEMO.RES
    done
    expect_files "no thread to render with: nothing written" DEMO.RES sine.sf2
fi

rm -f IMAGE
finish
