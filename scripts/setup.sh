#!/usr/bin/env bash
# setup.sh [all|run]: installs the Debian packages the project needs. "run": only what building and
# playing a game needs; "all" (the default) adds the tests, benchmarks, the fuzzer's compiler and the
# reference programs they compare with. Idempotent: when everything is present it only checks (one
# query of the package database) and returns.
set -euo pipefail

RUN_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  zlib1g-dev libjson-c-dev libzip-dev
  libpng-dev libjpeg-dev libgif-dev libbz2-dev
  libfreetype-dev libfontconfig-dev fonts-dejavu-core
  libsdl2-dev zenity
  libvorbis-dev libogg-dev
  libbox2d-dev
  libimgui-dev
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev
  libcurl4-openssl-dev ca-certificates
  libssl-dev
  libgl-dev libegl-dev libgl1-mesa-dri
  python3 ffmpeg
)
TEST_PACKAGES=(
  clang libclang-rt-14-dev lld
  libgtest-dev libgmock-dev libbenchmark-dev
  libboost-dev
  libjpeg-turbo-progs
  libsfml-dev xvfb xauth
  love
  glslang-tools
  lua5.4 luajit python3-pil
  unicode-data
  openssl
  libopenal1
  sox libsox-fmt-base
)

case "${1:-all}" in
  run) PACKAGES=("${RUN_PACKAGES[@]}") ;;
  all) PACKAGES=("${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}") ;;
  *) echo "usage: setup.sh [all|run]" >&2; exit 2 ;;
esac

# One query for all of them: a package that is missing or not fully installed is listed.
installed="$(dpkg-query -W -f='${Package} ${Status}\n' "${PACKAGES[@]}" 2>/dev/null | awk '$NF == "installed" { print $1 }' || true)"
missing=()
for p in "${PACKAGES[@]}"; do
  grep -qxF "$p" <<<"$installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
