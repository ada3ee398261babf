#!/usr/bin/env bash
# The checks beyond the release tests, each its own stage:
#   address  build with AddressSanitizer and UndefinedBehaviorSanitizer, run every test, then the
#            whole show of both deliverables offline; its sound and pictures must equal the release
#            build's byte for byte
#   thread   build with ThreadSanitizer, run the window tests (the realtime clock, its sound thread)
#   fuzz     build the libFuzzer targets with clang, run each FUZZ_SECONDS (default 20) on the corpus
#   soak     the whole show in real time under Xvfb, and Esc at 1, 30 and 200 s (about 260 s)
#   release  the release build and every test but the soak (what scripts/test.sh runs first)
# Usage: scripts/reliability.sh [stage ...]   (no stage: address, thread, fuzz, soak; the release
# build must exist for address and soak: scripts/test.sh makes it)
# Each stage ends with one verdict line and adds "stage passed failed seconds" to RESULTS_FILE
# (default $BUILD_DIR/stage-results.txt), from which scripts/test.sh sums up every stage.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
jobs=${JOBS:-$(nproc)}
fuzz_seconds=${FUZZ_SECONDS:-20}
stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=(address thread fuzz soak)

# A sanitizer report ends the process with a signal, never with an exit status a test expects.
# Leak reports are off: the show frees nothing by design, and the display libraries keep
# allocations of their own to the end.
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1
export TSAN_OPTIONS=halt_on_error=1:abort_on_error=1:second_deadlock_stack=1

say() { echo "== reliability: $*" >&2; }

results=${RESULTS_FILE:-$build/stage-results.txt}
mkdir -p "$(dirname "$results")"
passed=0
failed=0

# ctest with its arguments; its cases count into the stage's figures. A run that never reached
# its summary (a build that failed, a crash) counts as one failure.
counted_ctest() {
    local log rc=0 line total broken
    log=$(mktemp)
    ctest "$@" 2>&1 | tee "$log" >&2 || rc=$?
    line=$(grep -Eo '[0-9]+ tests failed out of [0-9]+' "$log" | tail -1 || true)
    rm -f "$log"
    if [ -z "$line" ]; then
        failed=$((failed + 1))
        return 1
    fi
    broken=${line%% *}
    total=${line##* }
    passed=$((passed + total - broken))
    failed=$((failed + broken))
    [ "$rc" = 0 ] && [ "$broken" = 0 ]
}

# One check that is not a ctest case: counts as one passed or one failed.
check() {
    if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); return 1; fi
}

release_build() {
    if [ ! -x "$build/intro32" ] || [ ! -x "$build/intro24" ]; then
        cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
        cmake --build "$build" -j"$jobs" --target intro32 intro24
    fi
}

# The whole show offline in the sanitized build and in the release build: both must end by the end
# flag with status 0 and write the same bytes.
whole_show() {
    local sanitized=$1 work bits kind dir status=0
    work=$(mktemp -d)
    local runs=()
    for bits in 32 24; do
        for kind in release sanitized; do
            dir=$build
            [ $kind = sanitized ] && dir=$sanitized
            mkdir -p "$work/$kind$bits"
            SDL_AUDIODRIVER=dummy "$dir/intro$bits" --wav "$work/$kind$bits/show.wav" \
                --frames "$work/$kind$bits/frames" --fps 4 &
            runs+=($!)
        done
    done
    for run in "${runs[@]}"; do wait "$run" || status=1; done
    if [ $status != 0 ]; then
        say "a whole offline show failed"
        failed=$((failed + 2))
    else
        for bits in 32 24; do
            if ! diff -r -q "$work/release$bits" "$work/sanitized$bits" >&2; then
                say "intro$bits: the sanitized build's show differs from the release build's"
                status=1
                failed=$((failed + 1))
            else
                passed=$((passed + 1))
                say "intro$bits: whole show offline, $(ls "$work/release$bits/frames" | grep -c png) frames and the sound equal to the release build's"
            fi
        done
    fi
    rm -rf "$work"
    return $status
}

