#!/usr/bin/env bash
# check_games.sh BENCH_GAMES RUNNER LUA: plays every program of bench_games at its small size in
# the runner executable and compares the result it shows with its Lua twin's. Fails on the first
# program that errs or disagrees, after trying them all.
set -uo pipefail
bench_games="$1" runner="$2" lua="$3"
games="$(cd "$(dirname "$0")/games" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
status=0
while read -r name _ small; do
  "$bench_games" --write "$name" "$small" "$work/$name.win" || { echo "$name: cannot write the game"; status=1; continue; }
  ours="$("$runner" -game "$work/$name.win" 2>"$work/$name.err" | sed -n 's/^> result //p')"
  theirs="$("$lua" "$games/$name.lua" "$small" once | sed -n 's/^result //p')"
  if [ -z "$ours" ]; then
    echo "$name: the runner showed no result"; sed -n 1,20p "$work/$name.err"; status=1
  elif ! awk -v a="$ours" -v b="$theirs" 'BEGIN { exit !(a + 0 == b + 0 && b != "") }'; then
    echo "$name: ours $ours, Lua $theirs"; status=1
  else
    echo "$name: $ours"
  fi
done < <("$bench_games" --list)
exit $status
