#!/bin/sh
# A headless race of 40 riders (the local player and 39 computer riders) on
# the motocross starter track: prints the real-time factor (game seconds per
# wall second of the frame loop), the slowest race tic, the largest contact
# island (riders touching each other, solved together) and the peak memory
# of the process, and the process' CPU time (steadier than the wall clock on
# a shared machine).
#
#   tools/bench-race.sh [BUILD_DIR] [GAME_SECONDS] [TRACK] [SKILL] [RIDERS]
#
# BUILD_DIR holds the built kessrun and its generated game data (default
# build; use a Release build for numbers); GAME_SECONDS is the race length
# run (default 60); TRACK another starter track (default motocross); SKILL
# the computer riders' lines (novice, amateur, expert; default expert);
# RIDERS the field (default 40). The local player sits still on the grid
# unless a controls file is given in KR_BENCH_CONTROLS.
set -eu
build=${1:-build}
seconds=${2:-60}
track=${3:-motocross}
skill=${4:-expert}
riders=${5:-40}
exe="$build/kessrun"
[ -x "$exe" ] || { echo "no kessrun in $build" >&2; exit 1; }
[ -d "$build/tracks/$track" ] || { echo "no generated $track track in $build" >&2; exit 1; }

# KR_BENCH_LOCAL_LAST=1 puts the local player in the last grid slot, in the
# back row: a player sitting still in the front row holds up the computer
# riders lined up behind it for the whole race.
lineup=
i=1
while [ $i -lt "$riders" ]; do lineup="$lineup,2"; i=$((i + 1)); done
if [ "${KR_BENCH_LOCAL_LAST:-0}" = 1 ]; then lineup="${lineup#,}${lineup:+,}1"; else lineup="1$lineup"; fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/xdg"

env -u DISPLAY -u WAYLAND_DISPLAY -u VELK_LOGFILE -u VELK_LOGFILE_FLAGS SDL_VIDEODRIVER=dummy \
    KR_HOME="$(cd "$build" && pwd)" XDG_DATA_HOME="$scratch/xdg" \
    /usr/bin/time -v -o "$scratch/time.txt" \
    "$exe" --headless --track "$track" --lineup "$lineup" --quit-after "$seconds" --skill "$skill" --seed 1 \
    ${KR_BENCH_CONTROLS:+--controls "$KR_BENCH_CONTROLS"} >/dev/null 2>"$scratch/stderr.txt" || {
    echo "kessrun failed:" >&2
    cat "$scratch/stderr.txt" >&2
    exit 1
}

log="$scratch/xdg/Kessrun/lastlog.txt"
bikes=$(grep -c "Loading bikes...done" "$log" || true)
ran=$(grep "game seconds in" "$log" | tail -n 1 | sed 's/^\[[^]]*\] //')
peak_kb=$(sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): //p' "$scratch/time.txt")
user_s=$(sed -n 's/^[[:space:]]*User time (seconds): //p' "$scratch/time.txt")
sys_s=$(sed -n 's/^[[:space:]]*System time (seconds): //p' "$scratch/time.txt")
echo "riders: $riders  track: $track  skill: $skill  game seconds: $seconds"
echo "$ran"
echo "real-time factor: $(echo "$ran" | sed -n 's/.*(\(.*\) x real time).*/\1/p')"
grep "Slowest tic" "$log" | tail -n 1 | sed 's/^\[[^]]*\] //'
echo "laps by rider: $(grep -o ': [0-9]* laps' "$log" | awk '{print $2}' | sort -n | uniq -c | awk '{printf "%s x %s  ", $1, $2}')"
echo "cpu time: $user_s s user, $sys_s s system (whole process, load included)"
echo "peak memory: $((peak_kb / 1024)) MiB ($peak_kb kB maximum resident set)"
[ "$bikes" -ge 1 ] || echo "warning: the load did not finish" >&2
