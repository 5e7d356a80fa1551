#!/usr/bin/env bash
# Load time, peak memory and trace throughput of `tavrik --trace` on a large
# generated song, against midicsv on the same file in the same run.
#   bash bench/trace_vs_midicsv.sh [megabytes]
set -euo pipefail
cd "$(dirname "$0")/.."
build=build
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
song="$work/big.mid"
"$build/bench/make_big_song" "$song" "${1:-24}"
size=$(stat -c %s "$song")

"$build/bench/song_load_bench" "$song" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

measure() {  # name, command...: wall seconds and peak resident KB, best of three
    local name=$1 best_wall="" best_rss=""
    shift
    for _ in 1 2 3; do
        /usr/bin/time -f "%e %M" -o "$work/time" "$@" >"$work/out"
        read -r wall rss <"$work/time"
        if [ -z "$best_wall" ] || awk "BEGIN{exit !($wall < $best_wall)}"; then best_wall=$wall; fi
        if [ -z "$best_rss" ] || [ "$rss" -lt "$best_rss" ]; then best_rss=$rss; fi
    done
    local lines
    lines=$(wc -l <"$work/out")
    awk -v n="$name" -v w="$best_wall" -v r="$best_rss" -v l="$lines" -v s="$size" 'BEGIN {
        printf "%-8s wall %6.2f s  %7.1f MB/s of song  peak RSS %6.1f MB (song %.1f MB)  %9d lines out, %6.2f M lines/s\n",
               n, w, (w > 0 ? s / 1048576 / w : 0), r / 1024, s / 1048576, l, (w > 0 ? l / w / 1e6 : 0) }'
}

measure tavrik "$build/tavrik" --trace "$song"
bytes_sent=$(wc -l <"$work/out")
measure midicsv midicsv "$song"
echo "trace: $bytes_sent MIDI bytes sent"
