#!/usr/bin/env bash
# What measuring songs' lengths costs: `tavrik -v --trace --key=0s:esc SONG`,
# which measures the song for -v and stops as it starts, against the same
# without -v, a pair at a time (build/bench/start_pairs), so that a change in
# the machine's load falls on both alike. The differences of the medians: for
# every song of the tree added up, for the long dense song of the seek
# benchmark (346 KB) and for a big one (24 MB). Songs that do not load are
# left out: they cost a failed load either way.
#   bash bench/song_lengths.sh [TAVRIK] [rounds]
set -euo pipefail
cd "$(dirname "$0")/.."
build=build
tavrik=${1:-$build/tavrik}
rounds=${2:-50}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --build --preset host --target tavrik start_pairs make_long_song make_big_song >/dev/null

# Microseconds that -v adds to the run on SONG: the medians' difference.
cost() {
    "$build/bench/start_pairs" "$rounds" "$tavrik" -v --trace --key=0s:esc "$1" -- \
        "$tavrik" --trace --key=0s:esc "$1" 2>/dev/null |
        awk '/median/ { m[++n] = $3 } END { print m[1] - m[2] }'
}

total=0
count=0
while IFS= read -r song; do
    "$tavrik" --trace --key=0s:esc "$song" >/dev/null 2>&1 || continue
    total=$((total + $(cost "$song")))
    count=$((count + 1))
done < <(find tests/data songs -name '*.mid' | sort)
echo "$count songs of the tree: ${total} us of measuring in all"
"$build/bench/make_long_song" "$work/long.mid" >/dev/null
"$build/bench/make_big_song" "$work/big.mid" 24 >/dev/null
for song in "$work/long.mid" "$work/big.mid"; do
    echo "$(basename "$song") ($(($(stat -c %s "$song") / 1024)) KB): $(cost "$song") us of measuring"
done
