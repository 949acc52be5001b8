#!/usr/bin/env bash
# Builds every fuzz target with clang (libFuzzer, ASan, UBSan) and runs each over its seed
# corpus and then for a few seconds of random inputs, so that the targets keep building and
# keep passing their seeds. FUZZ_SECONDS sets the random run of each target (default 10).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-2}
seconds=${FUZZ_SECONDS:-10}

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -Wno-dev -DVANTOR_FUZZ=ON \
    -DVANTOR_GUI=OFF -DVANTOR_TESTS=OFF -DVANTOR_BENCH=OFF >/dev/null
# Every target named fuzz_*, wherever its CMakeLists.txt is.
names=$(cmake --build build-fuzz --target help | sed -n 's/^\(fuzz_[A-Za-z0-9_]*\):.*/\1/p' | sort -u)
[ -n "$names" ] || { echo "fuzz.sh: no fuzz target found" >&2; exit 1; }
# shellcheck disable=SC2086
cmake --build build-fuzz -j"$jobs" --target $names

for name in $names; do
    target=$(find build-fuzz -type f -perm -u+x -name "$name" | head -n 1)
    [ -n "$target" ] || { echo "fuzz.sh: $name was not built" >&2; exit 1; }
    seeds=fuzz/seeds/${name#fuzz_}
    case $name in
        fuzz_config) seeds=tests/data ;;
        fuzz_sim_device) seeds=fuzz/seeds/sim_device ;;
    esac
    [ -d "$seeds" ] || { echo "fuzz.sh: $name has no seed folder $seeds" >&2; exit 1; }
    # New inputs go to a scratch folder: the seed folders stay as they are in git.
    work=$(mktemp -d)
    echo "== $name: seeds from $seeds, then ${seconds}s of random inputs"
    if ! "$target" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=0 \
        -artifact_prefix="$work/" "$work" "$seeds" >"$work.log" 2>&1; then
        tail -n 40 "$work.log" >&2
        ls "$work"/crash-* "$work"/leak-* "$work"/timeout-* 2>/dev/null >&2 || true
        echo "fuzz.sh: $name failed (log $work.log)" >&2
        exit 1
    fi
    grep -E "^Done [0-9]+ runs" "$work.log" || true
    rm -rf "$work" "$work.log"
done
echo "fuzz targets passed"
