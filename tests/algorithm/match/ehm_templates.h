// Synthetic ehm and fusion templates of the sensor's extraction frame, made with the library's own format
// writers. Integer arithmetic only, so that a seed gives the same template on every machine.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <random>
#include <vector>

#include "qz/fusion.h"
#include "qz/math.h"
#include "qz/template.h"
#include "tests/algorithm/match/synthetic_cards.h"

namespace ehm_templates
{

// The frame that the extractor makes of the 64 x 144 sensor image.
constexpr int FRAME_ROWS = 189;
constexpr int FRAME_COLS = 84;
constexpr int BLOCK = 12;
constexpr int GRID_ROWS = (FRAME_ROWS + BLOCK - 1) / BLOCK;
constexpr int GRID_COLS = (FRAME_COLS + BLOCK - 1) / BLOCK;

// Pixels of 500 dpi to card units of 0.1 mm.
inline int to_card(int pixels)
{
    return pixels * 100 / 197;
}

// A ridge field around a seed's core, with a seed's irregularity in every block, so that the fields of two
// fingers differ at the matcher's scale: the orientation (256 per half turn) and the ridge wavelength in
// pixels at a frame position.
struct RidgeField {
    uint32_t seed;
    int core_x, core_y, drift, base, slope_x, slope_y;

    explicit RidgeField(uint32_t finger) : seed(finger)
    {
        std::mt19937 random(finger);
        core_x = int(random() % FRAME_COLS);
        core_y = int(random() % FRAME_ROWS);
        drift = int(random() % 64) - 32;
        base = int(random() % 256);
        slope_x = int(random() % 9);
        slope_y = int(random() % 5);
    }

