#!/usr/bin/env bash
# startup.sh [build-dir]: the CPU time (user + system) of the runner's whole process on an empty
# game, the median of RUNS runs (default 9) each:
#   headless   an empty room under -headless (load, start, teardown; no frame)
#   windowed   one room whose instance ends the game in its first step (one frame shown)
# and the shared libraries mapped in the headless process, the graphics driver's among them.
# The windowed run takes the display it finds (SDL_VIDEODRIVER=offscreen needs none). Where LÖVE
# (Debian's love, 11.4) is installed, its start to an empty game in a window of the same size on the
# same display is timed too, and the windowed line gives the ratio; without a display both then run
# under xvfb-run, so that they share one.
set -euo pipefail
cd "$(dirname "$0")/.."
if command -v love >/dev/null && [ -z "${DISPLAY:-}" ] && [ -z "${STARTUP_UNDER_XVFB:-}" ] &&
   command -v xvfb-run >/dev/null; then
  STARTUP_UNDER_XVFB=1 exec xvfb-run -a -s "-screen 0 1280x720x24" bash "$0" "$@"
fi
build_dir="${1:-build}"
runs="${RUNS:-9}"
if [ ! -f "$build_dir/build.ninja" ]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build_dir" --target morrowbox-runner startup_games >/dev/null
runner="${RUNNER:-$build_dir/morrowbox-runner}"  # RUNNER: another build of the runner to time
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/empty" "$work/oneframe"
"$build_dir/bench/startup_games" empty "$work/empty/data.win"
"$build_dir/bench/startup_games" oneframe "$work/oneframe/data.win"

# "user+system" seconds of one run; the run must end with code 0.
cpu_of() {
  /usr/bin/time -o "$work/time" -f '%U %S %x' "$@" >/dev/null 2>&1 || true
  read -r user sys code < <(tail -n 1 "$work/time")
  [ "$code" = 0 ] || { echo "startup: $* ended with code $code" >&2; exit 1; }
  awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.3f\n", u + s }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
measure() { for _ in $(seq "$runs"); do cpu_of "$@"; done | median; }

export HOME="$work"  # the save area goes with the work folder
echo "headless  $(measure "$runner" -headless -game "$work/empty/data.win") s CPU (median of $runs)"
windowed="$(measure "$runner" -game "$work/oneframe/data.win")"
echo "windowed  $windowed s CPU (median of $runs)"
if command -v love >/dev/null && [ -n "${DISPLAY:-}" ]; then
  # The same empty game for LÖVE: a 640x480 window (the room's size), ended in its first update.
  mkdir -p "$work/love"
  printf '%s\n' 'function love.conf(t) t.window.width = 640; t.window.height = 480; t.window.vsync = 0 end' \
    >"$work/love/conf.lua"
  printf '%s\n' 'function love.update() love.event.quit() end' >"$work/love/main.lua"
  love_cpu="$(measure love "$work/love")"
  awk -v o="$windowed" -v l="$love_cpu" \
    'BEGIN { printf "windowed  LÖVE 11.4 %.3f s CPU on the same display: ours %.2fx (target 0.7x)\n", l, o / l }'
fi
libs="$(LD_DEBUG=files "$runner" -headless -game "$work/empty/data.win" 2>&1 >/dev/null |
        awk '/file=.*\[0\];  needed by|file=.*\[0\];  dynamically loaded by/ { print $2 }' | sort -u)"
echo "headless  $(wc -l <<<"$libs" | tr -d ' ') shared libraries loaded$(grep -qiE 'mesa|dri|libGL|libEGL|gallium' <<<"$libs" && echo ', the GL driver among them' || echo ', no GL driver')"
