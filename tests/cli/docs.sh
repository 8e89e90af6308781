#!/usr/bin/env bash
# The examples of the README and of docs/*.md print what they show: each `$ quorvel ...` block
# (or `$ cat ... | quorvel ...`) that names one of the demo inputs is run in a scratch folder
# holding them, and its lines are found in the output, in order
# (`...` stands for lines left out, `…` for a shortened value or a time), and each `$ ls` after it lists
# the files the page shows. The demo inputs: DEMO.RES, DEMO.HOG and intro.hmi as the demo
# generator writes them, GAMES (a folder of games holding copies of them) and CD.ISO (an image
# holding them among other bytes).
source "$(dirname "$0")/lib.sh" "$@"
TOP=$(cd "$(dirname "$0")/../.." && pwd)

# Each example as one record: the page, the command, then its lines, separated by a line
# holding only a form feed; examples end where their indented block or the next command begins.
examples() {
    cd "$TOP" && awk '
    FNR == 1 { if (cmd != "") print "\f"; cmd = ""; page = FILENAME }
    cmd != "" && /^    \$ ls / { print substr($0, 5); next }
    /^    \$ / { if (cmd != "") print "\f"; cmd = substr($0, 7); sub(/ +#.*/, "", cmd); print page; print cmd; next }
    cmd != "" && /^    / { print substr($0, 5); next }
    cmd != "" && !/^    / { print "\f"; cmd = "" }
    END { if (cmd != "") print "\f" }' README.md docs/*.md
}

# The render examples play with the suite's own SoundFont, so that they need none installed.
render=1
if "$QUORVEL" --render wav -l x 2>&1 | grep -q 'not in this build'; then
    render=0
    echo "NOTE: this build has no --render; its examples were not run"
else
    SOUNDFONT=$ROOT/sine.sf2
    "$MAKE_DEMO" --soundfont "$SOUNDFONT" || fail_case "the demo generator writes a SoundFont"
fi

# The command as a shell runs it, quorvel being the tool under test.
quorvel() {
    case " $* " in
        *" --render "*) "$QUORVEL" --soundfont "$SOUNDFONT" "$@" ;;
        *) "$QUORVEL" "$@" ;;
    esac
}
export -f quorvel
export QUORVEL SOUNDFONT

ran=0
declare -A pages=()
while IFS= read -r -d $'\f' record; do
    record=${record#$'\n'}
    page=${record%%$'\n'*}
    record=${record#*$'\n'}
    command=${record%%$'\n'*}
    shown=${record#*$'\n'}
    [ "$command" = "$record" ] && shown=""
    case "$command" in
        "quorvel "* | "cat "*"| quorvel "*) ;;
        *) continue ;;
    esac
    case " $command " in
        *[\ /]DEMO.RES[\ \|]* | *[\ /]DEMO.HOG[\ \|]* | *" intro.hmi "* | *" GAMES "* | *" CD.ISO "*) ;;
        *) continue ;;
    esac
    case "$command" in *--render*) [ "$render" = 1 ] || continue ;; esac
    scratch
    "$MAKE_DEMO" DEMO.RES >/dev/null
    "$MAKE_DEMO" --hog DEMO.HOG >/dev/null
    "$MAKE_DEMO" --hmi intro.hmi >/dev/null
    mkdir -p GAMES/descent1 GAMES/descent2 GAMES/demo
    cp DEMO.HOG GAMES/descent1/DESCENT.HOG
    cp DEMO.HOG GAMES/descent2/DESCENT.HOG
    cp DEMO.RES intro.hmi GAMES/demo/
    { head -c 32768 /dev/zero; cat DEMO.RES; head -c 2048 /dev/zero; cat intro.hmi DEMO.HOG; } >CD.ISO
    # The output goes beside the scratch folder, out of the examples' way.
    out=$ROOT/stdout err=$ROOT/stderr
    bash -c "$command" >"$out" 2>"$err"
    # A Windows build's lines end in CRLF, and its paths take `\` (`\\` in JSON) for `/`.
    [ "$WINDOWS" = 1 ] && sed -i 's/\r$//; s|\\\\|/|g; s|\\|/|g' "$out" "$err"
    # The lines shown up to a `$ ls`, then what ls shows.
    listing=""
    case "$shown" in *'$ ls '*) listing=${shown#*'$ ls '}; shown=${shown%%'$ ls '*} ;; esac
    at=1
    while IFS= read -r line; do
        [ "$line" = "..." ] || [ -z "$line" ] && continue
        if [[ "$line" == *…* ]]; then
            pattern=$(printf '%s' "$line" | sed 's/[][\.*^$/]/\\&/g; s/…/[^",}]*/g')
            found=$(tail -n +"$at" "$out" | grep -n -m1 -e "^$pattern\$" | cut -d: -f1)
        else
            found=$(tail -n +"$at" "$out" | grep -n -m1 -F -x -e "$line" | cut -d: -f1)
        fi
        if [ -z "$found" ]; then
            fail_case "$page: $command" "line not printed: $line" "printed: $(head -20 "$out")" "$(head -5 "$err")"
            break
        fi
        at=$((at + found))
    done <<<"$shown"
    if [ -n "$listing" ]; then
        folder=${listing%%$'\n'*}
        want=$(printf '%s\n' "${listing#*$'\n'}" | tr -s ' \n' '\n\n' | sed '/^$/d' | LC_ALL=C sort)
        got=$(ls "$folder" | LC_ALL=C sort)
        [ "$got" = "$want" ] || fail_case "$page: $command, then ls $folder" "$got" "wanted:" "$want"
    fi
    pages[$page]=1
    ran=$((ran + 1))
done <<<"$(examples)"$'\f'
[ "$ran" -ge 10 ] || fail_case "the demo examples were found" "$ran run"

# Every link between the pages leads to a file, and to a heading of it where it names one
# (its anchor as the page's heading gives it: lower case, spaces as `-`, punctuation dropped).
anchors() {
    sed -n 's/^#\{1,6\} //p' "$1" | tr 'A-Z' 'a-z' | sed 's/[^a-z0-9 _-]//g; s/ /-/g'
}
cd "$TOP" || exit 1
for page in README.md docs/*.md; do
    while IFS= read -r link; do
        case "$link" in http://* | https://* | mailto:*) continue ;; esac
        file=${link%%#*}
        anchor=${link#"$file"}
        anchor=${anchor#\#}
        if [ -z "$file" ]; then
            target=$page
        else
            target=$(dirname "$page")/$file
        fi
        if [ ! -e "$target" ]; then
            fail_case "$page: the link ($link) leads to a file" "$target is missing"
        elif [ -n "$anchor" ] && ! anchors "$target" | grep -qx -e "$anchor"; then
            fail_case "$page: the link ($link) leads to a heading" "$(anchors "$target")"
        fi
    done < <(grep -o '](\([^)( ]*\))' "$page" | sed 's/^](//; s/)$//')
done
[ -n "${pages[README.md]:-}" ] || fail_case "the README's examples were found"

finish
