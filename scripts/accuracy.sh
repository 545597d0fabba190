#!/usr/bin/env bash
# The accuracy and speed report of the whole algorithm: both protocols (probes decided on their own, and
# the phone's series through the template store with its learning) with both placements (uniform over
# the ridges, and as on a phone), on the shared real impressions (per set and together), on the five
# shared prints (other touches of the enrolled impression) and on 100 made-up fingers of 8 impressions,
# then the per-touch benchmark. Figures on made-up prints compare versions of the algorithm; they
# calibrate nothing.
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
sets=()

# Every protocol with every placement: measure <set> <title> <prints folder> <options>...
measure() {
    local set=$1 title=$2 prints=$3
    shift 3
    mkdir -p "$out/$set"
    for protocol in probes phone; do
        for placement in uniform phone; do
            "$bin/fp_accuracy" --protocol "$protocol" --placement "$placement" --jobs "$jobs" \
                --title "$title, $protocol protocol, $placement placement" "$@" "$prints" \
                "$out/$set/$protocol-$placement"
        done
    done
    sets+=("$set")
}

if [ -d "$data/impressions" ]; then
    measure impressions-db1 "FVC2002 DB1_B" "$data/impressions" --probes 8 --only fvc02db1
    measure impressions-db2 "FVC2002 DB2_B" "$data/impressions" --probes 8 --only fvc02db2
    measure impressions "FVC2002 DB1_B and DB2_B" "$data/impressions" --probes 8
else
    echo "The shared real impressions are absent ($data/impressions)."
fi
if [ -d "$data/fingers" ]; then
    # Five different fingers of one impression each, whatever their names say.
    measure shared-prints "5 shared prints, same impression" "$data/fingers" --each-file-a-finger --probes 25
else
    echo "The shared real prints are absent ($data/fingers)."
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
measure made-up "$fingers made-up fingers x $impressions impressions" "$prints" --probes 4

"$bin/touch_path_bench" --benchmark_out="$out/touch_path_bench.json" --benchmark_out_format=json
python3 tools/accuracy/table_accuracy.py "$out" "${sets[@]}" | tee "$out/figures.md"
echo "Reports, CSV files and plots are in $out/<set>/<protocol>-<placement>; the tables in $out/figures.md."
