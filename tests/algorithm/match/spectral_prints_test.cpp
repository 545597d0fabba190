// Real prints through the extractor into the spectral matcher: a turned and moved window of a print is
// found again at its turn, so that the extractor's orientations and the matcher's turns agree.
#include <gmock/gmock.h>
#include <stdlib.h>

#include "imaging/utilities.h"
#include "qz/extractor.h"
#include "qz/fusion.h"
#include "qz/math.h"
#include "qz/spectral.h"
#include "tests/support/pgm.h"
#include "tests/support/shared_data.h"

namespace
{

// Equals the ninth entry of the threshold table that the decision tests use without the full-turn
// flag. A score equal to its threshold is still refused there, so the test below asks for strictly
// more.
constexpr uint16_t LEVEL_9_A = 12119;
constexpr int WINDOW_ROWS = 200, WINDOW_COLS = 160;
constexpr uint32_t SEARCH = QZ_SPECTRAL_FLAG_FEATURES | QZ_SPECTRAL_FLAG_RAW_SCORE |
                            QZ_SPECTRAL_FLAG_WIDE_FINE | QZ_SPECTRAL_FLAG_NO_SUBSAMPLING;

// The spectral template of an image's ehm template; empty when a step fails.
std::vector<uint8_t> spectral_template_of(const grey_image &image)
{
    uint8_t *ehm = nullptr;
    uint32_t ehm_size = 0;
    if (bal_extract_template(image.pixels.data(), image.rows, image.cols, 0, 0, 0, 0, 64, 21,
                             BAL_EXTRACT_PROPRIETARY, BAL_FORMAT_EHM, &ehm, &ehm_size) != QZ_RC_OK)
        return {};
    tlv_item card, spectral, pixels, dimensions;
    std::vector<uint8_t> result;
    if (qz_fusion_to_parts(ehm, ehm_size, &card, &spectral, &pixels, &dimensions) == QZ_RC_OK &&
        spectral.value) {
        // Starts as null so that the free below does nothing when the conversion fails without
        // setting it. The vector then stays empty, which is how the caller sees the failure.
        uint8_t *data = nullptr;
        uint16_t size = 0;
        if (qz_fusion_spectral_to_matcher(spectral.value, spectral.length, &data, &size, nullptr, nullptr,
                                          nullptr, nullptr, 0) == QZ_RC_OK)
            result.assign(data, data + size);
        free(data);
    }
    // Released only after the conversion has read the spectral part; result holds its own copy of
    // the bytes.
    bal_free_template(ehm);
    return result;
}

// The window about the middle of the print turned by `turn` (1/256 turn) and moved by (shift, shift).
grey_image turned_window(const grey_image &print, int turn, int shift)
{
    uint8_t *pixels = nullptr;
    int rows = 0, cols = 0, row_offset = 0, col_offset = 0;
    // The cast wraps a negative turn into 0 to 255: -14 becomes 242 and -100 becomes 156, the same
    // turns modulo 256.
    bal_image_rotate(print.pixels.data(), print.rows, print.cols, uint8_t(turn), &pixels, &rows, &cols,
                     &row_offset, &col_offset);
    const grey_image turned{rows, cols, std::vector<uint8_t>(pixels, pixels + size_t(rows) * size_t(cols))};
    free(pixels);
    // The middle is that of the turned image, whose size may differ from the print's. With 400
    // turned rows and a shift of 8 the window starts at row 200 - 100 + 8 = 108.
    return turned.crop(rows / 2 - WINDOW_ROWS / 2 + shift, cols / 2 - WINDOW_COLS / 2 + shift, WINDOW_ROWS,
                       WINDOW_COLS);
}

struct Touch {
    const char *print;
    int turn;
    int shift;
    uint32_t flags;
};

class RealPrints : public testing::TestWithParam<Touch>
{
};

TEST_P(RealPrints, AreFoundAgainAtTheirTurn)
{
    SKIP_WITHOUT_SHARED_FINGERS();
    const Touch &c = GetParam();
    const auto print = load_pgm(shared_finger_path(std::string(c.print) + ".pgm"));
    ASSERT_TRUE(print);
    // The enrolled side takes the same path with no turn and no shift, so the two windows differ
    // just by turn and place.
    const std::vector<uint8_t> enrolled = spectral_template_of(turned_window(*print, 0, 0));
    const std::vector<uint8_t> probe = spectral_template_of(turned_window(*print, c.turn, c.shift));
    ASSERT_FALSE(enrolled.empty());
    ASSERT_FALSE(probe.empty());

    // Sized with the same flags as the match, since flags can enlarge the work grid.
    std::vector<uint8_t> work(qz_spectral_match_required_mem(enrolled.data(), enrolled.size(), probe.data(),
                                                             probe.size(), c.flags));
    // The second word tells the matcher how many words the array can take.
    uint16_t features[QZ_SPECTRAL_FEATURE_WORDS] = {0, QZ_SPECTRAL_FEATURE_CAPACITY_WORDS};
    qz_spectral_alignment alignment = {};
    int decision = -1;
    ASSERT_EQ(qz_spectral_match(work.data(), uint32_t(work.size()), enrolled.data(), enrolled.size(),
                                probe.data(), probe.size(), 0, features, &decision, &alignment, c.flags),
              QZ_RC_OK);
    EXPECT_GT(features[QZ_SPECTRAL_FEATURE_SCORE], LEVEL_9_A);
    // The tolerance of 3 steps of 1/256 turn is about 4.2 degrees.
    EXPECT_LE(angle_difference(alignment.rotation, uint8_t(c.turn)), 3) << int(alignment.rotation);
}

// Turns of up to 14 steps, about 20 degrees, are searched without the full-turn flag; the quarter
// turn (64) and -100 carry it.
INSTANTIATE_TEST_SUITE_P(Cases, RealPrints,
                         testing::Values(Touch{"a001_03p", 0, 8, SEARCH}, Touch{"a001_03p", 10, 8, SEARCH},
                                         Touch{"a001_06p", 12, 6, SEARCH}, Touch{"a001_07p", -14, -6, SEARCH},
                                         Touch{"a001_06p", 64, 0, SEARCH | QZ_SPECTRAL_FLAG_FULL_TURN},
                                         Touch{"a001_07p", -100, 4, SEARCH | QZ_SPECTRAL_FLAG_FULL_TURN}));

} // namespace
