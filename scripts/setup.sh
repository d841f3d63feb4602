#!/usr/bin/env bash
# Installs every Debian package the runner, its tests and its benchmarks need.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libboost-dev
  zlib1g-dev libjson-c-dev libzip-dev
  libpng-dev libjpeg-dev libgif-dev libbz2-dev
  libfreetype-dev libfontconfig-dev fonts-dejavu-core
  libjpeg-turbo-progs
  libsdl2-dev
  libgl-dev libegl-dev libgl1-mesa-dri
  libsfml-dev xvfb xauth
  glslang-tools
  lua5.4 luajit python3
  unicode-data
  openssl
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
