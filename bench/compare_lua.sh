#!/usr/bin/env bash
# compare_lua.sh [build-dir]: struct member access of the runner against field access on a Lua
# 5.4 table, on the same work (bench_values' BM_StructAccess and lua_compare/struct_access.lua:
# every field of a 4-, 16- and 64-field struct read and written back plus one). Prints one line
# per struct size, "struct member access ours/lua (N members): X"; below 1 means ours is faster.
#
# Both sides take the median of five measurements of CPU time. Lua's figure includes its
# interpreter's dispatch around each access while ours is a native loop over the same accesses,
# so this measures the member store itself; game code run through our interpreter is compared
# with Lua by the interpreter benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${1:-build}"

command -v lua5.4 >/dev/null || { echo "compare_lua: lua5.4 is missing (scripts/setup.sh installs it)" >&2; exit 1; }
if [ ! -f "$build_dir/build.ninja" ]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build_dir" --target bench_values >/dev/null

# CSV rows of the medians: "BM_StructAccess/N_median",...; per_access is in seconds.
ours="$("$build_dir/bench/bench_values" --benchmark_filter='^BM_StructAccess/' \
  --benchmark_repetitions=5 --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null |
  awk -F, '
    /^name,/ { for (i = 1; i <= NF; i++) { gsub(/"/, "", $i); if ($i == "per_access") col = i }; next }
    /_median"?,/ {
      name = $1; gsub(/"/, "", name); sub(/^BM_StructAccess\//, "", name); sub(/_median$/, "", name)
      if (col) printf "%s %.4f\n", name, $col * 1e9
    }')"
lua="$(lua5.4 bench/lua_compare/struct_access.lua | awk '$1 == "access" { print $2, $3 }')"

[ -n "$ours" ] || { echo "compare_lua: no BM_StructAccess results from $build_dir/bench/bench_values" >&2; exit 1; }
[ -n "$lua" ] || { echo "compare_lua: no results from struct_access.lua" >&2; exit 1; }

# "size ours_ns lua_ns", joined on the size; the nanoseconds go to stderr, the ratios to stdout.
rows="$(join <(LC_ALL=C sort <<<"$ours") <(LC_ALL=C sort <<<"$lua") | sort -n)"
awk '{ printf "  %2d members: ours %.2f ns, lua %.2f ns per access\n", $1, $2, $3 }' <<<"$rows" >&2
awk '{ printf "struct member access ours/lua (%d members): %.2f\n", $1, $2 / $3 }' <<<"$rows"
