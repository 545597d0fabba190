/*
 * Checks the image functions on images small enough to follow byte by byte. Builders supply the
 * same six pixels in four ways: copied, borrowed, adopted along with a release function, or
 * rendered on demand. A shared helper then compares geometry, pixels and impression type at once.
 * Several tests also make an image weak and release it, which leaves its geometry but no pixels.
 * Ownership is observed through buffer addresses, reference counts and a log of the renderer's
 * calls.
 */
#include "qz/image.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>
#include <vector>

#include "imaging/resample.h"
#include "tests/support/failing_allocation.h"
#include "tests/support/owned.h"

namespace
{

using Image = Owned<qz_image, qz_image_delete>;
using Quality = Owned<qz_quality_value, qz_quality_delete>;
using Pixels = std::vector<uint8_t>;
using Geometry = std::array<int, 4>; // rows, cols, vres, hres

// Stands in the expected pixels wherever no source pixel lands, and blending treats it as
// see-through.
constexpr uint8_t W = QZ_IMAGE_BACKGROUND;
// Images passed to expect_image must carry this value, since it is compared there too.
constexpr uint32_t kImpression = 29;
// Two rows of three, at 500 by 250 dpi.
const Pixels kSix = {1, 2, 3, 4, 5, 6};
// Rows differ from columns and the two resolutions from each other, so that swapped axes show up
// in a comparison.
constexpr Geometry kSixGeometry = {2, 3, 500, 250};

// Without pixels the image is filled with the background.
Image make_image(const Geometry &g, const uint8_t *pixels = nullptr)
{
    return Image(qz_image_create(g[0], g[1], g[2], g[3], pixels, kImpression));
}

Image owning_six()
{
    return make_image(kSixGeometry, kSix.data());
}

// kSix lives as long as the program, so this image needs no release function.
Image borrowing_six()
{
    return Image(qz_image_create_mr(2, 3, 500, 250, kSix.data(), kImpression));
}

// Borrows a heap buffer that it releases with free.
Image adopting_six()
{
    // The pixels start at the very address that free expects, which lets the image hand them over
    // to a caller that frees with the same function.
    auto *pixels = static_cast<uint8_t *>(malloc(kSix.size()));
    std::copy(kSix.begin(), kSix.end(), pixels);
    return Image(qz_image_create_mre(2, 3, 500, 250, pixels, kImpression, 0, 0, free, pixels));
}

// Renders kSix and logs its calls: o(pen), r(ender), c(lose).
struct Renderer {
    // One letter per call, so the string shows both the number and the order of calls: "orc" is
    // one full life.
    std::string calls;
    // Any value but 0 makes open refuse, and then no image is made.
    int open_result = 0;

    // The image keeps this object's address and calls back until it is closed, so the renderer
    // must outlive it and stay where it is.
    Image image()
    {
        static const qz_image_render_ops ops = {open, close, render};
        return Image(qz_image_create_render(&ops, reinterpret_cast<uintptr_t>(this), 2, 3, kImpression));
    }

    // The four numbers are those given to qz_image_create_render after the table, in order: this
    // object, the rows, the columns and the impression type. The call is logged before the result
    // is answered, so a refusal leaves an "o" too.
    static int open(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d, void **context, uint16_t *rows,
                    uint16_t *cols, uint16_t *vres, uint16_t *hres, uint32_t *impression)
    {
        auto *self = reinterpret_cast<Renderer *>(a);
        self->calls += 'o';
        std::tie(*context, *rows, *cols, *vres, *hres, *impression) = std::tuple(self, b, c, 500, 250, d);
        return self->open_result;
    }

    static void close(void *context) { static_cast<Renderer *>(context)->calls += 'c'; }

