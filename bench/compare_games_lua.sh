#!/usr/bin/env bash
# compare_games_lua.sh [build-dir] [program...]: the programs of bench_games (written as game
# code, bench/games/<name>.asm) against their Lua twins (bench/games/<name>.lua), one line each:
#   <name>  ours ms  lua5.4 ms  luajit -joff ms  ours/lua  ours/luajit  peak MB ours/lua  ratio
# then the geometric means of the time ratios and of the peak-memory ratios.
#
# Time: ours is the CPU time of a whole run of the game (load, Create event, end) in a process of
# its own (bench_games --run), less that of a run that does next to nothing (fib(1): start-up,
# load and teardown, which Lua's harness leaves out of its own times); Lua's is its harness's
# median of five runs after a warm-up. Each is taken ROUNDS times (default 5), the three sides
# in turn, and the least of each is kept: on a shared machine a run only ever comes out slower
# than the program is, by whatever else ran beside it. Peak memory: the largest resident
# size of one run in a process of its own, less that of the same process doing (almost) nothing
# (ours: fib(1); Lua: an empty chunk), so that neither side is charged for its own code.
# The results must agree with Lua's, else the line says so and the script fails.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${1:-build}"
shift || true

command -v lua5.4 >/dev/null || { echo "compare_games_lua: lua5.4 is missing (scripts/setup.sh)" >&2; exit 1; }
have_luajit=1
command -v luajit >/dev/null || { have_luajit=0; echo "compare_games_lua: luajit is missing; its column is left out" >&2; }
if [ ! -f "$build_dir/build.ninja" ]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build_dir" --target bench_games >/dev/null
bench="$build_dir/bench/bench_games"

peak_kb() { /usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -n 1; }

# "cpu_seconds peak_kb result" of one run in a process of its own, or "failed <why>".
run_ours() {
  local out
  out="$("$bench" --run "$1" "$2" 2>&1)" || true
  awk '$1 == "result" { r = $2 } $1 == "cpu_s" { c = $2 } $1 == "peak_kb" { p = $2 }
       /^bench_games: / && why == "" { why = $0 }
       END { if (c == "") print "failed", why; else print c, p, r }' <<<"$out"
}
rounds="${ROUNDS:-5}"
least() { printf '%s\n' "$@" | sort -g | head -n 1; }
# Each run in a fresh process: a run after another in the same process reuses the memory the
# first one took and looks faster than a player's game, which runs once (programs that take
# much memory run many times slower the first time). "seconds peak_kb result": the least time
# and the largest peak of the rounds.
measure_ours() {
  local times=() peaks=() c p r
  for _ in $(seq "$rounds"); do
    read -r c p r <<<"$(run_ours "$1" "$2")"
    if [ "$c" = failed ]; then echo "failed $p $r"; return; fi
    times+=("$c") peaks+=("$p")
  done
  echo "$(least "${times[@]}") $(printf '%s\n' "${peaks[@]}" | sort -g | tail -n 1) $r"
}
lua_field() { awk -v k="$1" '$1 == k { print $2 }'; }

read -r base_seconds ours_base _ <<<"$(measure_ours fib 1)"
[ "$base_seconds" = failed ] && { echo "compare_games_lua: the smallest run fails" >&2; exit 1; }
lua_base="$(peak_kb lua5.4 -e '')"
echo "fixed cost of a run, taken off ours: $(awk -v s="$base_seconds" 'BEGIN { printf "%.1f ms", s * 1e3 }')"
printf '%-13s %9s %9s %9s %9s %9s   %-17s %s\n' program ours_ms lua_ms jit_ms ours/lua ours/jit "peak MB ours/lua" ratio
status=0 lines=()
mapfile -t programs < <("$bench" --list)
for line in "${programs[@]}"; do
  read -r name full _ <<<"$line"
  if [ $# -gt 0 ] && ! printf '%s\n' "$@" | grep -qx "$name"; then continue; fi
  # The three sides in turn, round after round, so that a busy spell of the machine does not
  # fall on one side's runs alone.
  ours_times=() ours_peaks=() lua_times=() jit_times=() failed=""
  for _ in $(seq "$rounds"); do
    read -r c p result <<<"$(run_ours "$name" "$full")"
    if [ "$c" = failed ]; then failed="$p $result"; break; fi
    ours_times+=("$c") ours_peaks+=("$p")
    lua_out="$(lua5.4 "bench/games/$name.lua" "$full")"
    lua_times+=("$(lua_field time <<<"$lua_out")") lua_result="$(lua_field result <<<"$lua_out")"
    # A twin written for Lua 5.4 alone (integer division, bitwise operators) does not load in
    # LuaJIT: its column reads nan and the LuaJIT mean leaves it out.
    if [ $have_luajit = 1 ]; then
      jit="$(luajit -joff "bench/games/$name.lua" "$full" 2>/dev/null | lua_field time)" || jit=""
      jit_times+=("${jit:-nan}")
    fi
  done
  if [ -n "$failed" ]; then echo "$name: our run failed: $failed"; status=1; continue; fi
  seconds="$(least "${ours_times[@]}")" ours_peak="$(printf '%s\n' "${ours_peaks[@]}" | sort -g | tail -n 1)"
  lua_time="$(least "${lua_times[@]}")"
  jit_time=nan
  if [ $have_luajit = 1 ] && [ "${jit_times[0]}" != nan ]; then jit_time="$(least "${jit_times[@]}")"; fi
  # A short program's run can come out below the fixed cost measured apart (both are noisy):
  # never take off more than nine tenths of it, or its ratio reads 0 and the mean with it.
  seconds="$(awk -v s="$seconds" -v b="$base_seconds" 'BEGIN { d = s - b; printf "%.9f", (d > s / 10) ? d : s / 10 }')"
  if ! awk -v a="$result" -v b="$lua_result" 'BEGIN { exit !(a + 0 == b + 0) }'; then
    echo "$name: results differ (ours $result, Lua $lua_result)"; status=1; continue
  fi
  lua_peak="$(peak_kb lua5.4 "bench/games/$name.lua" "$full" once)"
  lines+=("$(awk -v n="$name" -v s="$seconds" -v l="$lua_time" -v j="$jit_time" -v op="$ours_peak" -v ob="$ours_base" \
                 -v lp="$lua_peak" -v lb="$lua_base" 'BEGIN {
    om = (op - ob) / 1024; lm = (lp - lb) / 1024; if (om < 0.1) om = 0.1; if (lm < 0.1) lm = 0.1
    jr = (j == "nan") ? "nan" : sprintf("%.2f", s / j)
    printf "%-13s %9.1f %9.1f %9.1f %9.2f %9s   %7.1f / %-7.1f %5.2f\n", n, s * 1e3, l * 1e3, j * 1e3, s / l, jr, om, lm, om / lm
  }')")
  echo "${lines[-1]}"
done
if [ ${#lines[@]} -gt 0 ]; then
  printf '%s\n' "${lines[@]}" | awk '
    { lr += log($5); n++; if ($6 != "nan") { jr += log($6); jn++ }; mr += log($NF) }
    END {
      printf "geometric mean: ours/lua %.2f", exp(lr / n)
      if (jn > 0) printf ", ours/luajit -joff %.2f", exp(jr / jn)
      printf ", peak memory ours/lua %.2f  (%d programs)\n", exp(mr / n), n
    }'
fi
exit $status
