#!/usr/bin/env bash
# Soak runs (make soak; not part of CI):
#  1. a headless race of 40 riders (39 computer riders and the player, last
#     on the grid) on the motocross track, MINUTES of game time, with
#     erosion on and the race recorded as a demo, in the sanitizer build with
#     the allocation checker (KR_CHECK_ALLOC=1); it must end with exit status
#     0, no sanitizer report and no block left in the allocation table;
#  2. a windowed ride of MINUTES under Xvfb in the ordinary build, printing
#     the process's resident memory after the first minute and at the end.
#     Most of it belongs to Mesa's software rasteriser: the memory it bins a
#     frame's triangles in is freed after the frame but stays resident, so
#     the figure follows the busiest frame drawn so far and levels off.
#
#   tools/soak.sh SANITIZER_BUILD BUILD [MINUTES] [riders|window]
set -uo pipefail
asan=${1:?usage: tools/soak.sh SANITIZER_BUILD BUILD [MINUTES] [riders|window]}
plain=${2:?usage: tools/soak.sh SANITIZER_BUILD BUILD [MINUTES] [riders|window]}
minutes=${3:-30}
only=${4:-}
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=$((minutes * 60))
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0

lineup=
for _ in $(seq 1 39); do lineup="${lineup}2,"; done
lineup="${lineup}1"

riders_soak() {
    local build
    build=$(cd "$asan" && pwd)
    mkdir -p "$scratch/xdg1"
    local err="$scratch/riders.err" log="$scratch/riders.log"
    local start=$SECONDS
    env -u DISPLAY -u WAYLAND_DISPLAY -u VELK_LOGFILE_FLAGS SDL_VIDEODRIVER=dummy \
        KR_HOME="$build" XDG_DATA_HOME="$scratch/xdg1" VELK_LOGFILE="$log" KR_CHECK_ALLOC=1 \
        ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        LSAN_OPTIONS=suppressions=$here/tools/lsan.supp \
        "$build/kessrun" --headless --track motocross --lineup "$lineup" --minutes "$minutes" \
        --quit-after "$seconds" --erode 1 --record --seed 7 >"$scratch/riders.out" 2>"$err"
    local rc=$?
    local wall=$((SECONDS - start))
    local leaks sanitizer demo
    leaks=$(grep -cE '^0x[0-9a-f]+:[0-9]+$' "$err")
    sanitizer=$(grep -cE '^==[0-9]+==ERROR|runtime error|Allocation not found' "$err")
    demo=$(find "$scratch/xdg1" -name '*.krdemo' -printf '%s\n' | sort -n | tail -1)
    echo "riders: $minutes min of game time in ${wall}s, exit $rc, sanitizer reports $sanitizer," \
        "blocks left $leaks, demo ${demo:-0} bytes"
    grep -E 'Slowest tic' "$log" | tail -1 | sed 's/^/    /'
    if [ "$rc" -ne 0 ] || [ "$sanitizer" -ne 0 ] || [ "$leaks" -ne 0 ] || [ -z "$demo" ]; then
        grep -m10 -E '^==[0-9]+==ERROR|runtime error|SUMMARY|^0x' "$err" | sed 's/^/    /'
        cp "$err" "$log" "$here/" 2>/dev/null
        failed=1
    fi
}

# Resident memory of a process in kB ("?" once it is gone).
rss() {
    awk '/^VmRSS:/ {print $2}' "/proc/$1/status" 2>/dev/null || echo "?"
}

window_soak() {
    local build
    build=$(cd "$plain" && pwd)
    mkdir -p "$scratch/xdg2"
    local log="$scratch/window.log"
    # The player and seven computer riders; the window's frame loop runs in
    # real time, so game time and the wall clock agree.
    KR_HOME="$build" XDG_DATA_HOME="$scratch/xdg2" VELK_LOGFILE="$log" \
        bash "$here/tools/with-display.sh" "$build/kessrun" --track motocross --lineup 1,2,2,2,2,2,2,2 \
        --erode 1 --quit-after "$seconds" --seed 7 >"$scratch/window.out" 2>&1 &
    local wrapper=$!
    local pid=""
    for _ in $(seq 1 100); do
        pid=$(pgrep -P "$wrapper" -x kessrun || true)
        [ -z "$pid" ] && pid=$(pgrep -f "^$build/kessrun --track motocross" | head -1 || true)
        [ -n "$pid" ] && break
        sleep 0.2
    done
    if [ -z "$pid" ]; then
        echo "window: kessrun did not start"
        failed=1
        wait "$wrapper"
        return
    fi
    local start=$SECONDS first="?" last="?" peak=0 now
    while kill -0 "$pid" 2>/dev/null; do
        now=$(rss "$pid")
        if [ "$now" != "?" ]; then
            last=$now
            [ "$now" -gt "$peak" ] && peak=$now
            [ "$first" = "?" ] && [ $((SECONDS - start)) -ge 60 ] && first=$now
        fi
        sleep 5
    done
    wait "$wrapper"
    local rc=$?
    echo "window: $minutes min in $((SECONDS - start))s, exit $rc, resident memory after 1 min ${first} kB," \
        "at the end ${last} kB, peak ${peak} kB"
    [ "$rc" -ne 0 ] && failed=1
}

[ "$only" != window ] && riders_soak
[ "$only" != riders ] && window_soak
exit $failed
