#!/usr/bin/env bash
# Start-up of the trace mode against midicsv's, side by side in one run: rounds
# of 50 runs of `tavrik --trace` and 50 of `midicsv` on the same song, each
# round's time per run and their ratio, then the peak memory of the trace
# beyond the song's own size, and the shared libraries the program loads.
#   bash bench/startup_vs_midicsv.sh [SONG.mid] [rounds]
set -euo pipefail
cd "$(dirname "$0")/.."
build=build
song=${1:-songs/demo.mid}
rounds=${2:-5}
runs=50
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Microseconds per run of the command, over $runs runs.
per_run() {
    local start end
    start=$(date +%s%N)
    for _ in $(seq "$runs"); do "$@" >/dev/null; done
    end=$(date +%s%N)
    echo $(((end - start) / runs / 1000))
}

# A song with nothing in it: the start-up and tear-down alone.
printf 'MThd\0\0\0\6\0\0\0\1\0\140MTrk\0\0\0\4\0\377\57\0' >"$work/empty.mid"

compare() {  # song
    local ratios=()
    printf '%-24s %12s %12s %7s\n' "$(basename "$1"), $runs runs" "tavrik us" "midicsv us" "ratio"
    for round in $(seq "$rounds"); do
        local t m
        t=$(per_run "$build/tavrik" --trace "$1")
        m=$(per_run midicsv "$1")
        ratios+=("$(awk -v t="$t" -v m="$m" 'BEGIN { printf "%.2f", t / m }')")
        printf '%-24s %12d %12d %7s\n' "round $round" "$t" "$m" "${ratios[-1]}"
    done
    printf '%s\n' "${ratios[@]}" | sort -n | awk '{ r[NR] = $1 } END { printf "%-24s %33s\n", "median ratio", r[int((NR + 1) / 2)] }'
}

compare "$song"
compare "$work/empty.mid"

# Peak resident memory beyond the song's bytes, on the song and on a large one.
"$build/bench/make_big_song" "$work/big.mid" 24 >/dev/null
for file in "$song" "$work/big.mid"; do
    /usr/bin/time -f "%M" -o "$work/time" "$build/tavrik" --trace "$file" >/dev/null
    tavrik_kb=$(tail -n 1 "$work/time")
    /usr/bin/time -f "%M" -o "$work/time" midicsv "$file" >/dev/null
    midicsv_kb=$(tail -n 1 "$work/time")
    awk -v f="$(basename "$file")" -v t="$tavrik_kb" -v m="$midicsv_kb" -v size="$(stat -c %s "$file")" \
        'BEGIN { printf "%-12s %6.1f MB: tavrik peak RSS %6.1f MB, %5.1f MB beyond the song; midicsv %5.1f MB\n",
                 f, size / 1048576, t / 1024, t / 1024 - size / 1048576, m / 1024 }'
done
echo "shared libraries of $build/tavrik: $(ldd "$build/tavrik" | wc -l) (ldd lines)"
