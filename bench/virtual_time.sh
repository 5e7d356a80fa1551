#!/usr/bin/env bash
# What virtual time costs. `tavrik --trace` on a song with a hundred gaps of
# 0x0FFFFFFF ticks, where idle stretches run at once, against running every
# interrupt on its own (build/tests/tavrik_stepping, on a song with one such
# gap: a hundred of them would take most of an hour); then the song fuzz
# target's executions per second both ways, one worker, FUZZ_SECONDS each
# (default 60), from its corpus in the tree.
#   bash bench/virtual_time.sh [FUZZ_SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --preset host >/dev/null
cmake --build --preset host --target tavrik tavrik_stepping make_gap_song >/dev/null
build/bench/make_gap_song "$work/gaps100.mid" 100
build/bench/make_gap_song "$work/gaps1.mid" 1

wall() {  # command...: wall seconds
    /usr/bin/time -f "%e" -o "$work/time" "$@" >"$work/out"
    cat "$work/time"
}
echo "== tavrik --trace, a hundred gaps of 0x0FFFFFFF ticks"
t100=$(wall build/tavrik --trace "$work/gaps100.mid")
echo "idle stretches at once: $t100 s for 100 gaps ($(tail -n 1 "$work/out" | cut -d' ' -f2) us of song)"
t1=$(wall build/tests/tavrik_stepping --trace "$work/gaps1.mid")
echo "every interrupt:        $t1 s for 1 gap, so about $(awk -v t="$t1" 'BEGIN{printf "%.0f", 100 * t}') s for 100"

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target fuzz_song >/dev/null
fuzz() {  # name, extra flag...: executions per second
    local name=$1
    shift
    rm -rf "$work/corpus" && mkdir "$work/corpus"
    build-fuzz/tests/fuzz/fuzz_song -max_total_time="$seconds" -max_len=131072 -timeout=20 -rss_limit_mb=2048 \
        -print_final_stats=1 -dict=tests/fuzz/fuzz_song.dict "$@" "$work/corpus" tests/fuzz/corpus/fuzz_song \
        >"$work/fuzz.log" 2>&1
    awk -v n="$name" '/^stat::average_exec_per_sec/ {e=$2} /^stat::number_of_executed_units/ {u=$2}
        /DONE/ {for (i = 1; i <= NF; ++i) if ($i == "cov:") c=$(i+1); else if ($i == "ft:") f=$(i+1)}
        END {printf "%-24s %6d exec/s  %8d runs  cov %s ft %s\n", n, e, u, c, f}' "$work/fuzz.log"
}
echo "== fuzz_song for ${seconds}s, one worker, from tests/fuzz/corpus/fuzz_song"
fuzz "idle stretches at once"
fuzz "every interrupt" -step_every_interrupt=1
