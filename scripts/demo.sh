#!/usr/bin/env bash
# Installs what is missing, builds, and runs both deliverables on the simulated devices.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh

install_missing "${BUILD_PACKAGES[@]}"
cmake --preset release --log-level=WARNING
cmake --build --preset release --target fingerprint_demo plantcheck_demo

out=build/demo
mkdir -p "$out"
printf '\n==== libfingerprint.tarq.default (its full log: %s) ====\n' "$out/fingerprint.log"
build/release/bin/fingerprint_demo "$out/fingerprint.log"
printf '\n==== plantcheck ====\n'
build/release/bin/plantcheck_demo "$out"
