#!/usr/bin/env bash
# The accuracy and speed report of the whole algorithm: the shared real prints (when they are there) and
# 100 made-up fingers of 8 impressions, measured through the module's adaptor, then the per-touch
# benchmarks. Figures on made-up prints compare versions of the algorithm; they calibrate nothing.
#
# usage: scripts/accuracy.sh [output folder] (default build/accuracy)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
install_missing "${BUILD_PACKAGES[@]}" python3-matplotlib libbenchmark-dev libfftw3-dev libopencv-imgproc-dev

out=${1:-build/accuracy}
jobs=${JOBS:-8}
fingers=${FINGERS:-100}
impressions=${IMPRESSIONS:-8}
data=${TARQ_DATA_DIR:-$PWD/../shared/data}

cmake --preset bench --log-level=WARNING -DTARQ_DATA_DIR="$data"
cmake --build --preset bench --target fp_accuracy synthetic_prints touch_path_bench -j "$jobs"
bin=build/bench/bin
mkdir -p "$out"

if [ -d "$data/fingers" ]; then
    # Five different fingers of one impression each, whatever their names say.
    "$bin/fp_accuracy" --each-file-a-finger --probes 25 --jobs "$jobs" --title "shared real prints" \
        "$data/fingers" "$out/real"
else
    echo "The shared real prints are absent ($data/fingers): measuring the made-up ones only."
fi

prints="$out/synthetic-prints-$fingers-$impressions"
if [ ! -f "$prints/complete" ]; then
    rm -rf "$prints"
    mkdir -p "$prints"
    # Each generator writes its own seeds; together the same prints as one of them would write.
    per=$(((fingers + jobs - 1) / jobs))
    pids=()
    for ((first = 1; first <= fingers; first += per)); do
        count=$((first + per - 1 <= fingers ? per : fingers - first + 1))
        "$bin/synthetic_prints" "$prints" "$count" "$impressions" "$first" &
        pids+=($!)
    done
    for pid in "${pids[@]}"; do wait "$pid"; done
    touch "$prints/complete"
fi
"$bin/fp_accuracy" --probes 4 --jobs "$jobs" --title "$fingers made-up fingers x $impressions impressions" \
    "$prints" "$out/synthetic"

"$bin/touch_path_bench" --benchmark_out="$out/touch_path_bench.json" --benchmark_out_format=json
echo "Reports, CSV files and plots are in $out/real and $out/synthetic."
