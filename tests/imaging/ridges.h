// Synthetic ridge images for the orientation and quality tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>

#include "tests/imaging/test_image.h"

// Straight ridges whose gradient points along `angle` (256 to the turn, y down the image), around grey 128.
inline Grey straight_ridges(int rows, int cols, double angle, double wavelength = 9, double amplitude = 100)
{
    const double radians = angle * 2 * M_PI / 256;
    const double ux = std::cos(radians), uy = std::sin(radians);
    return make_image<uint8_t>(rows, cols, [&](int row, int col) {
        return std::lround(128 + amplitude * std::cos((col * ux + row * uy) * 2 * M_PI / wavelength));
    });
}

// Pixels of the whole grey range, each independent of its neighbours.
inline Grey grey_noise(int rows, int cols, unsigned seed = 1)
{
    std::mt19937 random(seed);
    return make_image<uint8_t>(rows, cols, [&](int, int) { return random() % 256; });
}

// The orientation byte that a gradient along `angle` gives: the angle modulo a half turn, in 64..191.
inline int orientation_of(int angle)
{
    return ((angle - 64) % 128 + 128) % 128 + 64;
}

// The distance of two orientation bytes, which repeat every half turn.
inline int orientation_distance(int a, int b)
{
    const int d = ((a - b) % 128 + 128) % 128;
    return d > 64 ? 128 - d : d;
}
