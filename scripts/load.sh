#!/usr/bin/env bash
# Measures (no pass or fail) the realtime show while every core is busy: the show under Xvfb with
# SDL's disk audio for LOAD_SECONDS (default 60) of show, beside stress-ng on every core for as
# long. Prints the late sound periods and the frames the picture showed, loaded and quiet.
#   INTRO=intro24 measures the other program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
if ! command -v stress-ng >/dev/null 2>&1; then
    sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    echo "installing: stress-ng" >&2
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends stress-ng
fi
build=${BUILD_DIR:-build}
program=$build/${INTRO:-intro32}
seconds=${LOAD_SECONDS:-60}
if [ ! -x "$program" ]; then
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$build" -j"${JOBS:-$(nproc)}" --target intro32 intro24
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

run() {
    xvfb-run -a -s '-screen 0 1024x768x24' env -u ULTRASND INTRO_SOUND_STATS=1 SDL_AUDIODRIVER=disk \
        SDL_DISKAUDIOFILE="$work/audio.raw" "$program" --scale 1 --end "$seconds" 2>&1 >/dev/null |
        grep -E 'sound:|picture:' || true
}

echo "== quiet, $seconds s of show"
run
echo "== every core busy (stress-ng --cpu $(nproc)), $seconds s of show"
stress-ng --cpu "$(nproc)" --timeout "$((seconds + 15))s" --quiet &
stress=$!
sleep 1
run
kill "$stress" 2>/dev/null || true
wait "$stress" 2>/dev/null || true
