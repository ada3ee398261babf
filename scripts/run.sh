#!/usr/bin/env bash
# Installs what is missing, builds the show and runs it in a window. Arguments go to the show.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" --target intro32 intro24
exec "$build/${INTRO:-intro32}" "$@"
