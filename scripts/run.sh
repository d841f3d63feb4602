#!/usr/bin/env bash
# Sets up, builds and runs the runner: on the demo game, or with the options given. Paths in the
# options are taken from the folder this was started in. Only the packages that playing needs are
# installed; when nothing changed since the last run, the game starts at once.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh" run
[ -f "$root/build/build.ninja" ] || echo "run.sh: building the runner and the demo game (the first build takes a few minutes)"
bash "$root/scripts/build.sh" runner
# With no display the runner still runs, through SDL's offscreen video driver.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then export SDL_VIDEODRIVER=offscreen; fi
if [ $# -eq 0 ]; then
  echo "run.sh: playing the demo game"
  set -- -game "$root/build/demo.win"
fi
exec "$root/build/morrowbox-runner" "$@"
