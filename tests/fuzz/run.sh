#!/usr/bin/env bash
# Runs every fuzz target for SECONDS (default 60) from seeds made of the
# project's songs and the test songs; fails on any finding.
#   bash tests/fuzz/run.sh [SECONDS] [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-60}
build=${2:-build-fuzz}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/seeds"
cp songs/*.mid "$work/seeds/"
find tests/data -type f -name '*.mid' -print0 |
    while IFS= read -r -d '' f; do cp "$f" "$work/seeds/$(basename "$f")"; done
cp tests/fuzz/regressions/* "$work/seeds/" 2>/dev/null || true
status=0
for target in fuzz_song fuzz_monitor fuzz_text; do
    mkdir -p "$work/$target" "$work/$target-found"
    echo "== $target for ${seconds}s"
    if ! "$build/tests/fuzz/$target" -max_total_time="$seconds" -max_len=131072 -timeout=20 -rss_limit_mb=2048 \
        -artifact_prefix="$work/$target-found/" -print_final_stats=1 "$work/$target" "$work/seeds" \
        >"$work/$target.log" 2>&1; then
        status=1
    fi
    grep -E '^stat::number_of_executed_units|^Done' "$work/$target.log" || true
    if [ -n "$(ls -A "$work/$target-found")" ]; then
        status=1
        tail -n 40 "$work/$target.log"
        for f in "$work/$target-found"/*; do echo "finding: $(basename "$f") $(xxd -p "$f" | head -c 400)"; done
    fi
done
exit $status
