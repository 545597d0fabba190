/*
 * Runs encoding, in-painting, drawing, rotation and enhancement on small images and checks the
 * pixels, sizes and return codes that come back. The inputs are built in memory from seeded noise,
 * flat greys or a computed ridge pattern, apart from one test that crops a stored print. Owning
 * wrappers hold the images while expect_geometry compares size, resolutions and impression, and
 * pixels_of copies the pixels out for comparison by value. The out-of-memory loops let a later
 * allocation fail in each round and end with the first run that completes.
 */
#include "qz/image_operations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "imaging/utilities.h"
#include "qz/fusion.h"
#include "tests/support/failing_allocation.h"
#include "tests/support/owned.h"
#include "tests/support/pgm.h"
#include "tests/support/shared_data.h"

namespace
{

using Image = Owned<qz_image, qz_image_delete>;
using Template = Owned<qz_template, qz_template_delete>;
using Pixels = std::vector<uint8_t>;

constexpr uint8_t W = QZ_IMAGE_BACKGROUND;
// Not zero, so that an operation which drops the field instead of copying it fails in
// expect_geometry.
constexpr uint32_t kImpression = 29;

Pixels pixels_of(qz_image *image)
{
    const uint8_t *pixels = qz_image_get_pixels(image);
    return Pixels(pixels, pixels + qz_image_get_nbr_of_pixels(image));
}

// The default resolutions differ, 500 against 250, so that swapping them shows up in
// expect_geometry. The vector must hold rows times cols values; its size is not checked here.
Image make_image(int rows, int cols, const Pixels &pixels, uint16_t vres = 500, uint16_t hres = 250)
{
    return Image(qz_image_create(uint16_t(rows), uint16_t(cols), vres, hres, pixels.data(), kImpression));
}

// Straight ridges in an ellipse on the background, as a finger lies on the sensor.
Pixels synthetic_print(int rows, int cols)
{
    Pixels out(size_t(rows) * size_t(cols));
    const double radians = 40 * 2 * M_PI / 256;
    for (int r = 0; r < rows; r++)
        for (int c = 0; c < cols; c++) {
            // Distances from the centre in units of the half axes, 42 % of each side. For 144 x 64
            // these are 60.48 and 26.88 pixels: the centre gives 0 and becomes ridge, the corner
            // has dx of about -1.19 and stays background.
            const double dy = (r - rows / 2.0) / (rows * 0.42), dx = (c - cols / 2.0) / (cols * 0.42);
            // Projects the pixel onto the direction across the ridges, with a period of 9 pixels.
            // The grey then runs from 128 - 90 = 38 to 128 + 90 = 218, so the cast to a byte
            // cannot wrap.
            const double wave = std::cos((c * std::cos(radians) + r * std::sin(radians)) * 2 * M_PI / 9);
            out[size_t(r) * size_t(cols) + size_t(c)] =
                dx * dx + dy * dy < 1 ? uint8_t(std::lround(128 + 90 * wave)) : W;
        }
    return out;
}

Pixels noise(size_t count, unsigned seed)
{
    std::mt19937 random(seed);
    Pixels out(count);
    for (uint8_t &pixel : out)
        pixel = uint8_t(random());
    return out;
}

// The null check comes before the getters, which need an image. ASSERT_NE returns from this helper
// only, so the calling test carries on after a null image has been reported.
void expect_geometry(qz_image *image, int rows, int cols, uint16_t vres, uint16_t hres, uint32_t impression,
                     const std::string &what)
{
    ASSERT_NE(image, nullptr) << what;
    EXPECT_EQ(qz_image_get_rows(image), rows) << what;
    EXPECT_EQ(qz_image_get_cols(image), cols) << what;
    EXPECT_EQ(qz_image_get_vertical_resolution(image), vres) << what;
    EXPECT_EQ(qz_image_get_horizontal_resolution(image), hres) << what;
    EXPECT_EQ(qz_image_get_impression_type(image), impression) << what;
}

TEST(ImageTemplate, EncodeAndDecodeRoundTripExactly)
{
    struct Case {
        int rows, cols;
        uint16_t vres, hres;
        uint32_t impression;
    };
    // Covers a single pixel, unequal sides, a width of 300 that does not fit into one byte, and
    // resolutions of 0 and 1. From the second case on, sides and resolutions differ, so swapped
    // fields cannot pass.
    const Case cases[] = {{1, 1, 500, 500, 0}, {2, 3, 500, 250, 29}, {144, 64, 508, 363, 8}, {3, 300, 0, 1, 255}};
    for (const Case &c : cases) {
        const std::string what = std::to_string(c.rows) + " x " + std::to_string(c.cols);
        const Pixels pixels = noise(size_t(c.rows) * size_t(c.cols), unsigned(c.rows));
        Image source(qz_image_create(uint16_t(c.rows), uint16_t(c.cols), c.vres, c.hres, pixels.data(), c.impression));
        qz_template *raw = nullptr;
        ASSERT_EQ(qz_image_encode(source.get(), &raw), QZ_RC_OK) << what;
        Template encoded(raw);
        EXPECT_EQ(qz_template_get_type(encoded.get()), QZ_TEMPLATE_TYPE_IMAGE) << what;
        // An encoded image takes 15 bytes on top of one byte per pixel: 16 for 1 x 1, 21 for 2 x
        // 3, 9231 for 144 x 64.
        EXPECT_EQ(qz_template_get_data_size(encoded.get()), 15u + pixels.size()) << what;
        EXPECT_EQ(qz_image_get_num_refs(source.get()), 1u) << what;

        qz_image *decoded_raw = nullptr;
        ASSERT_EQ(qz_image_decode(encoded.get(), &decoded_raw), QZ_RC_OK) << what;
        Image decoded(decoded_raw);
        expect_geometry(decoded.get(), c.rows, c.cols, c.vres, c.hres, c.impression, what);
        EXPECT_EQ(pixels_of(decoded.get()), pixels) << what;
        EXPECT_EQ(pixels_of(source.get()), pixels) << what;
    }
}

TEST(ImageTemplate, RefusalsLeaveNoOutput)
{
    // Neither null nor a real object, and not dereferenced here. If a refusal left its output
    // alone, this address would remain and the comparison with nullptr would fail.
    qz_template *sentinel_template = reinterpret_cast<qz_template *>(8);
    Image empty(qz_image_create(0, 5, 500, 500, nullptr, 0));
    qz_template *encoded = sentinel_template;
    EXPECT_EQ(qz_image_encode(empty.get(), &encoded), QZ_RC_INVALID_DATA);
    EXPECT_EQ(encoded, nullptr);
    encoded = sentinel_template;
    EXPECT_EQ(qz_image_encode(nullptr, &encoded), QZ_RC_INVALID_ARGUMENT);
    EXPECT_EQ(encoded, nullptr);

    // A well-formed image block under another type, and broken blocks under the image type.
    const Pixels pixels = {1, 2, 3, 4};
    uint8_t *block = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(qz_fusion_qzimage_encode(pixels.data(), 2, 2, 500, 500, 0, &block, &size), QZ_RC_OK);
    const Pixels bytes(block, block + size);
    free(block);
    Pixels wrong_magic = bytes;
    wrong_magic[0] ^= 1;
    struct Case {
        const char *what;
        uint32_t type;
        Pixels bytes;
        qz_rc rc;
    };
    // The two wrong types carry intact bytes, so the type alone leads to NOT_SUPPORTED. Under the
    // image type the size must fit exactly: one byte fewer and one byte more are both
    // INVALID_DATA.
    const Case cases[] = {
        {"ehm type", QZ_TEMPLATE_TYPE_EHM, bytes, QZ_RC_NOT_SUPPORTED},
        {"fusion type", QZ_TEMPLATE_TYPE_FUSION, bytes, QZ_RC_NOT_SUPPORTED},
        {"one byte short", QZ_TEMPLATE_TYPE_IMAGE, Pixels(bytes.begin(), bytes.end() - 1), QZ_RC_INVALID_DATA},
        {"one byte long", QZ_TEMPLATE_TYPE_IMAGE, [&] { Pixels p = bytes; p.push_back(0); return p; }(),
         QZ_RC_INVALID_DATA},
        {"wrong magic", QZ_TEMPLATE_TYPE_IMAGE, wrong_magic, QZ_RC_INVALID_DATA},
        {"empty", QZ_TEMPLATE_TYPE_IMAGE, {}, QZ_RC_INVALID_DATA},
    };
    for (const Case &c : cases) {
        // Creation has to succeed for broken and empty bytes too, so the refusal checked below is
        // the decoder's own and not an effect of a missing template.
        Template templ(qz_template_create(c.type, c.bytes.data(), uint32_t(c.bytes.size())));
        ASSERT_NE(templ, nullptr) << c.what;
        qz_image *image = reinterpret_cast<qz_image *>(8);
        EXPECT_EQ(qz_image_decode(templ.get(), &image), c.rc) << c.what;
        EXPECT_EQ(image, nullptr) << c.what;
    }
    qz_image *image = reinterpret_cast<qz_image *>(8);
    EXPECT_EQ(qz_image_decode(nullptr, &image), QZ_RC_INVALID_ARGUMENT);
    EXPECT_EQ(image, nullptr);
}

TEST(ImageTemplate, SurvivesOutOfMemory)
{
    Image source = make_image(2, 3, {1, 2, 3, 4, 5, 6});
    // The source is built outside, so the lambda exercises encoding alone. Its answer says whether
    // the run completed; code and output must agree, with a template exactly when the code is OK.
    expect_survives_out_of_memory([&] {
        qz_template *encoded = nullptr;
        const qz_rc rc = qz_image_encode(source.get(), &encoded);
        EXPECT_EQ(rc == QZ_RC_OK, encoded != nullptr);
        EXPECT_TRUE(rc == QZ_RC_OK || rc == QZ_RC_OUT_OF_MEMORY);
        qz_template_delete(encoded);
        return rc == QZ_RC_OK;
    });
    qz_template *raw = nullptr;
    ASSERT_EQ(qz_image_encode(source.get(), &raw), QZ_RC_OK);
    Template encoded(raw);
    expect_survives_out_of_memory([&] {
        qz_image *decoded = nullptr;
        const qz_rc rc = qz_image_decode(encoded.get(), &decoded);
        EXPECT_EQ(rc == QZ_RC_OK, decoded != nullptr);
        EXPECT_TRUE(rc == QZ_RC_OK || rc == QZ_RC_OUT_OF_MEMORY);
        qz_image_delete(decoded);
        return rc == QZ_RC_OK;
    });
}

// A print of one grey level with holes of background: the holes are painted from their edge.
TEST(InPainting, HolesTakeTheGreyOfTheirEdge)
{
    struct Case {
        const char *what;
        uint8_t grey;
        int hole_top, hole_left, hole_rows, hole_cols;
    };
    // In the 40 x 30 print the first hole covers rows 9 to 15 and columns 10 to 21. The third runs
    // from column 16 to the right border over the full height, so only its left side touches valid
    // pixels.
    const Case cases[] = {
        {"hole in the middle", 100, 9, 7, 10, 12},
        {"hole across a block edge", 37, 5, 5, 6, 6},
        {"right half missing", 60, 0, 16, 40, 14},
        {"one pixel", 200, 20, 20, 1, 1},
    };
    constexpr int rows = 40, cols = 30;
    for (const Case &c : cases) {
        Pixels pixels(rows * cols, c.grey);
        for (int r = c.hole_top; r < c.hole_top + c.hole_rows; r++)
            for (int k = c.hole_left; k < c.hole_left + c.hole_cols; k++)
                pixels[size_t(r * cols + k)] = W;
        Image source = make_image(rows, cols, pixels);
        Image painted(qz_image_mask(source.get(), W));
        expect_geometry(painted.get(), rows, cols, 500, 250, kImpression, c.what);
        EXPECT_EQ(pixels_of(painted.get()), Pixels(rows * cols, c.grey)) << c.what;
        EXPECT_EQ(pixels_of(source.get()), pixels) << c.what;
    }
}

// Each block is seeded by the brightest pixel of the edge, not by an average.
TEST(InPainting, TheBrightestEdgePixelOfABlockSeedsIt)
{
    constexpr int rows = 16, cols = 24;
    Pixels pixels(rows * cols, W);
    // The eight valid columns alternate between 90 on even rows and 50 on odd ones. An average
    // would seed the hole with 70, so the 90 expected from column 9 on tells the two rules apart.
    for (int r = 0; r < rows; r++)
        for (int k = 0; k < 8; k++)
            pixels[size_t(r * cols + k)] = uint8_t(r % 2 ? 50 : 90);
    Image source = make_image(rows, cols, pixels);
    Image painted(qz_image_mask(source.get(), W));
    ASSERT_NE(painted, nullptr);
    const Pixels out = pixels_of(painted.get());
    for (int r = 0; r < rows; r++)
        for (int k = 0; k < cols; k++) {
            if (k < 8) {
                EXPECT_EQ(out[size_t(r * cols + k)], pixels[size_t(r * cols + k)]) << r << ", " << k;
            } else if (k > 8) {
                EXPECT_EQ(out[size_t(r * cols + k)], 90) << r << ", " << k;
            }
        }
}

TEST(InPainting, ValidPixelsStayAndPaintedOnesLieWithinTheEdgeGreys)
{
    constexpr int rows = 48, cols = 40;
    // Ridges of 80..180 around a square hole.
    Pixels pixels(rows * cols);
    Pixels mask(rows * cols, 1);
    for (int r = 0; r < rows; r++)
        for (int k = 0; k < cols; k++) {
            const bool hole = r >= 12 && r < 36 && k >= 10 && k < 30;
            // The remainder adds 0 to 100: at row 12, column 9 it is (84 + 27) % 101 = 10, which
            // gives grey 90. The 3 lies outside 80..180, so an unpainted pixel is noticed, and no
            // valid pixel has it, which lets qz_image_mask find the same hole by value below.
            pixels[size_t(r * cols + k)] = uint8_t(hole ? 3 : 80 + (r * 7 + k * 3) % 101);
            mask[size_t(r * cols + k)] = !hole;
        }
    Image painted(qz_image_create_mask(rows, cols, 500, 500, pixels.data(), 7, mask.data()));
    expect_geometry(painted.get(), rows, cols, 500, 500, 7, "masked");
    const Pixels out = pixels_of(painted.get());
    for (size_t i = 0; i < out.size(); i++) {
        if (mask[i]) {
            EXPECT_EQ(out[i], pixels[i]) << i;
        } else {
            EXPECT_GE(out[i], 80) << i;
            EXPECT_LE(out[i], 180) << i;
        }
    }

    // Without a mask, and with a full one, nothing is painted.
    Image plain(qz_image_create_mask(rows, cols, 500, 500, pixels.data(), 7, nullptr));
    EXPECT_EQ(pixels_of(plain.get()), pixels);
    // The temporary mask is destroyed at the end of this statement, so the image must not depend
    // on it afterwards.
    Image full(qz_image_create_mask(rows, cols, 500, 500, pixels.data(), 7, Pixels(rows * cols, 1).data()));
    EXPECT_EQ(pixels_of(full.get()), pixels);

    // A background that no pixel has leaves the image as it is.
    Image source = make_image(rows, cols, pixels);
    Image unmasked(qz_image_mask(source.get(), 255));
    EXPECT_EQ(pixels_of(unmasked.get()), pixels);

    // Each work buffer is needed; only the smoothing carries on, unsmoothed, without its own.
    for (size_t allocation = 0;; ++allocation) {
        // Has to live through the masking call. The index grows until happened() reports no
        // refused allocation; that run must equal the result of the explicit mask, and it ends the
        // loop.
        const FailingAllocation failing(allocation);
        Image again(qz_image_mask(source.get(), 3));
        if (!failing.happened()) {
            ASSERT_NE(again, nullptr);
            EXPECT_EQ(pixels_of(again.get()), out);
            break;
        }
        // A failure at index 0 to 5 must give no image. From index 6 on either outcome is
        // accepted, as smoothing can do without its buffer.
        EXPECT_TRUE(allocation > 5 || again == nullptr) << allocation;
    }
}

TEST(Drawing, PastesTheOpaquePixelsWhereTheyFall)
{
    const Pixels base(4 * 4, 10);
    Image a = make_image(4, 4, base);
    Image b = make_image(2, 2, {W, 50, 60, W});
    struct Case {
        int32_t dx, dy;
        Pixels expected;
    };
    // dx counts columns and dy rows. With 1, 2 the 50 at row 0, column 1 of b lands at row 2,
    // column 2, which is index 10, and the 60 lands at index 13. With 3, 3 only a W pixel falls
    // inside, so nothing changes.
    const Case cases[] = {
        {1, 2, {10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 50, 10, 10, 60, 10, 10}},
        {-1, -1, {10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10}},
        {-1, 0, {50, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10}},
        {3, 3, {10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10}},
        {2, 3, {10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 50}},
        {9, 0, base},
    };
    for (const Case &c : cases) {
        Image drawn(qz_image_draw(a.get(), b.get(), c.dx, c.dy));
        expect_geometry(drawn.get(), 4, 4, 500, 250, kImpression, "drawn");
        EXPECT_EQ(pixels_of(drawn.get()), c.expected) << c.dx << ", " << c.dy;
    }
    EXPECT_EQ(pixels_of(a.get()), base);
    EXPECT_EQ(qz_image_get_num_refs(a.get()), 1u);
    EXPECT_EQ(qz_image_draw(a.get(), nullptr, 0, 0), nullptr);
}

TEST(Rotation, AnswersTheCanvasAndWhereTheSourceLands)
{
    const Pixels pixels = noise(20 * 9, 4);
    Image source = make_image(20, 9, pixels, 500, 250);
    for (uint8_t angle : {0, 21, 64, 100, 128, 200}) {
        uint8_t *canvas = nullptr;
        int rows = 0, cols = 0, row_offset = 0, col_offset = 0;
        // The lower-level rotation supplies the expected canvas, size and offsets, so the test
        // checks that the image function passes them on, not the rotation itself. The canvas
        // belongs to the caller and is freed once copied.
        bal_image_rotate(pixels.data(), 20, 9, angle, &canvas, &rows, &cols, &row_offset, &col_offset);
        ASSERT_NE(canvas, nullptr);
        const Pixels expected(canvas, canvas + size_t(rows) * size_t(cols));
        free(canvas);

        int32_t col = -1, row = -1;
        // Column comes before row here, the reverse of bal_image_rotate above; a mix-up shows
        // whenever the two offsets differ.
        Image turned(qz_image_rotate(source.get(), angle, &col, &row));
        expect_geometry(turned.get(), rows, cols, 500, 250, kImpression, "angle " + std::to_string(angle));
        EXPECT_EQ(pixels_of(turned.get()), expected) << int(angle);
        EXPECT_EQ(col, col_offset) << int(angle);
        EXPECT_EQ(row, row_offset) << int(angle);
        Image without_offsets(qz_image_rotate(source.get(), angle, nullptr, nullptr));
        EXPECT_EQ(pixels_of(without_offsets.get()), expected) << int(angle);
    }
    EXPECT_EQ(pixels_of(source.get()), pixels);
}

TEST(Enhancement, KeepsTheSizeAndIsDeterministic)
{
    struct Case {
        const char *what;
        int rows, cols;
        Pixels pixels;
    };
    std::vector<Case> cases = {{"sensor", 144, 64, synthetic_print(144, 64)},
                               {"uneven", 150, 70, synthetic_print(150, 70)}};
    for (Case &c : cases) {
        Image source = make_image(c.rows, c.cols, c.pixels);
        Image first(qz_image_enhance_quality(source.get()));
        Image second(qz_image_enhance_quality(source.get()));
        expect_geometry(first.get(), c.rows, c.cols, 500, 250, kImpression, c.what);
        ASSERT_NE(second, nullptr) << c.what;
        const Pixels out = pixels_of(first.get());
        EXPECT_EQ(pixels_of(second.get()), out) << c.what;
        EXPECT_NE(out, c.pixels) << c.what;
        EXPECT_LT(*std::min_element(out.begin(), out.end()), 100) << c.what;

        Image advanced(qz_image_enhance_quality_advanced(source.get()));
        Image advanced_again(qz_image_enhance_quality_advanced(source.get()));
        expect_geometry(advanced.get(), c.rows, c.cols, 500, 250, kImpression, c.what);
        ASSERT_NE(advanced_again, nullptr) << c.what;
        const Pixels adv = pixels_of(advanced.get());
        EXPECT_EQ(pixels_of(advanced_again.get()), adv) << c.what;
        // The advanced enhancement stays at 254 or below, the value it also gives a blank image,
        // whereas a blank basic result is 255.
        EXPECT_LE(*std::max_element(adv.begin(), adv.end()), 254) << c.what;
        EXPECT_LT(*std::min_element(adv.begin(), adv.end()), 100) << c.what;

        EXPECT_EQ(pixels_of(source.get()), c.pixels) << c.what;
    }
}

TEST(Enhancement, ImagesWithoutAFingerBecomeBlank)
{
    for (uint8_t grey : {255, 128, 0}) {
        Image flat = make_image(144, 64, Pixels(144 * 64, grey));
        Image basic(qz_image_enhance_quality(flat.get()));
        expect_geometry(basic.get(), 144, 64, 500, 250, kImpression, "flat");
        EXPECT_EQ(pixels_of(basic.get()), Pixels(144 * 64, 255)) << int(grey);
        Image advanced(qz_image_enhance_quality_advanced(flat.get()));
        expect_geometry(advanced.get(), 144, 64, 500, 250, kImpression, "flat");
        EXPECT_EQ(pixels_of(advanced.get()), Pixels(144 * 64, 254)) << int(grey);
    }
}

TEST(Enhancement, SurvivesOutOfMemory)
{
    Image source = make_image(144, 64, synthetic_print(144, 64));
    Image reference(qz_image_enhance_quality_advanced(source.get()));
    ASSERT_NE(reference, nullptr);
    // Each enhancement either finishes or gives nothing, except that the smoothing steps carry on
    // unsmoothed without memory.
    for (size_t allocation = 0;; ++allocation) {
        const FailingAllocation failing(allocation);
        Image basic(qz_image_enhance_quality(source.get()));
        if (!failing.happened()) {
            ASSERT_NE(basic, nullptr);
            break;
        }
    }
    for (size_t allocation = 0;; ++allocation) {
        const FailingAllocation failing(allocation);
        Image advanced(qz_image_enhance_quality_advanced(source.get()));
        if (!failing.happened()) {
            ASSERT_NE(advanced, nullptr);
            EXPECT_EQ(pixels_of(advanced.get()), pixels_of(reference.get()));
            break;
        }
        // An image can still arrive after a refusal when only smoothing lacked memory. It may
        // differ from the reference, so just the upper limit is checked.
        if (advanced) {
            const Pixels out = pixels_of(advanced.get());
            EXPECT_LE(*std::max_element(out.begin(), out.end()), 254) << allocation;
        }
    }
}

TEST(Enhancement, RealPrintsOnTheSensor)
{
    SKIP_WITHOUT_SHARED_FINGERS();
    const auto print = load_pgm(shared_finger_path("a001_03p.pgm"));
    ASSERT_TRUE(print.has_value());
    // Subtracting half of 144 and half of 64 from the print's centre puts the sensor-sized window
    // in its middle.
    const grey_image sensor = print->crop(print->rows / 2 - 72, print->cols / 2 - 32, 144, 64);
    Image source = make_image(144, 64, sensor.pixels, 500, 500);
    Image basic(qz_image_enhance_quality(source.get()));
    Image advanced(qz_image_enhance_quality_advanced(source.get()));
    expect_geometry(basic.get(), 144, 64, 500, 500, kImpression, "basic");
    expect_geometry(advanced.get(), 144, 64, 500, 500, kImpression, "advanced");
    const Pixels adv = pixels_of(advanced.get());
    // All 254 is the advanced answer for an image without a finger, so a real print has to differ
    // from it.
    EXPECT_NE(adv, Pixels(adv.size(), 254));
    EXPECT_LE(*std::max_element(adv.begin(), adv.end()), 254);
}

} // namespace
