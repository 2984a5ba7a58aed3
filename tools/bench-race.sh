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
# build; use a Release build for numbers); GAME_SECONDS is the stretch of
# the race run (default 60), or "race" for the whole race: until its
# results are final, at most 30 minutes of game time; TRACK another starter
# track (default motocross); SKILL
# the computer riders' lines (novice, amateur, expert; default expert);
# RIDERS the field (default 40). A computer rider rides the local player's
# slot ("--robot-rider"), so every rider races and the whole race ends with
# its results; with a controls file in KR_BENCH_CONTROLS the player rides by
# that file instead (a player sitting still never finishes a lap, and the
# race waits for it until the 30 minutes are up).
#
# The speed goal is for one core: KR_BENCH_CPU=N pins the run to core N
# (taskset), so that the wall clock is not helped by a second core.
#
#   make bench-race BUILD=build-rel TYPE=Release
# runs the first 60 s and the whole race on every starter track.
set -eu
build=${1:-build}
seconds=${2:-60}
track=${3:-motocross}
skill=${4:-expert}
riders=${5:-40}
[ "$seconds" = race ] && seconds=1800 whole=1 || whole=0
exe="$build/kessrun"
[ -x "$exe" ] || { echo "no kessrun in $build" >&2; exit 1; }
[ -d "$build/tracks/$track" ] || { echo "no generated $track track in $build" >&2; exit 1; }

# KR_BENCH_LOCAL_LAST=1 puts the local player in the last grid slot, in the
# back row: a player sitting still in the front row (with KR_BENCH_CONTROLS)
# holds up the computer riders lined up behind it.
lineup=
i=1
while [ $i -lt "$riders" ]; do lineup="$lineup,2"; i=$((i + 1)); done
if [ "${KR_BENCH_LOCAL_LAST:-0}" = 1 ]; then lineup="${lineup#,}${lineup:+,}1"; else lineup="1$lineup"; fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/xdg"

env -u DISPLAY -u WAYLAND_DISPLAY -u VELK_LOGFILE -u VELK_LOGFILE_FLAGS SDL_VIDEODRIVER=dummy \
    KR_HOME="$(cd "$build" && pwd)" XDG_DATA_HOME="$scratch/xdg" \
    /usr/bin/time -v -o "$scratch/time.txt" ${KR_BENCH_CPU:+taskset -c "$KR_BENCH_CPU"} \
    "$exe" --headless --track "$track" --lineup "$lineup" --quit-after "$seconds" --skill "$skill" --seed 1 \
    ${KR_BENCH_CONTROLS:+--controls "$KR_BENCH_CONTROLS"} ${KR_BENCH_CONTROLS:---robot-rider} >/dev/null 2>"$scratch/stderr.txt" || {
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
if [ "$whole" = 1 ]; then span="whole race"; else span="first $seconds game seconds"; fi
echo "riders: $riders  track: $track  skill: $skill  run: $span${KR_BENCH_CPU:+  on core $KR_BENCH_CPU}"
echo "$ran"
echo "real-time factor: $(echo "$ran" | sed -n 's/.*(\(.*\) x real time).*/\1/p')"
grep "Slowest tic" "$log" | tail -n 1 | sed 's/^\[[^]]*\] //'
[ "$whole" = 1 ] && grep "First 60 game seconds" "$log" | tail -n 1 | sed 's/^\[[^]]*\] /of which: /'
grep "Tics with a largest contact island" "$log" | sed 's/^\[[^]]*\] /  /'
echo "laps by rider: $(grep -o ': [0-9]* laps' "$log" | awk '{print $2}' | sort -n | uniq -c | awk '{printf "%s x %s  ", $1, $2}')"
game_s=$(echo "$ran" | sed -n 's/^Ran \([0-9.]*\) game seconds.*/\1/p')
echo "cpu time: $user_s s user, $sys_s s system (whole process, load included):" \
    "$(awk -v g="${game_s:-0}" -v u="$user_s" -v s="$sys_s" 'BEGIN { c = u + s; printf "%.2f", (c > 0 ? g / c : 0) }')" \
    "game seconds per CPU second"
echo "peak memory: $((peak_kb / 1024)) MiB ($peak_kb kB maximum resident set)"
[ "$bikes" -ge 1 ] || echo "warning: the load did not finish" >&2