stage_address() {
    local sanitized="$build-sanitize"
    say "AddressSanitizer + UndefinedBehaviorSanitizer build"
    cmake -S . -B "$sanitized" -DCMAKE_BUILD_TYPE=Release -DINTRO_SANITIZE=address,undefined -DINTRO_BENCH=OFF >/dev/null
    cmake --build "$sanitized" -j"$jobs" || { failed=$((failed + 1)); return 1; }
    local status=0
    # The window's seek tests match realtime sound against the wall clock; several times slower
    # and beside the soak they miss it, so the release build runs them.
    counted_ctest --test-dir "$sanitized" --output-on-failure -j"$jobs" --timeout 600 -LE soak \
        -E '^(32|24)\.Seeking\.KeysMove' || status=1
    release_build
    whole_show "$sanitized" || status=1
    return $status
}

stage_thread() {
    local threaded="$build-thread"
    say "ThreadSanitizer build: the window tests"
    cmake -S . -B "$threaded" -DCMAKE_BUILD_TYPE=Release -DINTRO_SANITIZE=thread -DINTRO_BENCH=OFF >/dev/null
    cmake --build "$threaded" -j"$jobs" --target intro32 intro24 test_host test_e2e32 test_e2e24 test_audio ||
        { failed=$((failed + 1)); return 1; }
    # The window in-process and the realtime show in its own process with its sound thread; the
    # tests that time the window against the wall clock are left to the other builds, which do
    # not run several times slower.
    counted_ctest --test-dir "$threaded" --output-on-failure -j"$jobs" --timeout 600 \
        -R '^(Window\.|WindowTitle\.|Stream\.|(32|24)\.EndToEnd\.ShowsInAWindowUnderXvfb$)'
}

stage_fuzz() {
    local fuzzdir="$build-fuzz"
    say "libFuzzer targets, ${fuzz_seconds} s each"
    cmake -S fuzz -B "$fuzzdir" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
    cmake --build "$fuzzdir" -j"$jobs" || { failed=$((failed + 1)); return 1; }
    for target in card_environment options; do
        # New inputs go to a scratch folder; the committed corpus is only read.
        local scratch
        scratch=$(mktemp -d)
        if ! "$fuzzdir/fuzz_$target" -max_total_time="$fuzz_seconds" -timeout=10 -print_final_stats=1 \
            -artifact_prefix="$fuzzdir/$target-" "$scratch" "fuzz/corpus/$target" >"$fuzzdir/$target.log" 2>&1; then
            tail -40 "$fuzzdir/$target.log" >&2
            rm -rf "$scratch"
            say "fuzz_$target found a failing input (saved under $fuzzdir/$target-*)"
            failed=$((failed + 1))
            return 1
        fi
        rm -rf "$scratch"
        passed=$((passed + 1))
        say "fuzz_$target: $(grep -o 'Done [0-9]* runs' "$fuzzdir/$target.log" | tail -1), no failure"
    done
}

stage_soak() {
    release_build
    cmake --build "$build" -j"$jobs" --target test_soak32 test_soak24 || { failed=$((failed + 1)); return 1; }
    say "soak: the whole show in real time (about 260 s)"
    # Every soak case runs at once: they are waits in real time, not work.
    counted_ctest --test-dir "$build" --output-on-failure -j16 --timeout 600 -L soak
}

stage_release() {
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$build" -j"$jobs" || { failed=$((failed + 1)); return 1; }
    # A test that hangs (a child holding its output open) fails after ten minutes.
    counted_ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 600 -LE soak
}

for stage in "${stages[@]}"; do
    case $stage in
        address | thread | fuzz | soak | release) ;;
        *) echo "reliability.sh: unknown stage '$stage' (release, address, thread, fuzz, soak)" >&2; exit 2 ;;
    esac
done
overall=0
for stage in "${stages[@]}"; do
    begun=$SECONDS
    passed=0
    failed=0
    verdict=passed
    "stage_$stage" || verdict=FAILED
    [ "$failed" = 0 ] || verdict=FAILED
    [ $verdict = passed ] || overall=1
    echo "$stage $passed $failed $((SECONDS - begun))" >>"$results"
    say "$stage: $verdict, $passed passed, $failed failed, in $((SECONDS - begun)) s"
done
exit $overall
