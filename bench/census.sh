#!/usr/bin/env bash
# census.sh [build-dir] [program...]: in one run, the three measures the interpreter is held to:
#   1. the census of instruction forms (bench_census): every form's time and its ratio to the
#      fastest of its family, those above 2x marked;
#   2. the benchmark set against Lua 5.4 (compare_games_lua.sh; ROUNDS as there, and the
#      programs named, else all);
#   3. start-up: the whole-process CPU (user + system) of the runner playing a game that only
#      ends, with -headless, the least of STARTUP_RUNS runs (default 10).
# CENSUS_ARGS goes to bench_census (e.g. CENSUS_ARGS="--family add"); SKIP_SET=1 leaves out the
# set, which takes the longest. Exits non-zero when a part fails, after running them all.
set -uo pipefail
cd "$(dirname "$0")/.."
build_dir="${1:-build}"
shift || true
if [ ! -f "$build_dir/build.ninja" ]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 1
fi
cmake --build "$build_dir" --target bench_census bench_games morrowbox-runner >/dev/null || exit 1
# No display here: SDL's offscreen driver, as the tests use.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then export SDL_VIDEODRIVER="${SDL_VIDEODRIVER:-offscreen}"; fi
export SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}"
status=0

echo "== census of instruction forms"
# shellcheck disable=SC2086
"$build_dir/bench/bench_census" ${CENSUS_ARGS:-} || status=1

if [ "${SKIP_SET:-0}" != 1 ]; then
  echo
  echo "== the benchmark set against Lua 5.4"
  bash bench/compare_games_lua.sh "$build_dir" "$@" || status=1
fi

echo
echo "== start-up"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
if "$build_dir/bench/bench_census" --write-empty "$work/empty.win"; then
  runs="${STARTUP_RUNS:-10}"
  for _ in $(seq "$runs"); do
    /usr/bin/time -o "$work/time" -f '%U %S' "$build_dir/morrowbox-runner" -game "$work/empty.win" -headless \
      >/dev/null 2>&1 || { echo "the runner fails on the empty game"; status=1; break; }
    awk '{ printf "%.3f\n", $1 + $2 }' "$work/time" >>"$work/cpu"
  done
  if [ -s "$work/cpu" ]; then
    sort -g "$work/cpu" | awk -v n="$runs" 'NR == 1 { least = $1 } { all[NR] = $1 }
      END { printf "empty game, -headless: %.3f s CPU (least of %d runs, median %.3f s; target 0.15 s)\n",
                   least, n, all[int((NR + 1) / 2)] }'
  fi
else
  status=1
fi
exit $status
