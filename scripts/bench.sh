#!/usr/bin/env bash
# Installs what is missing, builds the benchmarks and runs each with the arguments given.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh

install_missing "${BUILD_PACKAGES[@]}" libbenchmark-dev libfftw3-dev libopencv-imgproc-dev
cmake --preset bench --log-level=WARNING
cmake --build --preset bench
for program in build/bench/bin/*_bench; do
    "$program" "$@"
done
