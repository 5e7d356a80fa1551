#!/usr/bin/env bash
# Start-up of the trace mode against midicsv's: `tavrik --trace` and `midicsv`
# on the same song, run in turn, a pair at a time (build/bench/start_pairs),
# so that a change in the machine's load falls on both alike; each one's
# median and lower quartile and their ratios. Then the peak memory of the
# trace beyond the song's own size, and the shared libraries the program
# loads.
#   bash bench/startup_vs_midicsv.sh [SONG.mid] [pairs]
set -euo pipefail
cd "$(dirname "$0")/.."
build=build
song=${1:-songs/demo.mid}
pairs=${2:-1000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A song with nothing in it: the start-up and tear-down alone.
printf 'MThd\0\0\0\6\0\0\0\1\0\140MTrk\0\0\0\4\0\377\57\0' >"$work/empty.mid"

compare() {  # song
    echo "$(basename "$1"), $pairs pairs:"
    "$build/bench/start_pairs" "$pairs" "$build/tavrik" --trace "$1" -- midicsv "$1"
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
