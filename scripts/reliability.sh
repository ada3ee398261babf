#!/usr/bin/env bash
# The checks beyond the release tests, each its own stage:
#   address  build with AddressSanitizer and UndefinedBehaviorSanitizer, run every test, then the
#            whole show of both deliverables offline; its sound and pictures must equal the release
#            build's byte for byte
#   thread   build with ThreadSanitizer, run the window tests (the realtime clock, its sound thread)
#   fuzz     build the libFuzzer targets with clang, run each FUZZ_SECONDS (default 20) on the corpus
#   soak     the whole show in real time under Xvfb, and Esc at 1, 30 and 200 s (about 260 s)
# Usage: scripts/reliability.sh [stage ...]   (no stage: all four; the release build must exist
# for address and soak: scripts/test.sh makes it)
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
    else
        for bits in 32 24; do
            if ! diff -r -q "$work/release$bits" "$work/sanitized$bits" >&2; then
                say "intro$bits: the sanitized build's show differs from the release build's"
                status=1
            else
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
    cmake --build "$sanitized" -j"$jobs"
    ctest --test-dir "$sanitized" --output-on-failure -j"$jobs" --timeout 600 -LE soak
    release_build
    whole_show "$sanitized"
}

stage_thread() {
    local threaded="$build-thread"
    say "ThreadSanitizer build: the window tests"
    cmake -S . -B "$threaded" -DCMAKE_BUILD_TYPE=Release -DINTRO_SANITIZE=thread -DINTRO_BENCH=OFF >/dev/null
    cmake --build "$threaded" -j"$jobs" --target intro32 intro24 test_host test_e2e32 test_e2e24 test_audio
    # The window in-process and the realtime show in its own process with its sound thread; the
    # tests that time the window against the wall clock are left to the other builds, which do
    # not run several times slower.
    ctest --test-dir "$threaded" --output-on-failure -j"$jobs" --timeout 600 \
        -R '^(Window\.|WindowTitle\.|Stream\.|(32|24)\.EndToEnd\.ShowsInAWindowUnderXvfb$)'
}

stage_fuzz() {
    local fuzzdir="$build-fuzz"
    say "libFuzzer targets, ${fuzz_seconds} s each"
    cmake -S fuzz -B "$fuzzdir" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
    cmake --build "$fuzzdir" -j"$jobs"
    for target in card_environment options; do
        # New inputs go to a scratch folder; the committed corpus is only read.
        local scratch
        scratch=$(mktemp -d)
        if ! "$fuzzdir/fuzz_$target" -max_total_time="$fuzz_seconds" -timeout=10 -print_final_stats=1 \
            -artifact_prefix="$fuzzdir/$target-" "$scratch" "fuzz/corpus/$target" >"$fuzzdir/$target.log" 2>&1; then
            tail -40 "$fuzzdir/$target.log" >&2
            rm -rf "$scratch"
            say "fuzz_$target found a failing input (saved under $fuzzdir/$target-*)"
            return 1
        fi
        rm -rf "$scratch"
        say "fuzz_$target: $(grep -o 'Done [0-9]* runs' "$fuzzdir/$target.log" | tail -1), no failure"
    done
}

stage_soak() {
    release_build
    cmake --build "$build" -j"$jobs" --target test_soak32 test_soak24
    say "soak: the whole show in real time (about 260 s)"
    # Every soak case runs at once: they are waits in real time, not work.
    ctest --test-dir "$build" --output-on-failure -j16 --timeout 600 -L soak
}

for stage in "${stages[@]}"; do
    case $stage in
        address | thread | fuzz | soak)
            begun=$SECONDS
            "stage_$stage"
            say "$stage: done in $((SECONDS - begun)) s"
            ;;
        *) echo "reliability.sh: unknown stage '$stage' (address, thread, fuzz, soak)" >&2; exit 2 ;;
    esac
done
