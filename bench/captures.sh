#!/usr/bin/env bash
# The whole show's captures timed side by side with --benchmark in one run, on the same machine
# at the same load: the benchmark before and after, each capture between.
#   bench/captures.sh [BUILD_DIR]      (default build; writes into a scratch folder, then removes it)
#   CAPTURES="frames mp4 ..." chooses the captures (default: all of the list below).
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
program=$build/intro32
scratch=$(mktemp -d /tmp/intro-captures-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"

timed() {
    local name=$1
    shift
    local begin end
    begin=$(date +%s.%N)
    "$program" "$@" >/dev/null 2>"$scratch/err" || { echo "$name failed:" >&2; cat "$scratch/err" >&2; exit 1; }
    end=$(date +%s.%N)
    printf '%-34s %8.1f s   intro32 %s\n' "$name" "$(echo "$end - $begin" | bc)" "$*"
    rm -rf "$scratch"/out*
}

echo "$(nproc) processors, load $(cut -d' ' -f1-3 /proc/loadavg), $(ffmpeg -version | head -1 | cut -d' ' -f1-3)"
timed "benchmark" --benchmark
for capture in ${CAPTURES:-frames frames1 mp4 mp4x3 mkv 1080p 2160p stems gif}; do
    case $capture in
        frames) timed "PNG frames, one encoder per core" --frames out ;;
        frames1) timed "PNG frames, one encoder" --frames out --jobs 1 ;;
        mp4) timed ".mp4 at the show's size" --video out.mp4 ;;
        mp4x3) timed ".mp4 at --scale 3" --video out.mp4 --scale 3 ;;
        mkv) timed ".mkv at the show's size" --video out.mkv ;;
        1080p) timed ".mp4 --size 1080p" --video out.mp4 --size 1080p ;;
        2160p) timed ".mp4 --size 2160p" --video out.mp4 --size 2160p ;;
        stems) timed "stems" --stems out ;;
        gif) timed ".gif of 30 s (60 s to 90 s)" --video out.gif --start 60 --end 90 ;;
    esac
done
timed "benchmark" --benchmark
echo "load $(cut -d' ' -f1-3 /proc/loadavg)"
