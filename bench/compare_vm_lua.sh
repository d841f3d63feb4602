#!/usr/bin/env bash
# compare_vm_lua.sh [build-dir]: the interpreter against Lua 5.4 on the same programs
# (bench_vm_pairs and lua_compare/vm_<program>.lua: recursive fib, nested counting loops,
# string building, array fill and sum, struct members, method calls, global and instance
# variables, "with" over structs). Prints one line per program,
#   vm ours/lua <program>: X  (ours N M instructions/s; rounds, our ms against Lua ms: ...)
# where X is our CPU time over Lua's for one run of the program; below 1 means ours is faster.
#
# Three rounds per program, each timing both sides (the median of five runs each) back to back;
# X is the median of the rounds' ratios. The two results must agree, else the line says so and
# the script fails: a program that computes something else is not a comparison.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${1:-build}"

command -v lua5.4 >/dev/null || { echo "compare_vm_lua: lua5.4 is missing (scripts/setup.sh installs it)" >&2; exit 1; }
if [ ! -f "$build_dir/build.ninja" ]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
# The program exists only when the tests are configured (it uses their assembler).
cmake --build "$build_dir" --target bench_vm_pairs >/dev/null

# "program seconds instructions/s result" from the CSV medians (cpu_time in milliseconds).
measure_ours() {
  "$build_dir/bench/bench_vm_pairs" --benchmark_filter="^BM_Pair/$1\$" --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true \
  --benchmark_format=csv 2>/dev/null |
  awk -F, '
    /^name,/ {
      for (i = 1; i <= NF; i++) { gsub(/"/, "", $i); col[$i] = i }
      next
    }
    $col["error_occurred"] ~ /true/ {
      name = $1; gsub(/"/, "", name); sub(/^BM_Pair\//, "", name); sub(/_median$/, "", name)
      message = $col["error_message"]; gsub(/"/, "", message); gsub(/ /, "_", message)
      printf "%s failed - %s\n", name, message
      next
    }
    /_median"?,/ {
      name = $1; gsub(/"/, "", name); sub(/^BM_Pair\//, "", name); sub(/_median$/, "", name)
      label = $col["label"]; gsub(/"/, "", label); sub(/^result=/, "", label)
      printf "%s %.9f %.6g %s\n", name, $col["cpu_time"] / 1e3, $col["instructions/s"], label
    }'
}


status=0
for program in fib arith string array struct method global with; do
  script="bench/lua_compare/vm_$program.lua"
  if [ ! -f "$script" ]; then
    echo "vm ours/lua $program: no Lua program ($script)"
    status=1
    continue
  fi
  # Each round times ours and then Lua back to back, and the ratio is the median of the rounds':
  # on a shared machine the speed of both drifts over minutes, far less within one round.
  ratios=() ours_ms=() lua_ms=() failed=""
  for round in 1 2 3; do
    read -r _ seconds rate result <<<"$(measure_ours "$program" | head -n 1)" || true
    if [ -z "${seconds:-}" ]; then failed="no result from bench_vm_pairs"; break; fi
    if [ "$seconds" = failed ]; then failed="our run failed: ${result//_/ }"; break; fi
    lua_out="$(lua5.4 "$script")"
    lua_time="$(awk '$1 == "time" { print $2 }' <<<"$lua_out")"
    lua_result="$(awk '$1 == "result" { print $2 }' <<<"$lua_out")"
    if ! awk -v a="$result" -v b="$lua_result" 'BEGIN { d = a - b; if (d < 0) d = -d; m = b < 0 ? -b : b; exit !(d <= 1e-9 * m) }'; then
      failed="results differ (ours $result, lua $lua_result)"
      break
    fi
    ratios+=("$(awk -v a="$seconds" -v b="$lua_time" 'BEGIN { printf "%.6f", a / b }')")
    ours_ms+=("$(awk -v a="$seconds" 'BEGIN { printf "%.1f", a * 1e3 }')")
    lua_ms+=("$(awk -v b="$lua_time" 'BEGIN { printf "%.1f", b * 1e3 }')")
  done
  if [ -n "$failed" ]; then
    echo "vm ours/lua $program: $failed"
    status=1
    continue
  fi
  median="$(printf '%s\n' "${ratios[@]}" | sort -g | sed -n 2p)"
  awk -v p="$program" -v m="$median" -v r="$rate" -v o="${ours_ms[*]}" -v l="${lua_ms[*]}" 'BEGIN {
    printf "vm ours/lua %s: %.2f  (ours %.1f M instructions/s; rounds, our ms against Lua ms: %s / %s)\n", p, m,
      r / 1e6, o, l
  }'
done
exit $status
