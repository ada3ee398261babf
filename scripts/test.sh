#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test in the release build; then the
# reliability stages (scripts/reliability.sh): the AddressSanitizer + UndefinedBehaviorSanitizer
# build with every test and the whole show offline, the ThreadSanitizer build with the window
# tests, the fuzz targets, and the realtime soak of the whole show; the browser tests of the web
# build (scripts/web.sh --test) and the package checks in between. It ends with one verdict line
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

# A stage of its own script: its output in a log (shown when it fails), its counts in the summary.
stage() {
    local name=$1 begun=$SECONDS ok=1 passed failed
    shift
    "$@" >"$build/$name.log" 2>&1 || ok=0
    passed=$(grep -oE '^# pass [0-9]+|[0-9]+ passed' "$build/$name.log" | tail -1 | grep -oE '[0-9]+' || true)
    failed=$(grep -oE '^# fail [0-9]+|[0-9]+ failed' "$build/$name.log" | tail -1 | grep -oE '[0-9]+' || true)
    passed=${passed:-$ok}
    failed=${failed:-0}
    if [ $ok = 0 ]; then
        tail -60 "$build/$name.log" >&2
        [ "$failed" != 0 ] || failed=1
        status=1
    fi
    echo "$name $passed $failed $((SECONDS - begun))" >>"$results"
    echo "== $name: $([ $ok = 1 ] && echo passed || echo FAILED), $passed passed, $failed failed, in $((SECONDS - begun)) s" >&2
}
# Both programs in WebAssembly, their page in headless Chromium against this build's frames and sound.
stage web bash scripts/web.sh --test
stage package bash scripts/package.sh --test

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
