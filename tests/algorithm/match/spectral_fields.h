// Spectral templates of analytic ridge fields seen through a sensor window, for the spectral matcher's tests
// and benchmark. Integer arithmetic only, so that a view gives the same template on every machine.
#pragma once

#include <stdint.h>

#include <vector>

#include "qz/math.h"

using SpectralBytes = std::vector<uint8_t>;

enum class Pattern {
    LOOP,  // one core above one delta
    WHORL, // concentric rings
};

// Where the window lies on the finger: its pixel p (at 500 dpi) shows the finger's point R(-turn) (p -
// shift), so that the alignment from a view at turn 0 and no shift to this one is {turn, shift}.
struct View {
    int turn = 0; // 1/256 turn
    int dx = 0, dy = 0;
    int cols = 16, rows = 20;
    int cell_size = 9;
    uint16_t resolution = 500;
    bool fine = false;
    int trailing = -1; // a trailing byte, when not negative
};

namespace spectral_fields
{

// The finger's centre in the pixels of a window at turn 0 and no shift (its size is the default view's).
constexpr int CENTRE_X = 72, CENTRE_Y = 90;

// The orientation (1/512 turn) and wavelength at a point given in half pixels from the finger's centre;
// wavelength 0 off the finger.
inline void ridge_at(Pattern pattern, int x2, int y2, uint8_t *angle, uint8_t *wavelength)
{
    // The finger is an ellipse of 110 x 150 pixels radii.
    const int64_t ex = x2, ey = y2;
    if (ex * ex * 150 * 150 + ey * ey * 110 * 110 > int64_t{4} * 110 * 110 * 150 * 150) {
        *angle = *wavelength = 0;
        return;
    }
    const uint32_t radius2 = sqrt_32(uint32_t(ex * ex + ey * ey));
    if (pattern == Pattern::LOOP) {
        // Half the angle to the core less half that to the delta: an 8-bit angle counts a half turn in
        // orientation units.
        constexpr int CORE_Y2 = -40, DELTA_Y2 = 120, DELTA_X2 = 50;
        *angle = uint8_t(atan2_(y2 - CORE_Y2, x2) - atan2_(y2 - DELTA_Y2, x2 - DELTA_X2) + 64);
        *wavelength = uint8_t(30 + std::min<uint32_t>(radius2 / 10, 25));
    } else {
        // Two close cores: rings about them.
        constexpr int CORE_X2 = 16;
        *angle = uint8_t(atan2_(y2, x2 - CORE_X2) + atan2_(y2, x2 + CORE_X2) + 128);
        *wavelength = uint8_t(62 - std::min<uint32_t>(radius2 / 12, 20));
    }
}

inline void sample(Pattern pattern, const View &view, int cell_size, int col, int row, uint8_t *cell)
{
    // The cell's centre in half pixels of the window, then at 500 dpi.
    const int64_t x2 = int64_t{2 * col * cell_size + cell_size - 1} * 500 / view.resolution;
    const int64_t y2 = int64_t{2 * row * cell_size + cell_size - 1} * 500 / view.resolution;
    const int64_t c = cos_(uint8_t(view.turn)), s = sin_(uint8_t(view.turn));
    const int64_t px = x2 - 2 * view.dx, py = y2 - 2 * view.dy;
    // R(-turn) (p - shift), rounded.
    const int64_t fx = (c * px + s * py + 8192) >> 14, fy = (-s * px + c * py + 8192) >> 14;
    ridge_at(pattern, int(fx - 2 * CENTRE_X), int(fy - 2 * CENTRE_Y), &cell[0], &cell[1]);
    if (cell[1])
        cell[0] = uint8_t(cell[0] + 2 * view.turn);
}

} // namespace spectral_fields

// A template as qz_fusion_spectral_to_matcher builds it: the check byte only without a fine grid.
inline SpectralBytes view_template(Pattern pattern, const View &view)
{
    SpectralBytes bytes = {0x5B,
                           0xDA,
                           2,
                           uint8_t(view.cell_size),
                           uint8_t(view.resolution >> 8),
                           uint8_t(view.resolution),
                           uint8_t(view.cols),
                           uint8_t(view.rows),
                           0,
                           0};
    const int cells = view.cols * view.rows;
    bytes.resize(10 + 2 * cells * (view.fine ? 10 : 1));
    for (int row = 0; row < view.rows; row++)
        for (int col = 0; col < view.cols; col++)
            spectral_fields::sample(pattern, view, view.cell_size, col, row,
                                    &bytes[10 + 2 * (row * view.cols + col)]);
    if (view.fine) {
        const int fine_cols = 3 * view.cols;
        for (int row = 0; row < 3 * view.rows; row++)
            for (int col = 0; col < fine_cols; col++)
                spectral_fields::sample(pattern, view, view.cell_size / 3, col, row,
                                        &bytes[10 + 2 * cells + 2 * (row * fine_cols + col)]);
    } else {
        uint8_t check = 0;
        for (uint8_t byte : bytes)
            check ^= byte;
        bytes[9] = check;
    }
    if (view.trailing >= 0) {
        bytes.push_back(uint8_t(view.trailing));
        if (!view.fine)
            bytes[9] ^= uint8_t(view.trailing);
    }
    return bytes;
}

// A template of the given cells, without fine grid or check.
inline SpectralBytes cells_template(int cols, int rows, const std::vector<uint8_t> &cells, int cell_size = 8,
                                    uint16_t resolution = 500)
{
    SpectralBytes bytes = {0x5B,
                           0xDA,
                           2,
                           uint8_t(cell_size),
                           uint8_t(resolution >> 8),
                           uint8_t(resolution),
                           uint8_t(cols),
                           uint8_t(rows),
                           0,
                           0};
    for (uint8_t byte : cells)
        bytes.push_back(byte);
    return bytes;
}
