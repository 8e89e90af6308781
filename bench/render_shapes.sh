# shellcheck shell=bash disable=SC2154 # sourced by bench/render, which sets the variables
# bench/render --shapes: sourced by bench/render in its work folder, with quorvel, build_dir,
# soundfont, format, songs, seed, runs, scratch, jobs and jobs_given set. Renders each shape on
# many threads, and holds it against what no scheduling can beat on this machine, measured in
# the same run:
# - the longest song rendered alone (one quorvel run on that song's file, start-up included),
#   timed in turn with the shape's runs;
# - the songs' total over the threads: the start-up once, plus each song's own render (its run
#   alone less the start-up, which an empty input measures), shared by the threads.
# The floor is the larger of the two; the target is 1.15 times it. With --baseline, that binary
# renders each shape too, taking turns with this build, in a row of its own beside it, and must
# write the same bytes.
[ "$jobs_given" = 1 ] || jobs=$(nproc)
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
now() { date +%s.%N; }
# seconds COMMAND...: the wall time of one run into an emptied scratch folder.
seconds() {
    local start
    rm -rf "${scratch:?}"/*
    start=$(now)
    "$@" >/dev/null || die "$* failed"
    echo "$(now) - $start" | bc
}
render=(--render "$format" --loops 2 --fade 8 --soundfont "$soundfont")
mkdir -p one folder hog
"$build_dir/quorvel_gen_game" one/GAME.RES "$songs" "$seed" >/dev/null
for i in 1 2 3 4; do
    "$build_dir/quorvel_gen_game" "folder/LEVEL$i.RES" $((songs / 2)) $((seed + i)) >/dev/null
done
"$build_dir/quorvel_make_demo" --hog hog/DEMO.HOG
cp hog/DEMO.HOG folder/
shapes=(one folder hog)
declare -A inputs=([one]="one/GAME.RES" [folder]="-r folder" [hog]="hog/DEMO.HOG")
load_before=$(cut -d' ' -f1-3 /proc/loadavg)

: >empty.bin
starts=()
for ((i = 0; i < runs; i++)); do starts+=("$(seconds "$quorvel" -q -j 1 -o "$scratch" "${render[@]}" empty.bin)"); done
# shellcheck disable=SC2068 # the times, one word each
start_up=$(median ${starts[@]})

declare -A longest longest_song total count tool one rss_one rss_many played
for shape in "${shapes[@]}"; do
    rm -rf "songs-$shape"
    # shellcheck disable=SC2086 # the shape's arguments
    "$quorvel" -q -o "songs-$shape" ${inputs[$shape]}
    longest[$shape]=0 total[$shape]=0 count[$shape]=0
    while IFS= read -r -d '' song; do
        t=$(seconds "$quorvel" -q -j 1 -o "$scratch" "${render[@]}" "$song")
        count[$shape]=$((count[$shape] + 1))
        total[$shape]=$(echo "${total[$shape]} + $t - $start_up" | bc -l)
        if (($(echo "$t > ${longest[$shape]}" | bc -l))); then
            longest[$shape]=$t longest_song[$shape]=$song
        fi
    done < <(find "songs-$shape" -type f -print0)
done
# The runs of the shapes and of their longest songs alone take turns, so that a change in the
# machine's load falls on all alike.
declare -A times alone
for ((i = 0; i < runs; i++)); do
    for shape in "${shapes[@]}"; do
        if [ -n "$baseline" ]; then
            # shellcheck disable=SC2086 # the shape's arguments
            times[$shape.baseline]+=" $(seconds "$baseline" -q -j "$jobs" -o "$scratch" "${render[@]}" ${inputs[$shape]})"
        fi
        # shellcheck disable=SC2086 # the shape's arguments
        times[$shape]+=" $(seconds "$quorvel" -q -j "$jobs" -o "$scratch" "${render[@]}" ${inputs[$shape]})"
        alone[$shape]+=" $(seconds "$quorvel" -q -j 1 -o "$scratch" "${render[@]}" "${longest_song[$shape]}")"
    done
done
# measure_side SHAPE BINARY KEY: the median time, the music and the peak RSS at 1 and many
# threads of BINARY on SHAPE, kept under KEY.
measure_side() {
    local shape=$1 binary=$2 key=$3 j start kib
    # shellcheck disable=SC2086 # the times, one word each
    tool[$key]=$(median ${times[$key]})
    rm -rf "${scratch:?}"/*
    # shellcheck disable=SC2086 # the shape's arguments
    played[$key]=$("$binary" --json -j "$jobs" -o "$scratch" "${render[@]}" ${inputs[$shape]} |
        grep -o '"rendered_seconds":[0-9.e+-]*' | cut -d: -f2 | awk '{ s += $1 } END { printf "%.1f", s }')
    (cd "$scratch" && find . -type f -exec sha256sum {} + | sort) >"$work/sums.$key"
    for j in 1 "$jobs"; do
        rm -rf "${scratch:?}"/*
        start=$(now)
        # shellcheck disable=SC2086 # the shape's arguments
        "$build_dir/peak_rss" "$work/rss" "$binary" -q -j "$j" -o "$scratch" "${render[@]}" \
            ${inputs[$shape]} >/dev/null || die "the memory run of $shape failed"
        kib=$(cut -d' ' -f1 "$work/rss")
        if [ "$j" = 1 ]; then
            rss_one[$key]=$((kib / 1024)) one[$key]=$(echo "$(now) - $start" | bc)
        else
            rss_many[$key]=$((kib / 1024))
        fi
    done
}
for shape in "${shapes[@]}"; do
    # shellcheck disable=SC2086 # the times, one word each
    longest[$shape]=$(median ${alone[$shape]})
    measure_side "$shape" "$quorvel" "$shape"
    if [ -n "$baseline" ]; then
        measure_side "$shape" "$baseline" "$shape.baseline"
        cmp -s "$work/sums.$shape" "$work/sums.$shape.baseline" ||
            die "$baseline writes other bytes than $quorvel on $shape"
    fi
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

model=$(lscpu 2>/dev/null | sed -n 's/^Model name: *//p' | head -n 1)
echo "bench/render --shapes: $format, --loops 2 --fade 8, SoundFont $soundfont"
echo "machine: ${model:-unknown}, $(nproc) processors; quorvel -j$jobs, medians of $runs runs taking turns"
echo "load average: $load_before before, $load_after after; start-up (an empty input): $start_up s"
echo "shapes: one = $songs songs (seed $seed); folder = 4 archives of $((songs / 2)) songs and the demo HOG; hog = the demo HOG"
echo
echo "| shape | songs | music | -j$jobs | longest alone | total / $jobs | / longest | / total/$jobs | / floor (target 1.15) | -j1 | RSS MiB -j1 / -j$jobs |"
echo "|---|---|---|---|---|---|---|---|---|---|---|"
row() {
    local shape=$1 key=$2 label=$3 spread floor ratio verdict
    spread=$(echo "$start_up + ${total[$shape]} / $jobs" | bc -l)
    floor=${longest[$shape]}
    (($(echo "$spread > $floor" | bc -l))) && floor=$spread
    ratio=$(echo "${tool[$key]} / $floor" | bc -l)
    verdict=met
    (($(echo "$ratio > 1.15" | bc -l))) && verdict=MISSED
    printf '| %s | %d | %s s | %.2f s | %.2f s | %.2f s | %.2f | %.2f | %.2f %s | %.2f s | %d / %d (%.2fx) |\n' \
        "$label" "${count[$shape]}" "${played[$key]}" "${tool[$key]}" "${longest[$shape]}" \
        "$spread" "$(echo "${tool[$key]} / ${longest[$shape]}" | bc -l)" \
        "$(echo "${tool[$key]} / $spread" | bc -l)" "$ratio" "$verdict" "${one[$key]}" \
        "${rss_one[$key]}" "${rss_many[$key]}" \
        "$(echo "${rss_many[$key]} / ${rss_one[$key]}" | bc -l)"
}
for shape in "${shapes[@]}"; do
    [ -n "$baseline" ] && row "$shape" "$shape.baseline" "$shape (baseline)"
    row "$shape" "$shape" "$shape"
done
exit 0
