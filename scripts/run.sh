#!/usr/bin/env bash
# Sets up, builds and runs the runner: on the demo game, or with the options given.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh release
# With no display the runner still runs, through SDL's offscreen video driver.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then export SDL_VIDEODRIVER=offscreen; fi
if [ $# -eq 0 ]; then set -- -game ./build/demo.win; fi
exec ./build/morrowbox-runner "$@"
