#!/usr/bin/env bash
# Installs what the build, the show and the tests need on Debian 12, only what is missing; with
# package names as arguments, those instead (the other scripts' own needs).
set -euo pipefail
packages=(build-essential cmake pkg-config libsdl2-dev libpng-dev libsndfile1-dev
          libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth xdotool ffmpeg
          clang libclang-rt-dev)  # clang and its libFuzzer runtime: the fuzz targets
[ $# -eq 0 ] || packages=("$@")
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    echo "installing: ${missing[*]}" >&2
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
