#!/usr/bin/env bash
# tools/readme-shots.sh [BUILD] [OUT]: takes the README's screenshots of the
# built game (BUILD/kessrun, default build) into OUT (default docs/), each
# run in its own Xvfb with Mesa's software renderer and a fresh home
# directory, keys pressed with xdotool, the window's frame read from the
# X server and written as a small palette PNG.
#
#   ride.png   the ride view with its HUD, racing computer riders
#   orbit.png  the orbit camera (Tab) behind the pack
#   menu.png   Esc during the race: the main menu over the scene, once the
#              menus exist
#
# A shot whose program has ended before it is taken (Esc quits a build
# without menus) is skipped with a line saying so. Rerun it after the menus
# and the HUD are merged; the README names the files.
set -euo pipefail

build=${1:-build}
out=${2:-docs}
width=800
height=500
exe="$build/kessrun"
[ -x "$exe" ] || { echo "readme-shots: no $exe (run make build first)" >&2; exit 1; }
command -v xdotool >/dev/null && command -v pnmquant >/dev/null && command -v python3 >/dev/null ||
  bash "$(dirname "$0")/install-deps.sh" xdotool netpbm python3
mkdir -p "$out"

work=$(mktemp -d)
xvfb_pid=
game_pid=
stop_all() {
  [ -n "$game_pid" ] && kill "$game_pid" 2>/dev/null && wait "$game_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  game_pid= xvfb_pid=
  return 0
}
trap 'stop_all; rm -rf "$work"' EXIT

# An X display of exactly the window's size, its frame buffer kept as a file.
start_display() {
  for n in $(seq 150 199); do
    [ -e "/tmp/.X${n}-lock" ] || [ -e "/tmp/.X11-unix/X${n}" ] || break
  done
  mkdir -p "$work/fb"
  Xvfb ":$n" -screen 0 "${width}x${height}x24" -fbdir "$work/fb" -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 1 100); do
    [ -e "/tmp/.X11-unix/X${n}" ] && break
    sleep 0.1
  done
  sleep 1
  export DISPLAY=":$n" LIBGL_ALWAYS_SOFTWARE=1
}

# start_game ARGS...: the game in a window over the whole display, with a
# home directory of its own.
start_game() {
  rm -rf "$work/home"
  mkdir -p "$work/home"
  XDG_DATA_HOME="$work/home" KR_HOME="$(cd "$build" && pwd)" \
    "$exe" --width "$width" --height "$height" --nosound "$@" >/dev/null 2>"$work/stderr.txt" &
  game_pid=$!
  xdotool mousemove $((width / 2)) $((height / 2)) >/dev/null 2>&1 || true
}

# The X server's frame buffer file as a binary PPM on standard output. Its
# pixels are taken as they are: the colour map a DirectColor visual carries
# (SDL's gamma ramp) is not applied, as the screen shows them unmapped.
xwd_to_ppm() {
  python3 - "$1" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
end = ">" if struct.unpack(">I", data[0:4])[0] < 65536 else "<"
f = struct.unpack(end + "25I", data[0:100])
header, width, height, order, bpp, bpl, masks, ncolors = f[0], f[4], f[5], f[7], f[11], f[12], f[14:17], f[19]
if bpp != 32:
    sys.exit("readme-shots: a frame buffer of %d bits per pixel is not handled" % bpp)
shifts = [(m & -m).bit_length() - 1 for m in masks]
base = header + ncolors * 12
pix = "<" if order == 0 else ">"
out = bytearray()
for y in range(height):
    for p in struct.unpack_from(pix + "%dI" % width, data, base + y * bpl):
        out += bytes(((p >> shifts[0]) & 255, (p >> shifts[1]) & 255, (p >> shifts[2]) & 255))
sys.stdout.buffer.write(b"P6\n%d %d\n255\n" % (width, height) + bytes(out))
PY
}

# snap NAME: the screen now, scaled to 640 pixels across, in 128 colours.
snap() {
  if ! kill -0 "$game_pid" 2>/dev/null; then
    echo "readme-shots: $1.png skipped: the game had ended"
    sed 's/^/  /' "$work/stderr.txt" | tail -3
    return 0
  fi
  xwd_to_ppm "$work/fb/Xvfb_screen0" | pamscale -width 640 2>/dev/null |
    pnmquant 128 2>/dev/null | pnmtopng -compression 9 >"$out/$1.png" 2>/dev/null
  echo "readme-shots: $out/$1.png ($(stat -c %s "$out/$1.png") bytes)"
}

key() { xdotool key --delay 80 "$@" >/dev/null 2>&1 || true; }

# A race on the motocross track: the gate drops, the player holds the
# throttle; the ride view, then the orbit camera, then Esc.
start_display
start_game --track motocross --lineup 2,2,2,1,2,2,2,2 --seed 7 --laps 3
sleep 25
xdotool keydown x >/dev/null 2>&1 || true
sleep 6
snap ride
xdotool keyup x >/dev/null 2>&1 || true
key Tab
sleep 4
snap orbit
key Escape
sleep 4
snap menu
stop_all
