#!/bin/sh
# The starter lines' test statistics, by riding: for every starter track
# and skill, headless practice sessions ("--practice --learn") of a computer
# rider on the generator's lines, starting without statistics; each session
# reads what the ones before it learned, and its rider (the "tester") tries
# the lines least tested. The statistics left in the learned lines file are
# written, with the cksum of the lines they were measured on, to
# content/line_tests.txt, which the generator reads (and a test checks
# against the generated lines). Rerun it after changing the tracks or their
# lines, and commit its output.
#
#   tools/learn-lines.sh [BUILD_DIR] [SESSIONS]
#
# BUILD_DIR holds the built kessrun and kessrun_content (default build);
# SESSIONS per track and skill (default 16). One rider a session: a rider
# held up in traffic tests nothing. About ten minutes on one core.
set -eu
build=${1:-build}
sessions=${2:-16}
out=content/line_tests.txt
exe="$build/kessrun"
gen="$build/content/kessrun_content"
[ -x "$exe" ] && [ -x "$gen" ] || { echo "no kessrun or kessrun_content in $build" >&2; exit 1; }
[ -f "$out" ] || { echo "run from the source tree's root" >&2; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$gen" "$scratch/data" >/dev/null  # the lines without statistics

# seconds of each session: a few laps
seconds_for() {
    case $1 in
    practice) echo 120 ;;
    supercross) echo 300 ;;
    *) echo 400 ;;
    esac
}

{
    echo "# Test statistics of the starter lines: tests, best A, best B, sum A, sum B,"
    echo "# failures per line, from $sessions headless practice sessions of one computer rider."
    echo "# Written by tools/learn-lines.sh; do not edit."
    for track in practice motocross supercross; do
        for skill in novice amateur expert; do
            file="lines_$skill"
            fresh="$scratch/data/tracks/$track/$file"
            home="$scratch/home-$track-$skill"
            mkdir -p "$home/Kessrun/tracks/$track"
            cp "$fresh" "$home/Kessrun/tracks/$track/$file"
            n=1
            while [ $n -le "$sessions" ]; do
                env -u DISPLAY -u WAYLAND_DISPLAY -u VELK_LOGFILE -u VELK_LOGFILE_FLAGS SDL_VIDEODRIVER=dummy \
                    KR_HOME="$(cd "$build" && pwd)" XDG_DATA_HOME="$home" \
                    "$exe" --headless --practice --learn --track "$track" --skill "$skill" --lineup 2 \
                    --quit-after "$(seconds_for "$track")" --seed "$n" >/dev/null 2>"$home/stderr.txt" || {
                    echo "kessrun failed on $track $skill:" >&2
                    cat "$home/stderr.txt" >&2
                    exit 1
                }
                n=$((n + 1))
            done
            learned="$home/Kessrun/tracks/$track/$file"
            sum=$(cksum <"$fresh" | cut -d' ' -f1)
            # a line's head: nine integers (samples, times, statistics)
            awk 'NF == 9 && $1 ~ /^[0-9]+$/ { print $4, $5, $6, $7, $8, $9 }' "$learned" >"$home/stats.txt"
            count=$(wc -l <"$home/stats.txt")
            fresh_count=$(awk 'NF == 9 && $1 ~ /^[0-9]+$/' "$fresh" | wc -l)
            [ "$count" -eq "$fresh_count" ] || { echo "$track $file: $count lines learned, $fresh_count planned" >&2; exit 1; }
            echo "lines $track $file $sum $count"
            cat "$home/stats.txt"
            tested=$(awk '$1 > 0' "$home/stats.txt" | wc -l)
            failed=$(awk '$6 > 0' "$home/stats.txt" | wc -l)
            echo "$track $file: $tested of $count lines tested, $failed failed" >&2
        done
    done
} >"$scratch/line_tests.txt"
mv "$scratch/line_tests.txt" "$out"
