#!/usr/bin/env bash
# check_glsl.sh DUMPER: validates the runner's embedded GLSL with glslangValidator.
set -euo pipefail
dumper="$1"
command -v glslangValidator > /dev/null || { echo "check_glsl: glslangValidator is missing (glslang-tools)" >&2; exit 1; }
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
"$dumper" "$dir"
status=0
for f in "$dir"/*; do
  glslangValidator "$f" > "$dir.log" 2>&1 || { cat "$dir.log"; status=1; }
done
rm -f "$dir.log"
[ "$status" -eq 0 ] && echo "check_glsl: $(ls "$dir" | wc -l) shader stages are valid"
exit "$status"
