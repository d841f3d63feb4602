#!/usr/bin/env bash
# compare_lang.sh [build-dir]: the language built-ins of bench_lang against the same work in Lua 5.4
# and CPython 3 (bench/lang_compare/lang.lua and lang.py): string split, replace_all, pos and join
# over 1 MB of UTF-8 text, array_push of 1e6 numbers, array_sort of 1e6 numbers with the built-in
# order and with an interpreted comparator, variable_clone of a deep struct, and one frame of
# 10,000 time sources. Prints one line per benchmark,
#   <name> ours/lua: X  ours/python: Y  (ms: ours A, lua B, python C)
# from CPU times; below 1 means ours is faster.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${1:-build}"
command -v lua5.4 >/dev/null || { echo "compare_lang: lua5.4 is missing (scripts/setup.sh installs it)" >&2; exit 1; }
command -v python3 >/dev/null || { echo "compare_lang: python3 is missing" >&2; exit 1; }
if [ ! -f "$build_dir/build.ninja" ]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
# The program exists only when the tests are configured (it uses their assembler).
cmake --build "$build_dir" --target bench_lang >/dev/null

# "name milliseconds" from the medians of five repetitions (cpu_time is in milliseconds).
ours="$("$build_dir/bench/bench_lang" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_format=csv 2>/dev/null | awk -F, '
    /^name,/ { for (i = 1; i <= NF; i++) { gsub(/"/, "", $i); col[$i] = i }; next }
    /_median"?,/ {
      name = $1; gsub(/"/, "", name); sub(/_median$/, "", name)
      if ($col["error_occurred"] ~ /true/) { print name, "failed"; next }
      print name, $col["cpu_time"]
    }')"
lua="$(lua5.4 bench/lang_compare/lang.lua)"
python="$(python3 bench/lang_compare/lang.py)"

status=0
while read -r bench theirs; do
  a="$(awk -v n="$bench" '$1 == n { print $2 }' <<<"$ours")"
  l="$(awk -v n="$theirs" '$1 == n { print $2 * 1000 }' <<<"$lua")"
  p="$(awk -v n="$theirs" '$1 == n { print $2 * 1000 }' <<<"$python")"
  if [ -z "$a" ] || [ "$a" = failed ]; then
    echo "$theirs: ours failed or did not run"
    status=1
    continue
  fi
  awk -v w="$theirs" -v a="$a" -v l="$l" -v p="$p" 'BEGIN {
    printf "%s ours/lua: %.3f  ours/python: %.3f  (ms: ours %.4g, lua %.4g, python %.4g)\n", w, a / l, a / p, a, l, p }'
done <<'PAIRS'
BM_StringSplit split
BM_StringReplaceAll replace_all
BM_StringPos pos
BM_StringJoin join
BM_ArrayPush push
BM_ArraySortBuiltin sort_builtin
BM_ArraySortScript sort_script
BM_VariableClone clone
BM_TimeSourceFrame time_sources
PAIRS
exit "$status"
