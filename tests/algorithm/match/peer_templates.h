// Templates of the sensor's extraction frame cut from the shared real prints: the minutiae from the peer's
// record of each print, the ridge field measured on the print itself with the library's image operations, as
// the extractor keeps it (the wave vector's doubled angle and the frequency code of each block, on the
// coarse and the fine grid). A second touch turns the whole print, moves the frame and loses a few minutiae.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "imaging/enhance.h"
#include "imaging/orientation.h"
#include "imaging/utilities.h"
#include "qz/compact_card.h"
#include "qz/minutiae_record.h"
#include "tests/algorithm/match/ehm_templates.h"
#include "tests/support/pgm.h"
#include "tests/support/shared_data.h"

namespace peer_templates
{

using namespace ehm_templates;

constexpr int WINDOW_ROWS = FRAME_ROWS;
constexpr int WINDOW_COLS = FRAME_COLS;
constexpr int WINDOW_GRID_ROWS = GRID_ROWS;
constexpr int WINDOW_GRID_COLS = GRID_COLS;

struct Print {
    int rows = 0, cols = 0;
    std::vector<uint8_t> pixels;
    minutiastruct record = {};
};

// A print and the peer's ISO record of the same name; rows 0 when either cannot be read.
inline Print load_print(const std::string &name)
{
    Print print;
    const std::optional<grey_image> image = load_pgm(shared_finger_path(name + ".pgm"));
    const std::string record = sim::read_file(shared_finger_path(name + ".ist"));
    if (!image || qz_iso19794_2_to_minutiastruct_sized(reinterpret_cast<const uint8_t *>(record.data()),
                                                        record.size(), &print.record) != 0)
        return {};
    print.rows = image->rows;
    print.cols = image->cols;
    print.pixels = image->pixels;
    return print;
}

struct SecondTouch {
    uint8_t turn = 0; // clockwise on the image, 256 to the turn
    int dx = 0;       // of the frame, in pixels
    int dy = 0;
    size_t dropped = 0; // every dropped-th minutia is lost; 0 keeps all
};

// The frame's pixels (255 beyond the print), minutiae and ridge field, as a template of type 67.
inline qz_template *make_peer_template(const Print &print, const SecondTouch &touch)
{
    grey_image turned = {print.rows, print.cols, print.pixels};
    int row_offset = 0, col_offset = 0;
    if (touch.turn) {
        uint8_t *out = nullptr;
        bal_image_rotate(print.pixels.data(), print.rows, print.cols, touch.turn, &out, &turned.rows, &turned.cols,
                         &row_offset, &col_offset);
        if (!out)
            return nullptr;
        turned.pixels.assign(out, out + size_t(turned.rows) * turned.cols);
        free(out);
    }
    // Where a point of the print lands: the rotation carries x towards y (y runs down).
    const double a = touch.turn * M_PI / 128;
    const auto land = [&](double x, double y, double *tx, double *ty) {
        *tx = col_offset + x * std::cos(a) - y * std::sin(a);
        *ty = row_offset + x * std::sin(a) + y * std::cos(a);
    };
    double centre_x, centre_y;
    land(print.cols / 2.0, print.rows / 2.0, &centre_x, &centre_y);
    const int left = int(std::lround(centre_x)) - WINDOW_COLS / 2 + touch.dx;
    const int top = int(std::lround(centre_y)) - WINDOW_ROWS / 2 + touch.dy;

    const std::vector<uint8_t> frame = turned.crop(top, left, WINDOW_ROWS, WINDOW_COLS).pixels;

    minutiastruct minutiae = print.record;
    minutiae.count = 0;
    minutiae.rows = WINDOW_ROWS;
    minutiae.cols = WINDOW_COLS;
    for (size_t i = 0; i < print.record.count; i++) {
        if (touch.dropped && i % touch.dropped == touch.dropped - 1)
            continue;
        qz_minutia m = print.record.minutiae[i];
        double x, y;
        land(m.x, m.y, &x, &y);
        const long fx = std::lround(x) - left;
        const long fy = std::lround(y) - top;
        if (fx < 2 || fy < 2 || fx >= WINDOW_COLS - 2 || fy >= WINDOW_ROWS - 2)
            continue;
        m.x = uint16_t(fx);
        m.y = uint16_t(fy);
        m.angle = uint8_t(m.angle - touch.turn); // angles count towards the image's top
        minutiae.minutiae[minutiae.count++] = m;
    }
    uint8_t *card = nullptr;
    uint32_t card_size = 0;
    if (qz_convert_minutiastruct_to_iso_compactcard(&minutiae, 64, &card, &card_size) != 0)
        return nullptr;

    // Blocks that hold the print, and their ridges.
    std::vector<uint8_t> mask(WINDOW_GRID_ROWS * WINDOW_GRID_COLS), orientation(mask.size()), coherence(mask.size()),
        wavelength(mask.size()), frequency(mask.size()), direction(mask.size());
    for (int br = 0; br < WINDOW_GRID_ROWS; br++) {
        for (int bc = 0; bc < WINDOW_GRID_COLS; bc++) {
            int sum = 0, count = 0;
            for (int r = br * BLOCK; r < std::min(WINDOW_ROWS, (br + 1) * BLOCK); r++) {
                for (int c = bc * BLOCK; c < std::min(WINDOW_COLS, (bc + 1) * BLOCK); c++, count++)
                    sum += frame[r * WINDOW_COLS + c];
            }
            mask[br * WINDOW_GRID_COLS + bc] = sum < 235 * count;
        }
    }
    qz_template *made = nullptr;
    if (ridge_orientations(frame.data(), WINDOW_ROWS, WINDOW_COLS, mask.data(), orientation.data(),
                           coherence.data(), WINDOW_GRID_ROWS, WINDOW_GRID_COLS, BLOCK, nullptr) == 0 &&
        ridge_wavelengths_fft(frame.data(), WINDOW_ROWS, WINDOW_COLS, BLOCK, 18, 5, orientation.data(),
                              WINDOW_GRID_ROWS, WINDOW_GRID_COLS, nullptr, wavelength.data(), frequency.data(),
                              direction.data()) == 0) {
        for (size_t i = 0; i < mask.size(); i++)
            frequency[i] = mask[i] ? frequency[i] : 0;
        // The fine grid: the same measure on blocks a third as large.
        const int fine_rows = 3 * WINDOW_GRID_ROWS, fine_cols = 3 * WINDOW_GRID_COLS;
        std::vector<uint8_t> fine_wavelength(fine_rows * fine_cols), fine_frequency(fine_wavelength.size()),
            fine_direction(fine_wavelength.size());
        if (ridge_wavelengths_fft(frame.data(), WINDOW_ROWS, WINDOW_COLS, BLOCK / 3, 18, 5, nullptr, fine_rows,
                                  fine_cols, nullptr, fine_wavelength.data(), fine_frequency.data(),
                                  fine_direction.data()) != 0) {
            free(card);
            return nullptr;
        }
        for (int r = 0; r < fine_rows; r++) {
            for (int c = 0; c < fine_cols; c++) {
                if (!mask[r / 3 * WINDOW_GRID_COLS + c / 3])
                    fine_frequency[r * fine_cols + c] = 0;
            }
        }
        qz_field_block orientation_block = {0, direction.data(), WINDOW_GRID_ROWS, WINDOW_GRID_COLS, BLOCK, 0, 0,
                                            fine_direction.data()};
        qz_field_block wavelength_block = {0, frequency.data(), WINDOW_GRID_ROWS, WINDOW_GRID_COLS, BLOCK, 0, 0,
                                           fine_frequency.data()};
        uint8_t *data = nullptr;
        uint32_t size = 0;
        if (qz_iso_compactcard_to_iso_ehm(card, card_size, &orientation_block, &wavelength_block, WINDOW_ROWS,
                                          WINDOW_COLS, 86, &data, &size) == 0)
            made = qz_template_create(QZ_TEMPLATE_TYPE_EHM, data, size);
        free(data);
    }
    free(card);
    return made;
}

} // namespace peer_templates
