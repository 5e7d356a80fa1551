#!/usr/bin/env bash
# Runs fuzz targets for SECONDS each (default 60, all four by default), one
# after the other, each from its corpus in tests/fuzz/corpus and the inputs
# that once found a fault (tests/fuzz/regressions). A new finding is copied
# into tests/fuzz/regressions/TARGET, where it becomes a test of the fuzz
# build, and fails the run. With --keep, the inputs that a run found to add
# coverage are merged into the corpus in the tree.
#   bash tests/fuzz/run.sh [--keep] [SECONDS [TARGET...]]
# FUZZ_BUILD (default build-fuzz) is the fuzz preset's build folder.
set -euo pipefail
cd "$(dirname "$0")/../.."
keep=0
if [ "${1:-}" = "--keep" ]; then
    keep=1
    shift
fi
seconds=${1:-60}
shift || true
targets=("$@")
[ "${#targets[@]}" -gt 0 ] || targets=(fuzz_song fuzz_monitor fuzz_text fuzz_thru)
build=${FUZZ_BUILD:-build-fuzz}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for target in "${targets[@]}"; do
    corpus=tests/fuzz/corpus/$target
    regressions=tests/fuzz/regressions/$target
    if [ ! -d "$corpus" ]; then
        echo "no corpus $corpus" >&2
        exit 1
    fi
    mkdir -p "$work/$target" "$work/$target-found"
    cp "$corpus"/* "$work/$target/"
    seeds=("$work/$target")
    if [ -d "$regressions" ]; then seeds+=("$regressions"); fi
    dict=()
    if [ -f "tests/fuzz/$target.dict" ]; then dict=(-dict="tests/fuzz/$target.dict"); fi
    echo "== $target for ${seconds}s"
    if ! "$build/tests/fuzz/$target" -max_total_time="$seconds" -max_len=131072 -timeout=20 -rss_limit_mb=2048 \
        -artifact_prefix="$work/$target-found/" -print_final_stats=1 "${dict[@]}" "${seeds[@]}" \
        >"$work/$target.log" 2>&1; then
        status=1
    fi
    grep -E 'DONE|^stat::(number_of_executed_units|average_exec_per_sec|new_units_added)' "$work/$target.log" || true
    if [ -n "$(ls -A "$work/$target-found")" ]; then
        status=1
        tail -n 40 "$work/$target.log"
        mkdir -p "$regressions"
        for f in "$work/$target-found"/*; do
            echo "finding: $regressions/$(basename "$f") $(xxd -p "$f" | head -c 400)"
            cp "$f" "$regressions/"
        done
    fi
    if [ "$keep" = 1 ]; then
        # Only what adds coverage to the corpus in the tree is added to it.
        "$build/tests/fuzz/$target" -merge=1 -max_len=131072 -timeout=20 -rss_limit_mb=2048 "$corpus" \
            "$work/$target" >"$work/$target.merge.log" 2>&1 || status=1
        grep -E 'MERGE-OUTER: [0-9]+ new files' "$work/$target.merge.log" || true
    fi
done
exit $status