    // The source is 3 pixels wide, while rows in the output lie stride bytes apart. A window that
    // starts outside the six pixels makes at throw.
    static void render(void *context, uint16_t first_row, uint16_t first_col, uint16_t rows, uint16_t cols,
                       uint16_t stride, uint8_t *out)
    {
        static_cast<Renderer *>(context)->calls += 'r';
        for (int y = 0; y < rows; y++)
            std::copy_n(&kSix.at((first_row + y) * 3 + first_col), cols, out + y * stride);
    }
};

Geometry geometry_of(const Image &image)
{
    return {qz_image_get_rows(image.get()), qz_image_get_cols(image.get()),
            qz_image_get_vertical_resolution(image.get()), qz_image_get_horizontal_resolution(image.get())};
}

// Answers an empty list both for an image without pixels to give and for one with no rows.
Pixels pixels_of(const Image &image)
{
    const uint8_t *pixels = qz_image_get_pixels(image.get());
    return pixels ? Pixels(pixels, pixels + qz_image_get_nbr_of_pixels(image.get())) : Pixels();
}

void expect_image(const Image &image, const Geometry &geometry, const Pixels &pixels)
{
    // This leaves only the helper when the image is missing; the calling test goes on.
    ASSERT_TRUE(image);
    EXPECT_EQ(geometry_of(image), geometry);
    EXPECT_EQ(pixels_of(image), pixels);
    EXPECT_EQ(qz_image_get_impression_type(image.get()), kImpression);
}

// Answers 1 when the image gave up its pixels. With a function, the caller then owns them and must
// free them with it; with null, the image disposes of them itself.
int weaken_and_release(const Image &image, void (*free_fn)(void *))
{
    qz_image_mr_weak(image.get());
    return qz_image_mr_release(image.get(), free_fn);
}

TEST(Image, CreateCopiesOrFillsAndIsConst)
{
    const Image image = owning_six();
    expect_image(image, kSixGeometry, kSix);
    // A different address shows that the pixels were copied and not borrowed.
    EXPECT_NE(qz_image_get_pixels(image.get()), kSix.data());
    EXPECT_TRUE(qz_image_get_mr_const(image.get()));
    expect_image(make_image(kSixGeometry), kSixGeometry, Pixels(6, W));
    // An image with no rows is valid and keeps its geometry, and the next line shows that a null
    // image may be retained and counted.
    expect_image(make_image({0, 3, 500, 500}), {0, 3, 500, 500}, {});
    EXPECT_EQ(qz_image_get_num_refs(qz_image_retain(nullptr)), 0u);
}

TEST(Image, BorrowedBufferMustFitAndIsReleasedOnceByTheLastHolder)
{
    // Counts the calls of the release function, which gets this variable's address as its context.
    int releases = 0;
    const auto borrow = [&](uint16_t rows, uint16_t cols, const uint8_t *pixels, uint32_t size) {
        return Image(qz_image_create_mre(
            rows, cols, 500, 500, pixels, 0, size, 1, [](void *n) { ++*static_cast<int *>(n); }, &releases));
    };
    EXPECT_FALSE(borrow(2, 3, kSix.data(), 5));
    // 65535 * 65535 is 4294836225, which read as a signed 32-bit number is -131071 and would seem
    // to fit in 6 bytes.
    EXPECT_FALSE(borrow(65535, 65535, kSix.data(), 6));
    EXPECT_FALSE(borrow(2, 3, nullptr, 0));

    // Four pixels in six bytes: spare room is allowed, and the size answered is the buffer's, not
    // the pixel count.
    Image image = borrow(2, 2, kSix.data(), 6);
    EXPECT_EQ(qz_image_get_pixels(image.get()), kSix.data());
    EXPECT_EQ(qz_image_get_mr_size(image.get()), 6u);
    EXPECT_TRUE(qz_image_get_mr_const(image.get()));
    // The extra reference is given back at once, so the buffer must stay until the first holder
    // goes.
    qz_image_delete(qz_image_retain(image.get()));
    EXPECT_EQ(releases, 0);
    image.reset();
    EXPECT_EQ(releases, 1);
}

TEST(Image, RendersOnFirstUseOnlyAndCanTryAgainWithoutMemory)
{
    Renderer renderer;
    Image image = renderer.image();
    // The size is known before anything is rendered, because open has already supplied the
    // geometry.
    EXPECT_EQ(qz_image_get_mr_size(image.get()), 6u);
    {
        // Allocation fails until this block ends. The renderer isn't asked to draw and the image
        // stays usable, so the read after the block succeeds.
        const FailingAllocation failure;
        EXPECT_FALSE(qz_image_get_pixels(image.get()));
    }
    EXPECT_EQ(renderer.calls, "o");
    expect_image(image, kSixGeometry, kSix);
    // A second read must reuse the pixels; rendering again would add another "r" to the log.
    expect_image(image, kSixGeometry, kSix);
    image.reset();
    EXPECT_EQ(renderer.calls, "orc");
}

TEST(Image, ClosesARendererExactlyWhenItWasOpened)
{
    Renderer unused, dropped, refusing{"", 1};
    // The temporary dies unread: open runs when it is made and close when it goes, with no
    // rendering between.
    unused.image();
    EXPECT_EQ(unused.calls, "oc");
    EXPECT_FALSE(refusing.image());
    EXPECT_EQ(refusing.calls, "o");

    Image image = dropped.image();
    // An image not yet rendered has no pixels to hand over, so asking for them fails. Dropping
    // them succeeds and closes the renderer at once, after which it can neither render nor be
    // closed a second time.
    EXPECT_EQ(weaken_and_release(image, free), 0);
    EXPECT_EQ(weaken_and_release(image, nullptr), 1);
    EXPECT_EQ(dropped.calls, "oc");
    EXPECT_FALSE(qz_image_get_pixels(image.get()));
    image.reset();
    EXPECT_EQ(dropped.calls, "oc");
}

TEST(Image, CropGivesTheWindowFromEveryKindOfSource)
{
    // Top and left place the window within the source and may be negative. With 3 rows of 5 at
    // (-1, -1), the first row is blank and the second is W 1 2 3 W. The extreme offsets would
    // overflow if rows or columns were added to them, or they were negated, in 32 bits.
    const struct {
        int rows, cols, top, left;
        Pixels expected;
    } cases[] = {
        {1, 2, 1, 1, {5, 6}},
        {1, 3, 1, 0, {4, 5, 6}},
        {2, 3, 1, 0, {4, 5, 6, W, W, W}},
        {2, 3, -1, 0, {W, W, W, 1, 2, 3}},
        {2, 3, 0, 1, {2, 3, W, 5, 6, W}},
        {3, 5, -1, -1, {W, W, W, W, W, W, 1, 2, 3, W, W, 4, 5, 6, W}},
        {1, 2, 0, 3, {W, W}},
        {1, 2, -1, 0, {W, W}},
        {1, 3, INT32_MAX, 0, {W, W, W}},
        {1, 2, INT32_MIN, INT32_MIN, {W, W}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "top " << c.top << ", left " << c.left);
        Renderer renderer;
        // All three sources exist until the loop is over, so the renderer has been closed when its
        // log is checked.
        for (const Image &source : {owning_six(), borrowing_six(), renderer.image()})
            expect_image(Image(qz_image_crop(source.get(), c.rows, c.cols, c.top, c.left)),
                         {c.rows, c.cols, 500, 250}, c.expected);
        // A window that misses the source is pure background and must be answered without
        // rendering.
        EXPECT_EQ(renderer.calls, c.expected == Pixels(c.expected.size(), W) ? "oc" : "orc");
    }
}

TEST(Image, CentredCropTruncatesItsOffsetTowardsZero)
{
    // The column offset is (3 - 1) / 2 = 1 and the row offset 1 / 2 = 0, which picks the pixel 2.
    // With six columns it is -3 / 2 = -1, so one blank comes first; rounding down would give two.
    EXPECT_EQ(pixels_of(Image(qz_image_crop_centered(owning_six().get(), 1, 1))), Pixels{2});
    EXPECT_EQ(pixels_of(Image(qz_image_crop_centered(owning_six().get(), 1, 6))), (Pixels{W, 1, 2, 3, W, W}));
}

TEST(Image, WholeRowsOfAWritableImageAreSharedAndKeepItAlive)
{
    Image parent = owning_six();
    const uint8_t *second_row = qz_image_get_pixels(parent.get()) + 3;
    // While the parent is const, even a crop of whole rows gets pixels of its own.
    EXPECT_NE(qz_image_get_pixels(Image(qz_image_crop(parent.get(), 1, 3, 1, 0)).get()), second_row);

    // Once the parent is writable, a crop of full width points into its buffer, and the band
    // itself is const.
    qz_image_set_mr_const(parent.get(), 0);
    const Image band(qz_image_crop(parent.get(), 1, 3, 1, 0));
    EXPECT_EQ(qz_image_get_pixels(band.get()), second_row);
    EXPECT_TRUE(qz_image_get_mr_const(band.get()));
    // The band still uses the buffer, so the weak parent may not give it up. The band's pixels
    // outlast the parent's last handle.
    EXPECT_EQ(weaken_and_release(parent, nullptr), 0);
    parent.reset();
    EXPECT_EQ(pixels_of(band), (Pixels{4, 5, 6}));
}

TEST(Image, FlipsAndTurnsWithTheResolutionsFollowingTheirAxes)
{
    constexpr Geometry turned = {3, 2, 250, 500};
    // Code 1 reverses the columns, 2 the rows and 3 both. Code 4 turns clockwise, so the left
    // column, read upwards, becomes the first row: 4, 1. Code 5 turns the other way, and 6 leaves
    // the image as it is.
    const std::tuple<uint32_t, Geometry, Pixels> cases[] = {
        {0, kSixGeometry, kSix},
        {1, kSixGeometry, {3, 2, 1, 6, 5, 4}},
        {2, kSixGeometry, {4, 5, 6, 1, 2, 3}},
        {3, kSixGeometry, {6, 5, 4, 3, 2, 1}},
        {4, turned, {4, 1, 5, 2, 6, 3}},
        {5, turned, {3, 6, 2, 5, 1, 4}},
        {6, kSixGeometry, kSix},
    };
    for (const auto &[code, geometry, pixels] : cases) {
        SCOPED_TRACE(code);
        expect_image(Image(qz_image_flip(owning_six().get(), code)), geometry, pixels);
        // Rows, columns and resolutions are given as they were before the flip, so the quarter
        // turns swap them here too.
        expect_image(Image(qz_image_create_flip(2, 3, 500, 250, nullptr, kImpression, code)), geometry,
                     Pixels(6, W));
    }
}

TEST(Image, BlendAveragesInkAndSeesThroughBackground)
{
    // At offset (0, 0), 201 and 100 average to 150, rounded down. The 101 lies over background and
    // comes through whole, and background on top changes nothing. At (1, 1), 254 still counts as
    // ink: with 101 it gives 177.
    const Pixels under = {201, W, 51, W, 11, 254};
    const Pixels over = {100, 101, W, W};
    const std::tuple<int, int, Pixels> cases[] = {
        {0, 0, {150, 101, 51, W, 11, 254}},
        {1, 1, {201, W, 51, W, 55, 177}},
        {2, 0, {201, W, 75, W, 11, 254}},
        {-1, 1, {201, W, 51, 101, 11, 254}},
        {0, -1, under},
        {3, 0, under},
        {INT32_MAX, INT32_MIN, under},
    };
    const Image a = make_image(kSixGeometry, under.data());
    // Its 100 dpi must not matter: the result takes size and resolutions from the first image.
    const Image b = make_image({2, 2, 100, 100}, over.data());
    for (const auto &[dx, dy, expected] : cases) {
        SCOPED_TRACE(testing::Message() << "dx " << dx << ", dy " << dy);
        expect_image(Image(qz_image_blend(a.get(), b.get(), dx, dy)), kSixGeometry, expected);
    }
}

TEST(Image, InvertLeavesItsSourceAlone)
{
    const Image source = owning_six();
    // Each pixel becomes 255 minus its value, so 1 gives 254.
    expect_image(Image(qz_image_invert(source.get())), kSixGeometry, {254, 253, 252, 251, 250, 249});
    EXPECT_EQ(pixels_of(source), kSix);
}

TEST(Image, ScalingKeepsSizeAndResolutionInStep)
{
    // The pixels come from the resampler itself, so these checks are about the geometry and about
    // passing the right arguments to it.
    Pixels expected(5 * 4);
    bal_scale_bilinear(kSix.data(), 2, 3, expected.data(), 5, 4);
    const Image source = owning_six();
    // 2 * 1499 / 500 is 5.996 and 3 * 400 / 250 is 4.8; both are cut to 5 and 4. The other way
    // round, 250 * 4 / 3 is cut to 333.
    expect_image(Image(qz_image_scale_res(source.get(), 1499, 400)), {5, 4, 1499, 400}, expected);
    expect_image(Image(qz_image_scale_size(source.get(), 5, 4)), {5, 4, 1250, 333}, expected);

    // 65535 * 5 / 2 would not fit in 16 bits, but here both resolutions are given and need no
    // derivation.
    const Image extreme = make_image({2, 3, 65535, 1}, kSix.data());
    expect_image(Image(qz_image_scale_size_res(extreme.get(), 5, 4, 7, 8)), {5, 4, 7, 8}, expected);
    const Image unlabelled = make_image({2, 3, 0, 0}, kSix.data());
    expect_image(Image(qz_image_scale_size(unlabelled.get(), 5, 4)), {5, 4, 0, 0}, expected);
}

TEST(Image, ScalingRefusesGeometryThatVanishesOrOverflows)
{
    // Rows vanish as 2 * 249 / 500 is below 1, and 3 * 21846 = 65538 columns exceed 16 bits.
    // Resolutions fail likewise: 500 * 263 / 2 = 65750 is too large, and 2 * 1 / 3 falls to 0. A
    // resolution that was 0 from the start is no obstacle to scaling by size.
    const struct {
        const char *what;
        Geometry source;
        qz_image *(*scale)(qz_image *, uint16_t, uint16_t);
        uint16_t vertical, horizontal;
    } cases[] = {
        {"unknown resolution", {2, 3, 0, 250}, qz_image_scale_res, 500, 500},
        {"rows vanish", kSixGeometry, qz_image_scale_res, 249, 250},
        {"columns overflow", {2, 3, 1, 1}, qz_image_scale_res, 1, 21846},
        {"empty source", {2, 0, 0, 0}, qz_image_scale_size, 2, 2},
        {"empty result", {2, 3, 0, 0}, qz_image_scale_size, 0, 2},
        {"resolution overflows", kSixGeometry, qz_image_scale_size, 263, 3},
        {"resolution vanishes", {2, 3, 500, 2}, qz_image_scale_size, 2, 1},
    };
    for (const auto &c : cases)
        EXPECT_FALSE(Image(c.scale(make_image(c.source).get(), c.vertical, c.horizontal))) << c.what;
}

TEST(Image, DerivedImagesAreWholeOrAbsent)
{
    const Image other = owning_six();
    // Blending appears twice, so that the image under test is once the lower and once the upper
    // argument.
    const std::map<std::string, std::function<qz_image *(qz_image *)>> operations = {
        {"copy", qz_image_copy},
        {"invert", qz_image_invert},
        {"flip", [](qz_image *image) { return qz_image_flip(image, QZ_IMAGE_FLIP_CLOCKWISE); }},
        {"crop", [](qz_image *image) { return qz_image_crop(image, 2, 2, 0, 1); }},
        {"crop rows", [](qz_image *image) { return qz_image_crop(image, 1, 3, 1, 0); }},
        {"scale", [](qz_image *image) { return qz_image_scale_size(image, 4, 6); }},
        {"blend under", [&](qz_image *image) { return qz_image_blend(image, other.get(), 1, 0); }},
        {"blend over", [&](qz_image *image) { return qz_image_blend(other.get(), image, 1, 0); }},
    };
    for (const auto &[name, operation] : operations) {
        SCOPED_TRACE(name);
        // The capture gives the operation a new name because C++17 lambdas cannot capture a
        // structured binding. The check of source comes first, since making the rendered image may
        // itself run out of memory.
        const auto derives_from = [&, &derive = operation](const Image &source) {
            return source && Image(derive(source.get()));
        };
        // The adopted image is writable, so "crop rows" takes the path that shares the buffer. Its
        // quality value gives the copy one more object to allocate.
        const Image source = adopting_six();
        qz_image_set_quality_values(source.get(), Quality(qz_quality_create(1, 2, 3)).get());
        expect_survives_out_of_memory([&] { return derives_from(source); });
        // Attempts that failed halfway must have returned their references.
        EXPECT_EQ(qz_image_get_num_refs(source.get()), 1u);
        Renderer renderer;
        // Each attempt starts from a new image; one that was already rendered would skip the
        // allocation for its pixels.
        expect_survives_out_of_memory([&] { return derives_from(renderer.image()); });

        // Once the pixels are dropped, each operation must answer null and not an image without
        // content.
        ASSERT_EQ(weaken_and_release(source, nullptr), 1);
        EXPECT_FALSE(derives_from(source));
    }
}

TEST(Image, QualityValueIsRetainedCopiedAndCleared)
{
    const auto rating = [](const Image &image) {
        return std::array<int, 3>{qz_image_get_quality(image.get()),
                                  qz_image_get_fingerprint_area(image.get()),
                                  qz_image_get_fingerprint_condition(image.get())};
    };
    const Image image = owning_six();
    qz_image_set_quality_values(image.get(), Quality(qz_quality_create(101, 4464, 3)).get());
    // The image holds the only reference now.
    qz_image_set_quality_values(image.get(), qz_image_get_quality_values(image.get()));

    const Image copy(qz_image_copy(image.get()));
    expect_image(copy, kSixGeometry, kSix);
    // The copy has a quality object of its own, so clearing the original leaves the copy's
    // numbers. Inverting doesn't carry the value over, and a missing value reads as zeros.
    EXPECT_NE(qz_image_get_quality_values(copy.get()), qz_image_get_quality_values(image.get()));
    EXPECT_FALSE(qz_image_get_quality_values(Image(qz_image_invert(image.get())).get()));
    qz_image_set_quality_values(image.get(), nullptr);
    EXPECT_EQ(rating(image), (std::array{0, 0, 0}));
    EXPECT_EQ(rating(copy), (std::array{101, 4464, 3}));
}

TEST(Image, SensorSizeIsTheNearestReferenceOfItsShape)
{
    // Sizes are brought to 500 dpi first: 32 rows at 250 become 64, and 288 columns at 1000 become
    // 144, the same shape as 144 by 64 lying on its side. The aspect is a whole percentage, 98 /
    // 160 giving 61 and 97 / 160 giving 60. A missing size or resolution answers 0.
    const std::pair<Geometry, uint32_t> cases[] = {
        {{144, 64, 500, 500}, 8},      {{32, 288, 250, 1000}, 8},  {{360, 256, 500, 500}, 1},
        {{192, 192, 500, 500}, 2},     {{160, 160, 500, 500}, 3},  {{128, 128, 500, 500}, 4},
        {{114, 114, 500, 500}, 5},     {{8, 8, 500, 500}, 6},      {{98, 160, 500, 500}, 4}, // aspect 61 %
        {{97, 160, 500, 500}, 7},                                                            // 60 %
        {{1, 5821, 500, 500}, 0},      {{1, 5822, 500, 500}, 8},   {{1, 51421, 500, 500}, 7},
        {{1, 51422, 500, 500}, 1}, // halfway
        {{65535, 65535, 500, 500}, 1}, {{144, 64, 0, 500}, 0},     {{144, 64, 500, 0}, 0},
        {{0, 0, 500, 500}, 0},         {{32840, 64, 250, 500}, 0}, // would wrap to 144 rows
    };
    for (const auto &[g, code] : cases)
        EXPECT_EQ(qz_image_size_to_sensor_size(g[0], g[1], g[2], g[3]), code) << g[0] << " x " << g[1];
    EXPECT_EQ(qz_image_get_sensor_size(make_image({32, 288, 250, 1000}).get()), 8u);
}

TEST(Image, OnlyAWeakImageGivesUpItsPixels)
{
    const auto soft = qz_image_mr_soft, weakify = qz_image_mr_weakify, weak = qz_image_mr_weak;
    // The order counts: weakify works only on an image that is already soft, and weak does both at
    // once. A later soft doesn't take it back.
    const std::pair<std::vector<void (*)(qz_image *)>, int> cases[] = {
        {{}, 0}, {{soft}, 0}, {{weakify}, 0}, {{weakify, soft}, 0}, {{soft, weakify}, 1}, {{weak, soft}, 1},
    };
    for (const auto &[steps, released] : cases) {
        const Image image = owning_six();
        for (const auto step : steps)
            step(image.get());
        EXPECT_EQ(qz_image_mr_release(image.get(), nullptr), released);
        // Giving up the pixels leaves the geometry and the impression type readable.
        expect_image(image, kSixGeometry, released ? Pixels() : kSix);
    }
}

TEST(Image, PixelsAreHandedOverOnlyToTheFunctionThatFreesThem)
{
    // Only its address matters: the image must compare it with its own release function and
    // refuse, so it is never called.
    const auto other_free = [](void *) {};
    const auto inside_a_block = [] {
        // The pixels begin one byte into the block, so passing their address to free would be
        // invalid. The image must refuse although the function itself matches.
        auto *block = static_cast<uint8_t *>(calloc(1, 7));
        return Image(qz_image_create_mre(2, 3, 500, 250, block + 1, 0, 0, 0, free, block));
    };
    const struct {
        const char *what;
        Image (*make)();
        void (*free_fn)(void *);
        int released;
    } cases[] = {
        {"owned, taken", owning_six, free, 1},
        {"owned, other function", owning_six, other_free, 0},
        {"adopted, taken", adopting_six, free, 1},
        {"adopted, other function", adopting_six, other_free, 0},
        {"adopted, dropped", adopting_six, nullptr, 1},
        {"inside a block, taken", inside_a_block, free, 0},
        {"borrowed, taken", borrowing_six, free, 0},
        {"borrowed, dropped", borrowing_six, nullptr, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Image image = c.make();
        const uint8_t *pixels = qz_image_get_pixels(image.get());
        ASSERT_EQ(weaken_and_release(image, c.free_fn), c.released);
        // A refused release must leave the very same buffer in place.
        EXPECT_EQ(qz_image_get_pixels(image.get()), c.released ? nullptr : pixels);
        // After a handover the caller owns the buffer. In the dropped case the image has disposed
        // of it, so the old pointer must not be used.
        if (c.released && c.free_fn)
            c.free_fn(const_cast<uint8_t *>(pixels));
        // A second release answers 0 in all cases: either the pixels are gone or the first refusal
        // still holds.
        EXPECT_EQ(weaken_and_release(image, c.free_fn), 0);
    }
}

} // namespace
