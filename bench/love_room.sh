#!/usr/bin/env bash
# love_room.sh [build-dir]: the runner's room frame side by side with LÖVE 11.4. The same game
# twice, 2,000 instances that step (move and wrap) in a 1280 x 720 window for 600 frames:
#   step   the instances draw nothing
#   draw   each instance draws a 16 x 16 sprite
#   particles   no instances: one particle system keeps 50,000 turning, shrinking, fading squares
#               alive over the window (500 born a frame, each living 100 frames)
# VARIANTS picks some of them (default: all three).
# ours is bench/love_room_games.cpp (application surface on, as a game has it by default), LÖVE's
# bench/love_room/main.lua (vsync off). Both run under one Xvfb server with Mesa's software
# renderer on one thread (LIBGL_ALWAYS_SOFTWARE=1, LP_NUM_THREADS=0); what is measured is the
# whole process's CPU time (user + system, /usr/bin/time), start-up and teardown included. Each
# side runs ROUNDS times (default 5), the two in turn, and the least of each is kept: on a shared
# machine a run only ever comes out slower than the program is. Prints per variant:
#   <variant>  ours s  love s  ours ms/frame  love ms/frame  ours/love
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${1:-build}"
rounds="${ROUNDS:-5}"
frames=600

command -v love >/dev/null || { echo "love_room: love (LÖVE 11.4) is missing (scripts/setup.sh)" >&2; exit 1; }
if [ -z "${DISPLAY:-}" ] || [ "${SDL_VIDEODRIVER:-x11}" != x11 ]; then
  command -v xvfb-run >/dev/null || { echo "love_room: xvfb-run is missing (scripts/setup.sh)" >&2; exit 1; }
  # One X server for every run, big enough for the window and its decorations.
  unset SDL_VIDEODRIVER
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$0" "$@"
fi
if [ ! -f "$build_dir/build.ninja" ]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build_dir" --target morrowbox-runner love_room_games >/dev/null
runner="${RUNNER:-$build_dir/morrowbox-runner}"  # RUNNER: another build of the runner to time
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for variant in ${VARIANTS:-step draw particles}; do
  mkdir -p "$work/$variant"
  "$build_dir/bench/love_room_games" "$variant" "$work/$variant/data.win"
done

export LIBGL_ALWAYS_SOFTWARE=1 LP_NUM_THREADS=0 SDL_AUDIODRIVER=dummy
export HOME="$work" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"  # save areas go with the work folder

# "user+system" seconds of one run; the run must end with code 0.
cpu_of() {
  /usr/bin/time -o "$work/time" -f '%U %S %x' "$@" >"$work/out" 2>&1 || true
  local user sys code
  read -r user sys code < <(tail -n 1 "$work/time")
  if [ "$code" != 0 ]; then
    echo "love_room: $* ended with code $code:" >&2
    tail -n 20 "$work/out" >&2
    exit 1
  fi
  awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.3f\n", u + s }'
}
least() { printf '%s\n' "$@" | sort -g | head -n 1; }

printf '%-6s %8s %8s %14s %14s %10s\n' variant ours_s love_s ours_ms/frame love_ms/frame ours/love
for variant in ${VARIANTS:-step draw particles}; do
  ours=() theirs=()
  for _ in $(seq "$rounds"); do
    ours+=("$(cpu_of "$runner" -noaudio -game "$work/$variant/data.win")")
    theirs+=("$(cpu_of love bench/love_room "$variant")")
  done
  o="$(least "${ours[@]}")" l="$(least "${theirs[@]}")"
  awk -v v="$variant" -v o="$o" -v l="$l" -v f="$frames" \
    'BEGIN { printf "%-6s %8.3f %8.3f %14.2f %14.2f %10.2f\n", v, o, l, o * 1e3 / f, l * 1e3 / f, o / l }'
done
