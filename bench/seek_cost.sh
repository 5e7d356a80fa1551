#!/usr/bin/env bash
# What a seek costs on a long dense song (bench/make_long_song.cpp: 20
# minutes, six tracks, notes on eighths, a controller and a bend on every
# beat), at 10, 50 and 90 % of it, on and back:
#  - on the host, in instructions counted by callgrind: the whole
#    `tavrik --trace --key TIME:KEY` against the plain trace, and the seek's
#    own work (chase_work_out_seek, from the key's hold to the target); and a
#    run with a key to come that seeks nothing, which keeps the record a seek
#    needs as it plays;
#  - on the emulated PC at SPEED instructions a microsecond (default 8), the
#    time from the key to the first byte after the silence
#    (build/bench/pcsim_seek_bench).
#   bash bench/seek_cost.sh [SPEED]
set -euo pipefail
cd "$(dirname "$0")/.."
speed=${1:-8}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --preset host >/dev/null
cmake --build --preset host --target tavrik make_long_song pcsim_seek_bench >/dev/null
song="$work/long.mid"
build/bench/make_long_song "$song" >/dev/null
length=$(build/tavrik --trace "$song" | tail -n 1 | cut -d' ' -f2)
seconds=$((length / 1000000))

instructions() {  # callgrind option..., then tavrik's arguments: the instructions counted
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null | awk '/Collected/ {print $4}'
}
plain=$(instructions build/tavrik --trace "$song")
echo "== host: the plain trace of a ${seconds}-second song, $plain instructions"
# A key that does nothing, at the end: the run keeps what a seek needs as it
# plays (where a key may come), and seeks nothing.
kept=$(instructions build/tavrik --trace --key "$((seconds - 1))s:x" "$song")
awk -v p="$plain" -v k="$kept" 'BEGIN { printf "keys to come, none a seek: the run %+7.2f %% of the plain trace\n", (k - p) * 100 / p }'

for percent in 10 50 90; do
    at=$((seconds * percent / 100))
    for key in right left; do
        whole=$(instructions build/tavrik --trace --key "${at}s:$key" "$song")
        seek=$(instructions "--toggle-collect=chase_work_out_seek*" build/tavrik --trace --key "${at}s:$key" "$song")
        awk -v p="$plain" -v w="$whole" -v s="$seek" -v t="$at" -v k="$key" -v c="$percent" 'BEGIN {
            printf "%3d %% (%4d s) %-5s  the run %+7.2f %% of the plain trace; the seek itself %8d, %5.2f %%\n",
                   c, t, k, (w - p) * 100 / p, s, s * 100 / p }'
    done
done
echo "== the emulated PC at $speed instructions/us, /TEMPO=400"
build/bench/pcsim_seek_bench "$song" "$seconds" "$speed" 10 50 90
