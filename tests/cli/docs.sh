#!/usr/bin/env bash
# The README's examples on the demo archives and the demo HMI song print what the README shows:
# each `$ quorvel ... DEMO.RES` (or `DEMO.HOG`, or `intro.hmi`) block is run in a scratch folder
# and its lines are found in the output, in order
# (`...` stands for lines left out, `…` for a shortened value or a time), and each `$ ls` after it lists
# the files the README shows.
source "$(dirname "$0")/lib.sh" "$@"
README=$(dirname "$0")/../../README.md

# Each example as one record: the command, then its lines, separated by a line holding only
# a form feed; examples end where their indented block or the next command begins.
examples=$(awk '
    cmd != "" && /^    \$ ls / { print substr($0, 5); next }
    /^    \$ / { if (cmd != "") print "\f"; cmd = substr($0, 7); sub(/ +#.*/, "", cmd); print cmd; next }
    cmd != "" && /^    / { print substr($0, 5); next }
    cmd != "" && !/^    / { print "\f"; cmd = "" }
    END { if (cmd != "") print "\f" }' "$README")

ran=0
while IFS= read -r -d $'\f' record; do
    record=${record#$'\n'}
    command=${record%%$'\n'*}
    shown=${record#*$'\n'}
    [ "$command" = "$record" ] && shown=""
    case "$command" in
        "quorvel "*DEMO.RES | "quorvel "*DEMO.HOG | "quorvel "*intro.hmi) ;;
        *) continue ;;
    esac
    scratch
    "$MAKE_DEMO" DEMO.RES >/dev/null
    "$MAKE_DEMO" --hog DEMO.HOG >/dev/null
    "$MAKE_DEMO" --hmi intro.hmi >/dev/null
    read -r -a args <<<"${command#quorvel }"
    "$QUORVEL" "${args[@]}" >out 2>err
    [ "$WINDOWS" = 1 ] && sed -i 's/\r$//' out err
    # The lines shown up to a `$ ls`, then what ls shows.
    listing=""
    case "$shown" in *'$ ls '*) listing=${shown#*'$ ls '}; shown=${shown%%'$ ls '*} ;; esac
    at=1
    while IFS= read -r line; do
        [ "$line" = "..." ] || [ -z "$line" ] && continue
        if [[ "$line" == *…* ]]; then
            pattern=$(printf '%s' "$line" | sed 's/[][\.*^$/]/\\&/g; s/…/[^",}]*/g')
            found=$(tail -n +"$at" out | grep -n -m1 -e "^$pattern\$" | cut -d: -f1)
        else
            found=$(tail -n +"$at" out | grep -n -m1 -F -x -e "$line" | cut -d: -f1)
        fi
        if [ -z "$found" ]; then
            fail_case "README: $command" "line not printed: $line" "printed: $(head -20 out)"
            break
        fi
        at=$((at + found))
    done <<<"$shown"
    if [ -n "$listing" ]; then
        folder=${listing%%$'\n'*}
        want=$(printf '%s\n' "${listing#*$'\n'}" | tr -s ' \n' '\n\n' | sed '/^$/d' | LC_ALL=C sort)
        got=$(ls "$folder" | LC_ALL=C sort)
        [ "$got" = "$want" ] || fail_case "README: $command, then ls $folder" "$got" "wanted:" "$want"
    fi
    ran=$((ran + 1))
done <<<"$examples"$'\f'
[ "$ran" -ge 3 ] || fail_case "README: the demo examples were found" "$ran run"

finish
