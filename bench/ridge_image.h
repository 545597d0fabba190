// The input of the image benchmarks.
#pragma once

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

// Noisy concentric ridges of the size that a benchmark's arguments give, and room for its result.
struct RidgeImage {
    int rows, cols;
    std::vector<uint8_t> pixels, angles, out;

    explicit RidgeImage(const benchmark::State &state)
        : rows(int(state.range(1))), cols(int(state.range(0))), out(size_t(4 * rows * cols))
    {
        constexpr double kTurn = 2 * M_PI, kWavelength = 9;
        std::mt19937 random(1);
        for (int y = -rows / 2; y < rows - rows / 2; ++y) {
            for (int x = -cols / 2; x < cols - cols / 2; ++x) {
                pixels.push_back(
                    uint8_t(100 + 80 * std::sin(std::hypot(x, y) * kTurn / kWavelength) + random() % 56));
                angles.push_back(uint8_t(std::lround(std::atan2(y, x) * 256 / kTurn)));
            }
        }
    }
};

// The sensor's frame and a large image.
inline void image_sizes(benchmark::internal::Benchmark *benchmark)
{
    benchmark->Args({64, 144})->Args({256, 256})->Unit(benchmark::kMicrosecond);
}
