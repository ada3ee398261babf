#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test in the release build; then the
# reliability stages (scripts/reliability.sh): the AddressSanitizer + UndefinedBehaviorSanitizer
# build with every test and the whole show offline, the ThreadSanitizer build with the window
# tests, the fuzz targets, and the realtime soak of the whole show. It ends with one verdict line
# per stage and "N passed, N failed" for all of them together.
#   INTRO_SANITIZE_TESTS=0  skips the sanitizer builds and the fuzzing
#   INTRO_SOAK=0            skips the soak
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build=${BUILD_DIR:-build}
jobs=${JOBS:-$(nproc)}
mkdir -p "$build"
results=$build/stage-results.txt
: >"$results"
export BUILD_DIR=$build JOBS=$jobs RESULTS_FILE=$results

status=0
bash scripts/reliability.sh release || status=1

# The soak waits in real time for most of its four minutes; the other stages run beside it at a
# lower priority, so that they take the processors it leaves and never its sound.
soak=""
if [ "${INTRO_SOAK:-1}" != 0 ] && [ -x "$build/intro32" ]; then
    bash scripts/reliability.sh soak >"$build/soak.log" 2>&1 &
    soak=$!
fi
if [ "${INTRO_SANITIZE_TESTS:-1}" != 0 ]; then
    nice -n 15 bash scripts/reliability.sh address thread fuzz || status=1
fi
if [ -n "$soak" ]; then
    if ! wait "$soak"; then
        cat "$build/soak.log" >&2
        status=1
    fi
fi

echo "== summary (soak log: $build/soak.log)"
total_passed=0
total_failed=0
while read -r stage passed failed seconds; do
    verdict=passed
    [ "$failed" = 0 ] || verdict=FAILED
    printf '== %-8s %s: %d passed, %d failed, %d s\n' "$stage" "$verdict" "$passed" "$failed" "$seconds"
    total_passed=$((total_passed + passed))
    total_failed=$((total_failed + failed))
done <"$results"
echo "$total_passed passed, $total_failed failed"
[ "$total_failed" = 0 ] || status=1
exit $status
