#!/usr/bin/env bash
# compare_ds.sh [build-dir]: the container and JSON benchmarks of bench_ds against a Lua 5.4 table
# (bench/lua_compare/ds_table.lua) and Python's json on the same work. Prints "what ours/theirs:
# ratio" lines; below 1 means ours is faster. The json-c and std::unordered_map sides run inside
# bench_ds itself.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${1:-build}"
cmake --build "$build_dir" --target bench_ds >/dev/null
csv="$("$build_dir/bench/bench_ds" --benchmark_format=csv 2>/dev/null)"
ms() { awk -F, -v n="\"$1\"" '$1 == n { print $3 }' <<<"$csv"; }  # real_time in ms
lua="$(lua5.4 bench/lua_compare/ds_table.lua)"
lua_ms() { awk -v n="$1" '$1 == n { print $2 * 1000 }' <<<"$lua"; }
ratio() { awk -v a="$2" -v b="$3" -v w="$1" 'BEGIN { printf "%s: %.2f\n", w, a / b }'; }
ratio "ds_map number keys ours/lua" "$(ms BM_DsMapSetFindNumber/1000000)" "$(lua_ms map_number)"
ratio "ds_map string keys ours/lua" "$(ms BM_DsMapSetFindString/1000000)" "$(lua_ms map_string)"
ratio "ds_map number keys ours/unordered_map" "$(ms BM_DsMapSetFindNumber/1000000)" "$(ms BM_UnorderedMapSetFindNumber/1000000)"
ratio "ds_list add+sort ours/lua" "$(ms BM_DsListAddSort/1000000)" "$(lua_ms list_add_sort)"
ratio "json_parse ours/json-c" "$(ms BM_JsonParse)" "$(ms BM_JsonParseJsonC)"
ratio "json_stringify ours/json-c" "$(ms BM_JsonStringify)" "$(ms BM_JsonStringifyJsonC)"
