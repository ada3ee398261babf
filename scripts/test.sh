#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test in the release build; then the
# reliability stages (scripts/reliability.sh): the AddressSanitizer + UndefinedBehaviorSanitizer
# build with every test and the whole show offline, the ThreadSanitizer build with the window
# tests, the fuzz targets, and the realtime soak of the whole show. Between them the web build runs
# its browser tests (scripts/web.sh --test).
#   INTRO_SANITIZE_TESTS=0  skips the sanitizer builds and the fuzzing
#   INTRO_SOAK=0            skips the soak
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build=${BUILD_DIR:-build}
jobs=${JOBS:-$(nproc)}
export BUILD_DIR=$build JOBS=$jobs

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$jobs"
# A test that hangs (a child holding its output open) fails after ten minutes.
ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 600 -LE soak
echo "== release build and tests: done in $SECONDS s" >&2
# Both programs in WebAssembly, their page in headless Chromium against this build's frames and sound.
bash scripts/web.sh --test
echo "== web build and browser tests: done in $SECONDS s" >&2
bash scripts/package.sh --test

# The soak waits in real time for most of its four minutes; the other stages run beside it at a
# lower priority, so that they take the processors it leaves and never its sound.
soak=""
if [ "${INTRO_SOAK:-1}" != 0 ]; then
    bash scripts/reliability.sh soak >"$build/soak.log" 2>&1 &
    soak=$!
fi
status=0
if [ "${INTRO_SANITIZE_TESTS:-1}" != 0 ]; then
    nice -n 15 bash scripts/reliability.sh address thread fuzz || status=$?
fi
if [ -n "$soak" ]; then
    if wait "$soak"; then
        grep '^== reliability' "$build/soak.log" >&2 || true
        tail -3 "$build/soak.log" >&2
    else
        cat "$build/soak.log" >&2
        echo "== reliability: the soak failed" >&2
        status=1
    fi
fi
exit $status
