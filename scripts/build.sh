#!/usr/bin/env bash
# build.sh [release|asan]: configures and builds one flavour of the tree.
set -euo pipefail
cd "$(dirname "$0")/.."
flavour="${1:-release}"
jobs="$(nproc)"
case "$flavour" in
  release)
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build build -j "$jobs"
    ;;
  asan)
    cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMB_SANITIZE=ON -DMB_BUILD_BENCH=OFF >/dev/null
    cmake --build build-asan -j "$jobs"
    ;;
  *) echo "usage: build.sh [release|asan]" >&2; exit 2 ;;
esac
