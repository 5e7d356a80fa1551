#!/usr/bin/env bash
# Renders songs with `tavrik -o` and with Debian's fluidsynth (the same
# library, SoundFonts, gain, device ID and sample loading) in the same run,
# and reports for each the duration ratio, the loudness of both and the
# render speed of both (best wall time of three).
#   bash bench/render_vs_fluidsynth.sh [SONG.mid ...]
set -euo pipefail
cd "$(dirname "$0")/.."
build=build
data=tests/data
if [ "$#" -eq 0 ]; then
    set -- "$data/songs/easyrpg__Battle_1.mid" "$data/timing/easyrpg__Boss_3.mid" \
        "$data/text-encoding/music21__test04.mid"
fi
soundfonts=(/usr/share/sounds/sf2/FluidR3_GM.sf2 /usr/share/sounds/sf2/FluidR3_GS.sf2)
gain=0.2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

best_wall() {  # command...: the best wall seconds of three runs
    local best=""
    for _ in 1 2 3; do
        /usr/bin/time -f "%e" -o "$work/time" "$@" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; return 1; }
        local wall
        wall=$(tail -n 1 "$work/time")
        if [ -z "$best" ] || awk "BEGIN{exit !($wall < $best)}"; then best=$wall; fi
    done
    echo "$best"
}

seconds() { awk -v b="$(($(stat -c %s "$1") - 44))" 'BEGIN{printf "%.1f", b / 4 / 44100}'; }

echo "fluidsynth: $(fluidsynth --version | head -n 1)"
echo "command: fluidsynth -q -n -i -F OUT.wav -r 44100 -g $gain -o synth.device-id=16 -o synth.dynamic-sample-loading=1 ${soundfonts[*]} SONG"
for song in "$@"; do
    name=$(basename "$song")
    t_wall=$(best_wall "$build/tavrik" --tail=1 -o "$work/tavrik.wav" "$song")
    f_wall=$(best_wall fluidsynth -q -n -i -F "$work/fluidsynth.wav" -r 44100 -g "$gain" \
        -o synth.device-id=16 -o synth.dynamic-sample-loading=1 "${soundfonts[@]}" "$song")
    t_len=$(seconds "$work/tavrik.wav")
    f_len=$(seconds "$work/fluidsynth.wav")
    echo "== $name"
    "$build/bench/wav_compare" "$work/tavrik.wav" "$work/fluidsynth.wav" || true
    awk -v tw="$t_wall" -v fw="$f_wall" -v tl="$t_len" -v fl="$f_len" 'BEGIN {
        printf "render: tavrik %.2f s for %.1f s of audio (%.0fx real time), fluidsynth %.2f s for %.1f s (%.0fx)\n",
               tw, tl, (tw > 0 ? tl / tw : 0), fw, fl, (fw > 0 ? fl / fw : 0) }'
done
