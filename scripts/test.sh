#!/usr/bin/env bash
# Installs what is missing, then builds and tests each named preset (all of them by default).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh

presets=("$@")
[ $# -gt 0 ] || presets=(release asan tsan fuzz armhf)

packages=("${BUILD_PACKAGES[@]}")
for preset in "${presets[@]}"; do
    case $preset in
    release | asan | tsan) ;;
    fuzz) packages+=(clang libclang-rt-dev) ;;
    armhf)
        packages+=(crossbuild-essential-armhf qemu-user file
            libstdc++6:armhf libpng-dev:armhf zlib1g-dev:armhf libgtest-dev:armhf libgmock-dev:armhf)
        ;;
    *)
        echo "usage: $0 [release] [asan] [tsan] [fuzz] [armhf]" >&2
        exit 2
        ;;
    esac
done
install_missing "${packages[@]}"

for preset in "${presets[@]}"; do
    echo "==== $preset ===="
    cmake --preset "$preset" --log-level=WARNING
    cmake --build --preset "$preset"
    ctest --preset "$preset" --parallel "$(nproc)"
done
