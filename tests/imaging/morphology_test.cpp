#include "imaging/morphology.h"

#include "tests/imaging/test_image.h"

namespace
{

int64_t least(const Values &values)
{
    return *std::min_element(values.begin(), values.end());
}

int64_t greatest(const Values &values)
{
    return *std::max_element(values.begin(), values.end());
}

TEST(Morphology, ErosionAndDilationTakeTheExtremesOfTheCutWindow)
{
    expect_window_filter(bal_erode_uint8, kSquare, least);
    expect_window_filter(bal_dilate_uint8, kSquare, greatest);
    expect_window_filter(bal_erode_small_uint8, kCross, least);
    expect_window_filter(bal_dilate_small_uint8, kCross, greatest);
}

TEST(Morphology, OpeningAndClosingRemoveOnlyTheirOwnKindOfSpeck)
{
    const auto scene = [](uint8_t bright_speck, uint8_t dark_speck) {
        Grey image = make_image<uint8_t>(
            9, 24, [](int row, int col) { return row >= 3 && row < 6 && col >= 3 && col < 6 ? 200 : 100; });
        image(4, 11) = bright_speck;
        image(4, 18) = dark_speck;
        return image;
    };
    EXPECT_TRUE(same(filtered(scene(250, 5), bal_open_uint8), scene(100, 5)));
    EXPECT_TRUE(same(filtered(scene(250, 5), bal_close_uint8), scene(250, 100)));
}

} // namespace
