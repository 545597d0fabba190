/*
 * Drives the fingerprint preprocessor end to end and checks sizes, refusals, ridge filtering,
 * behaviour without memory and exact output bytes. The tests build a grey image, send it through
 * the helper process, and compare the pixels of the Processed it returns with the input, with a
 * second run or with a stored digest. Synthetic ridges come from ridges_in_ellipse, and
 * correlation_inside relies on the same ellipse. The band filter tests go below this and read the
 * mask tables directly through mask_at. Real prints are used when the shared data is there, and
 * that test is skipped otherwise.
 */
#include "imaging/preprocessor.h"

#include <cmath>
#include <fstream>
#include <optional>
#include <string>

#include "imaging/crop.h"
#include "imaging/segment.h"
#include "tests/imaging/test_image.h"
#include "tests/support/failing_allocation.h"
#include "tests/support/shared_data.h"

namespace
{

constexpr double kPi = 3.14159265358979323846;

// Owns the result image and deletes it at the end of its scope. process builds it directly in its
// return statement, so no copy arises that would delete the same pointer a second time.
struct Processed {
    qz_rc rc;
    qz_image *image;

    ~Processed() { qz_image_delete(image); }
    // Copies the pixels into a Grey, so that the comparison does not depend on the image staying
    // alive. The image must not be null, which is why the tests assert the return code first.
    Grey pixels() const
    {
        Grey out(qz_image_get_rows(image), qz_image_get_cols(image));
        const uint8_t *from = qz_image_get_pixels(image);
        std::copy(from, from + out.pixels.size(), out.pixels.begin());
        return out;
    }
};

// Runs the preprocessor through its record; the out pointer keeps its sentinel unless it succeeds.
Processed process(const Grey &in, uint16_t resolution, uint32_t impression = 0)
{
    qz_image *image = qz_image_create(uint16_t(in.rows), uint16_t(in.cols), resolution, 1, in.data(), impression);
    EXPECT_NE(image, nullptr);
    // An address that is compared but not dereferenced. Starting from null would not tell an
    // untouched pointer from one that was cleared on failure.
    auto *const sentinel = reinterpret_cast<qz_image *>(uintptr_t(0x5A5A));
    qz_image *out = sentinel;
    const qz_rc rc = qz_preprocessor.process(nullptr, image, &out);
    // The input goes before the result is looked at, so the output must not borrow the input's
    // pixels.
    qz_image_delete(image);
    if (rc != QZ_RC_OK) {
        EXPECT_EQ(out, sentinel) << "written on failure";
        // Null replaces the sentinel here, because the destructor would otherwise pass 0x5A5A to
        // qz_image_delete.
        return {rc, nullptr};
    }
    return {rc, out};
}

TEST(Preprocessor, SizesResolutionsAndRefusals)
{
    // Sizes are judged after resampling to 500 dpi. The 144 x 64 frame at 250 dpi becomes 288
    // rows, past 256, and is refused, while 60 x 40 becomes 120 x 80 and ends as 144 x 96, which
    // keeps the ratio of 1.5. At 65535 dpi a side of 100 shrinks to less than one pixel. The
    // refusals use two codes: a side of exactly 256 is invalid input, and 257 is an invalid
    // argument.
    const struct {
        const char *what;
        int rows, cols;
        uint16_t resolution;
        qz_rc rc;
        int out_rows, out_cols;
        uint16_t out_resolution;
    } cases[] = {
        {"the sensor's frame", 144, 64, 500, QZ_RC_OK, 144, 64, 500},
        {"within 8 dpi", 144, 64, 508, QZ_RC_OK, 144, 64, 508},
        {"within 8 dpi below", 144, 64, 492, QZ_RC_OK, 144, 64, 492},
        // 141 x 62: the columns go up to 72, the rows to 144 x 72 / 64.
        {"9 dpi off", 144, 64, 509, QZ_RC_OK, 162, 72, 500},
        {"half resolution", 60, 40, 250, QZ_RC_OK, 144, 96, 500},
        {"half resolution, the sensor's frame", 144, 64, 250, QZ_RC_INVALID_ARGUMENT, 0, 0, 0},
        {"grown to whole blocks and cut back", 60, 61, 500, QZ_RC_OK, 60, 61, 500},
        {"no resolution", 144, 64, 0, QZ_RC_INVALID_ARGUMENT, 0, 0, 0},
        {"a tiny resolution", 100, 100, 1, QZ_RC_INVALID_ARGUMENT, 0, 0, 0},
        {"a huge resolution", 100, 100, 65535, QZ_RC_INVALID_ARGUMENT, 0, 0, 0},
        {"a side below 24", 23, 100, 500, QZ_RC_INVALID_ARGUMENT, 0, 0, 0},
        {"a side of 256", 256, 64, 500, QZ_RC_INVALID_INPUT, 0, 0, 0},
        {"a side above 256", 257, 64, 500, QZ_RC_INVALID_ARGUMENT, 0, 0, 0},
        {"both sides below 64", 48, 40, 500, QZ_RC_INVALID_INPUT, 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Grey in = noise<uint8_t>(c.rows, c.cols);
        // Impression 3 differs from the helper's default of 0, so the check below shows that the
        // value was carried over.
        const Processed out = process(in, c.resolution, 3);
        ASSERT_EQ(out.rc, c.rc);
        if (c.rc != QZ_RC_OK)
            continue;
        EXPECT_EQ(qz_image_get_rows(out.image), c.out_rows);
        EXPECT_EQ(qz_image_get_cols(out.image), c.out_cols);
        EXPECT_EQ(qz_image_get_vertical_resolution(out.image), c.out_resolution);
        EXPECT_EQ(qz_image_get_horizontal_resolution(out.image), c.out_resolution);
        EXPECT_EQ(qz_image_get_impression_type(out.image), 3u);
        // One reference means that the single delete in Processed releases the image.
        EXPECT_EQ(qz_image_get_num_refs(out.image), 1u);
    }
    qz_image *out = nullptr;
    EXPECT_EQ(qz_preprocessor_process(nullptr, nullptr, &out), QZ_RC_INVALID_ARGUMENT);
    qz_image *empty = qz_image_create(0, 64, 500, 500, nullptr, 0);
    // Creating an image without rows may itself give null, so the refusal is checked when there is
    // an image to pass.
    if (empty) {
        EXPECT_EQ(qz_preprocessor_process(nullptr, empty, &out), QZ_RC_INVALID_ARGUMENT);
    }
    qz_image_delete(empty);
    EXPECT_EQ(out, nullptr);
}

// A sinusoid of the period inside an ellipse on white.
Grey ridges_in_ellipse(int rows, int cols, double period, double degrees)
{
    // The phase grows along (cos, sin) in columns and rows, so 0 degrees gives vertical ridges and
    // 90 degrees horizontal ones.
    const double angle = degrees * kPi / 180;
    return make_image<uint8_t>(rows, cols, [&](int row, int col) {
        // The half axes are 0.42 of the sides: 60.48 rows and 26.88 columns for 144 x 64, which
        // leaves a white margin of about 11 rows and 5 columns.
        const double dy = (row - rows / 2.0) / (rows * 0.42), dx = (col - cols / 2.0) / (cols * 0.42);
        if (dy * dy + dx * dx > 1)
            return 255;
        // The greys run from 28 to 228, so no ridge pixel equals the white background.
        return int(std::lround(128 + 100 * std::sin(2 * kPi * (col * std::cos(angle) + row * std::sin(angle)) / period)));
    });
}

// Pearson correlation of the two images over the inner part of the ellipse.
double correlation_inside(const Grey &a, const Grey &b)
{
    double n = 0, sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    for (int row = 0; row < a.rows; ++row) {
        for (int col = 0; col < a.cols; ++col) {
            const double dy = (row - a.rows / 2.0) / (a.rows * 0.42), dx = (col - a.cols / 2.0) / (a.cols * 0.42);
            // The bound is on the squared radius, so pixels within about 0.77 of the ellipse's
            // radius count. This keeps the rim, where ridges meet white, out of the figure. The
            // ellipse must stay the same as in ridges_in_ellipse.
            if (dy * dy + dx * dx > 0.6)
                continue;
            const double x = a(row, col), y = b(row, col);
            n += 1, sa += x, sb += y, saa += x * x, sbb += y * y, sab += x * y;
        }
    }
    // If one image is constant here, this is 0 / 0 and gives NaN, which fails both the lower and
    // the upper bound that the callers test.
    return (n * sab - sa * sb) / std::sqrt((n * saa - sa * sa) * (n * sbb - sb * sb));
}

TEST(Preprocessor, KeepsRidgesOfSixPixelsAndSuppressesThreePixelOnes)
{
    // The second size has 100 columns, which is not a multiple of 8, so it also takes the path
    // that grows the image to whole blocks.
    for (const auto &[rows, cols] : {std::pair<int, int>{144, 64}, {120, 100}}) {
        for (double degrees : {0.0, 30.0, 45.0, 90.0, 135.0}) {
            SCOPED_TRACE(testing::Message() << rows << " x " << cols << " at " << degrees << " degrees");
            const Grey kept = ridges_in_ellipse(rows, cols, 6, degrees);
            const Processed six = process(kept, 500);
            ASSERT_EQ(six.rc, QZ_RC_OK);
            EXPECT_GT(correlation_inside(six.pixels(), kept), 0.9);

            const Grey fine = ridges_in_ellipse(rows, cols, 3, degrees);
            const Processed three = process(fine, 500);
            ASSERT_EQ(three.rc, QZ_RC_OK);
            // The absolute value matters: ridges that came back inverted would correlate near -1
            // and would not count as suppressed.
            EXPECT_LT(std::abs(correlation_inside(three.pixels(), fine)), 0.3);
        }
    }
}

TEST(Preprocessor, BackgroundBlocksComeBackFlatAndAWhiteFrameStaysWhite)
{
    const Grey in = ridges_in_ellipse(144, 64, 7, 20);
    Image<uint8_t> blocks(18, 8);
    // The expected background comes from the segmentation function itself, on the 18 x 8 grid of
    // 8-pixel blocks that covers 144 x 64.
    ASSERT_EQ(bal_segment_image(in.data(), 144, 64, 18, 8, 8, blocks.data()), QZ_RC_OK);
    // Ensures that the loop below has background blocks to look at and cannot pass by skipping the
    // whole grid.
    ASSERT_GT(std::count(blocks.pixels.begin(), blocks.pixels.end(), 0), 10);
    const Processed out = process(in, 500);
    ASSERT_EQ(out.rc, QZ_RC_OK);
    const Grey pixels = out.pixels();
    for (int block_row = 0; block_row < 18; ++block_row) {
        for (int block_col = 0; block_col < 8; ++block_col) {
            if (blocks(block_row, block_col))
                continue;
            // The block's own first pixel is the reference, so the test asks for a flat block but
            // leaves its grey open.
            const uint8_t first = pixels(block_row * 8, block_col * 8);
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    ASSERT_EQ(pixels(block_row * 8 + y, block_col * 8 + x), first) << block_row << ", " << block_col;
        }
    }
    const Processed white = process(Grey(144, 64, 255), 500);
    ASSERT_EQ(white.rc, QZ_RC_OK);
    EXPECT_TRUE(same(white.pixels(), Grey(144, 64, 255)));
}

// An image that is not whole blocks is enhanced as its background expansion and cut back to its own size at
// its place in it, also when a side grows by one pixel and its offset stays 0.
TEST(Preprocessor, AnImageGrownToWholeBlocksIsCutBackAtItsPlace)
{
    // Sides grow to a multiple of 8 and to 64 at least, and the offset is half the growth rounded
    // down: 60 to 64 gives 2, 61 to 64 gives 1, and 95 to 96 gives 0.
    const struct {
        int rows, cols;
        int grown_rows, grown_cols, top, left;
    } cases[] = {
        {95, 64, 96, 64, 0, 0},
        {64, 95, 64, 96, 0, 0},
        {103, 71, 104, 72, 0, 0},
        {60, 61, 64, 64, 2, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.rows << " x " << c.cols);
        const Grey in = ridges_in_ellipse(c.rows, c.cols, 7, 30);
        const Processed out = process(in, 500);
        ASSERT_EQ(out.rc, QZ_RC_OK);
        ASSERT_EQ(qz_image_get_rows(out.image), c.rows);
        ASSERT_EQ(qz_image_get_cols(out.image), c.cols);
        Grey grown(c.grown_rows, c.grown_cols, kUnwritten);
        bal_expand_image_w_background(in.data(), c.rows, c.cols, c.grown_rows, c.grown_cols, c.top, c.left,
                                      grown.data());
        // The expanded image already consists of whole blocks, so this run shows what the
        // enhancement yields before the cut.
        const Processed whole = process(grown, 500);
        ASSERT_EQ(whole.rc, QZ_RC_OK);
        const Grey enhanced = whole.pixels();
        EXPECT_TRUE(same(out.pixels(), make_image<uint8_t>(c.rows, c.cols, [&](int row, int col) {
                             return enhanced(row + c.top, col + c.left);
                         })));
    }
}

TEST(Preprocessor, SurvivesMemoryRunningOut)
{
    const Grey in = ridges_in_ellipse(60, 61, 6, 10);
    // Fails one allocation per round, first the one with index 0, then the next, until a round
    // finishes without reaching the failing one.
    for (size_t index = 0;; ++index) {
        qz_image *image = qz_image_create(60, 61, 500, 500, in.data(), 0);
        ASSERT_NE(image, nullptr);
        qz_image *out = nullptr;
        qz_rc rc;
        bool happened;
        {
            // Lives just around the call, so that creating the input, the deletes and the test's
            // own messages are not hit. happened must be read before it goes out of scope.
            const FailingAllocation failure(index);
            rc = qz_preprocessor_process(nullptr, image, &out);
            happened = failure.happened();
        }
        qz_image_delete(image);
        qz_image_delete(out);
        if (!happened) {
            EXPECT_EQ(rc, QZ_RC_OK);
            break;
        }
        // Helpers such as the smoothing filters do without their own memory.
        EXPECT_TRUE(rc == QZ_RC_OUT_OF_MEMORY || rc == QZ_RC_OK) << index;
        if (rc != QZ_RC_OK) {
            EXPECT_EQ(out, nullptr);
        }
    }
}

// Expected mask values by distance from the origin, 42 entries for radii 0 to 41. In a 128-point
// transform a period of 6 pixels falls near 128 / 6 = 21, where this holds 225, and a period of 3
// near 43, past its end.
const int kProfile[] = {61,  62,  62,  63,  65,  67,  70,  73,  77,  82,  88,  95,  103, 112,
                        123, 135, 150, 166, 183, 200, 215, 225, 226, 216, 193, 162, 129, 98,
                        72,  52,  37,  26,  18,  12,  9,   6,   4,   3,   2,   1,   1,   1};

int mask_at(int size, int v, int u)
{
    // Negative rows wrap to the end of the table: v = -1 at size 128 is row 127. A row holds size
    // / 2 + 1 entries, 65 or 129, so u runs from 0 to size / 2. The size must be 128 or 256.
    const int row = v < 0 ? v + size : v;
    return preprocessor_band_filters[size == 128 ? 7 : 8][row * (size / 2 + 1) + u];
}

TEST(BandFilters, FollowTheProfileOnTheAxesAndTheDirectionFactorsOffThem)
{
    for (int slot = 0; slot < PREPROCESSOR_FILTER_SLOTS; ++slot)
        EXPECT_EQ(preprocessor_band_filters[slot] != nullptr, slot == 7 || slot == 8) << slot;
    for (int k = 0; k <= 64; ++k) {
        const int expected = k < 42 ? kProfile[k] : 0;
        EXPECT_EQ(mask_at(128, 0, k), expected) << "row 0, " << k;
        EXPECT_EQ(mask_at(128, k, 0), expected) << "column 0, " << k;
        // At 64, -k wraps to the same row as k, so there is no second row to check.
        if (k < 64) {
            EXPECT_EQ(mask_at(128, -k, 0), expected) << "column 0, " << -k;
        }
    }
    int towards_minus = 0, towards_plus = 0;
    for (int size : {128, 256}) {
        const int scale = size / 128;
        for (int v = -size / 2 + 1; v <= size / 2; ++v) {
            for (int u = 0; u <= size / 2; ++u) {
                // Radii are measured in steps of the 128 mask: row 84 of the 256 mask counts as 42
                // and must be zero.
                const double radius = std::sqrt(double(u * u + v * v)) / scale;
                if (radius >= 42) {
                    ASSERT_EQ(mask_at(size, v, u), 0) << size << ": " << v << ", " << u;
                }
            }
        }
    }
    // Takes the peak along both diagonals. The axes peak at 226, while one diagonal reaches at
    // least 250 and the other at most 189, so the response depends on direction as well as radius.
    for (int u = 1; u < 40; ++u) {
        towards_minus = std::max(towards_minus, mask_at(128, -u, u));
        towards_plus = std::max(towards_plus, mask_at(128, u, u));
    }
    EXPECT_GE(towards_minus, 250);
    EXPECT_LE(towards_minus, 255);
    EXPECT_GE(towards_plus, 184);
    EXPECT_LE(towards_plus, 189);
    // One response, sampled twice as finely by the larger mask.
    for (int v = -63; v <= 64; ++v)
        for (int u = 0; u <= 64; ++u)
            ASSERT_NEAR(mask_at(256, 2 * v, 2 * u), mask_at(128, v, u), 1) << v << ", " << u;
}


// 64-bit FNV-1a, whose product wraps modulo 2^64. The dimensions are not hashed, so the digest
// covers the bytes in row order but not the shape.
uint64_t fnv1a(const Grey &image)
{
    uint64_t hash = 14695981039346656037ull;
    for (uint8_t p : image.pixels)
        hash = (hash ^ p) * 1099511628211ull;
    return hash;
}

// The same bytes on every platform: these digests were taken on x86-64 and hold on armhf.
TEST(Preprocessor, SameBytesEverywhere)
{
    // The cases take different paths: whole blocks as they are, 60 x 61 grown to 64 x 64 and cut
    // back, 250 dpi resampled, and plain noise.
    const struct {
        Grey image;
        uint16_t resolution;
        uint64_t digest;
    } cases[] = {
        {ridges_in_ellipse(144, 64, 6, 30), 500, 4159150306653077314ull},
        {ridges_in_ellipse(60, 61, 5, 100), 500, 9109812386779013164ull},
        {ridges_in_ellipse(60, 40, 4, 60), 250, 1177760816455225124ull},
        {noise<uint8_t>(144, 64), 500, 5429489089557735552ull},
    };
    for (const auto &c : cases) {
        const Processed out = process(c.image, c.resolution);
        ASSERT_EQ(out.rc, QZ_RC_OK);
        EXPECT_EQ(fnv1a(out.pixels()), c.digest) << c.image.rows << " x " << c.image.cols;
    }
}

TEST(Preprocessor, SensorSizedCropsOfRealPrints)
{
    SKIP_WITHOUT_SHARED_FINGERS();
    const struct {
        const char *name;
        uint64_t digest;
    } prints[] = {
        {"a001_03p.pgm", 1334394268767654988ull}, {"a001_04p.pgm", 18136950363722094144ull}, {"a001_05p.pgm", 2093410943786449922ull},
        {"a001_06p.pgm", 14921171354508280627ull}, {"a001_07p.pgm", 9061276895963629788ull}, {"a999_01p.pgm", 5882741675723274021ull},
    };
    for (const auto &p : prints) {
        const std::optional<Grey> print = load_grey_pgm(shared_finger_path(p.name));
        // Must be fatal, because the lines below dereference the optional.
        ASSERT_TRUE(print) << p.name;
        // Centres the sensor window, which needs a print of at least 144 x 64 or the offsets turn
        // negative.
        const int top = (print->rows - 144) / 2, left = (print->cols - 64) / 2;
        const Grey crop = make_image<uint8_t>(144, 64, [&](int row, int col) { return (*print)(top + row, left + col); });
        const Processed out = process(crop, 500);
        ASSERT_EQ(out.rc, QZ_RC_OK) << p.name;
        EXPECT_EQ(fnv1a(out.pixels()), p.digest) << p.name;
    }
}

} // namespace
