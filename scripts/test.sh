#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: once in the release build, once
# more built with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build=${BUILD_DIR:-build}
jobs=${JOBS:-$(nproc)}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$jobs"
ctest --test-dir "$build" --output-on-failure -j"$jobs"

if [ "${INTRO_SANITIZE_TESTS:-1}" != 0 ]; then
    sanitized="$build-sanitize"
    cmake -S . -B "$sanitized" -DCMAKE_BUILD_TYPE=Release -DINTRO_SANITIZE=address,undefined -DINTRO_BENCH=OFF >/dev/null
    cmake --build "$sanitized" -j"$jobs"
    # Leak reports are off: the show frees nothing by design, and the display libraries keep
    # allocations of their own to the end.
    ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        ctest --test-dir "$sanitized" --output-on-failure -j"$jobs"
fi