    uint32_t irregularity(int x, int y) const
    {
        uint32_t h = seed * 2654435761u ^ uint32_t(x / BLOCK) * 40503u ^ uint32_t(y / BLOCK) * 2246822519u;
        h ^= h >> 15;
        h *= 2246822519u;
        return h ^ (h >> 13);
    }
    uint8_t orientation(int x, int y) const
    {
        const int noise = int(irregularity(x, y) % 13) - 6;
        return uint8_t(base + (atan2_(y - core_y, x - core_x) >> 1) + drift * (x + y) / 256 + noise);
    }
    uint8_t wavelength(int x, int y) const
    {
        return uint8_t(14 + (x * slope_x + y * slope_y) / 64 + (irregularity(x, y) >> 8) % 17);
    }
};

// Minutiae within the frame, in card units.
inline Minutiae frame_minutiae(uint32_t seed, size_t count)
{
    std::mt19937 random(seed);
    Minutiae minutiae(count);
    for (lc_minutia &m : minutiae) {
        const int x = to_card(4 + int(random() % (FRAME_COLS - 8)));
        const int y = to_card(4 + int(random() % (FRAME_ROWS - 8)));
        m = {uint8_t(x), uint8_t(y), uint8_t(random() % 64 * 4), uint8_t(0x40 + random() % 0xB0)};
    }
    return minutiae;
}

// Another touch of the same finger: turned about the frame's centre, shifted (card units) and without every
// `dropped`-th minutia (0 keeps all); minutiae that leave the card are lost.
inline Minutiae touch_frame_again(const Minutiae &minutiae, int turn, int dx, int dy, size_t dropped)
{
    const int cx = to_card(FRAME_COLS / 2);
    const int cy = to_card(FRAME_ROWS / 2);
    const int c = cos_(uint8_t(turn));
    const int s = sin_(uint8_t(turn));
    Minutiae moved;
    for (size_t i = 0; i < minutiae.size(); i++) {
        if (dropped && i % dropped == dropped - 1)
            continue;
        const lc_minutia &m = minutiae[i];
        const int u = m.x - cx;
        const int v = m.y - cy;
        const int x = cx + ((c * u + s * v + 8192) >> 14) + dx;
        const int y = cy + ((c * v - s * u + 8192) >> 14) + dy;
        if (x == uint8_t(x) && y == uint8_t(y))
            moved.push_back({uint8_t(x), uint8_t(y), uint8_t(m.angle + turn), m.quality});
    }
    return moved;
}

struct Field {
    std::vector<uint8_t> cells, fine;
    qz_field_block block;
};

// The grid of one of the two fields (orientation or wavelength), with its fine grid when asked for.
inline void fill_field(Field *field, const RidgeField &ridges, bool orientation, bool with_fine)
{
    const auto value = [&](int x, int y) { return orientation ? ridges.orientation(x, y) : ridges.wavelength(x, y); };
    field->cells.clear();
    field->fine.clear();
    for (int r = 0; r < GRID_ROWS; r++) {
        for (int c = 0; c < GRID_COLS; c++)
            field->cells.push_back(value(c * BLOCK + BLOCK / 2, r * BLOCK + BLOCK / 2));
    }
    for (int r = 0; with_fine && r < 3 * GRID_ROWS; r++) {
        for (int c = 0; c < 3 * GRID_COLS; c++)
            field->fine.push_back(value(c * BLOCK / 3 + BLOCK / 6, r * BLOCK / 3 + BLOCK / 6));
    }
    field->block = {};
    field->block.cells = field->cells.data();
    field->block.rows = GRID_ROWS;
    field->block.cols = GRID_COLS;
    field->block.block_size = BLOCK;
    field->block.fine = with_fine ? field->fine.data() : nullptr;
}

enum class Shape { EHM, FUSION, WRAPPED, NO_FIELD };

struct Options {
    Shape shape = Shape::FUSION;
    uint8_t quality = 60;
    bool fine = true;
    bool valid_cells = true; // else every wavelength is 0
};

// A template of the given type; the writers' code must be 0.
inline qz_template *make_template(const Minutiae &minutiae, const RidgeField &ridges, const Options &options = {})
{
    const Bytes card = card_with_qualities(minutiae);
    Field orientation, wavelength;
    fill_field(&orientation, ridges, true, options.fine);
    fill_field(&wavelength, ridges, false, options.fine);
    if (!options.valid_cells) {
        std::fill(wavelength.cells.begin(), wavelength.cells.end(), 0);
        std::fill(wavelength.fine.begin(), wavelength.fine.end(), 0);
    }
    std::vector<uint8_t> pixels(FRAME_ROWS * FRAME_COLS);
    for (size_t i = 0; i < pixels.size(); i++)
        pixels[i] = uint8_t(i * 7 % 251);

    uint8_t *data = nullptr;
    uint32_t size = 0;
    qzi_rc rc = 0;
    uint32_t type = QZ_TEMPLATE_TYPE_EHM;
    switch (options.shape) {
    case Shape::EHM:
        rc = qz_iso_compactcard_to_iso_ehm(card.data(), card.size(), &orientation.block, &wavelength.block,
                                           FRAME_ROWS, FRAME_COLS, options.quality, &data, &size);
        break;
    case Shape::FUSION:
        type = QZ_TEMPLATE_TYPE_FUSION;
        rc = qz_iso_compactcard_to_iso_fusion(card.data(), card.size(), &orientation.block, &wavelength.block,
                                              pixels.data(), FRAME_ROWS, FRAME_COLS, 0, options.quality, &data,
                                              &size);
        break;
    case Shape::WRAPPED:
        rc = qz_iso_compactcard_to_ehm(card.data(), card.size(), &orientation.block, &wavelength.block, &data,
                                       &size);
        break;
    case Shape::NO_FIELD:
        rc = qz_iso_compactcard_to_iso_ehm(card.data(), card.size(), &orientation.block, nullptr, FRAME_ROWS,
                                           FRAME_COLS, options.quality, &data, &size);
        break;
    }
    qz_template *made = rc == 0 ? qz_template_create(type, data, size) : nullptr;
    free(data);
    return made;
}

} // namespace ehm_templates
