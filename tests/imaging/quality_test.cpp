/*
 * Checks finger presence, image rating, the quality estimator records, the quality map and its
 * zonal grid, display enhancement, and the noise residual. Most tests start from synthetic_print
 * or the shared prints, and rate wraps the basic rating call that later tests use as their
 * reference. The estimator tests rebuild the expected rating from it at the working resolution.
 * Other functions are compared with a small model written out here, such as model_field or
 * reference_residual. Failing allocations are injected throughout, and the last test pins exact
 * results of the integer arithmetic.
 */
#include "imaging/quality.h"

#include <cmath>
#include <fstream>
#include <sstream>

#include "imaging/filters.h"
#include "imaging/orientation.h"
#include "imaging/resample.h"
#include "qz/extended_data.h"
#include "qz/image.h"
#include "qz/math.h"
#include "qz/minutiae_record.h"
#include "tests/imaging/ridges.h"
#include "tests/support/failing_allocation.h"
#include "tests/support/shared_data.h"

namespace
{

// The shared prints must be there once the test has not skipped.
Grey read_pgm(const std::string &path)
{
    // A fatal assertion cannot be used in a function that returns a value. A missing file is
    // therefore recorded as a failure, and the caller gets an empty 0 x 0 image instead of a
    // dereferenced empty optional.
    std::optional<Grey> image = load_grey_pgm(path);
    EXPECT_TRUE(image) << path;
    return image ? *image : Grey(0, 0);
}

const char *const kPrints[] = {"a001_03p.pgm", "a001_04p.pgm", "a001_05p.pgm", "a001_06p.pgm", "a001_07p.pgm"};
// The print without a finger: presence, quality, area and condition are all expected to be 0 for
// it.
const char *const kBlank = "a999_01p.pgm";

// The window must lie inside the image, as the offsets are not checked here.
Grey crop(const Grey &image, int rows, int cols, int top, int left)
{
    return make_image<uint8_t>(rows, cols, [&](int r, int k) { return image(top + r, left + k); });
}

// An odd difference rounds down, so the window then sits half a pixel towards the top left. The
// image must be at least as large as the window.
Grey centre(const Grey &image, int rows, int cols)
{
    return crop(image, rows, cols, (image.rows - rows) / 2, (image.cols - cols) / 2);
}

// Ridges inside an ellipse on white, like a finger pressed on the middle of the sensor.
Grey synthetic_print(int rows, int cols, double angle = 40, double wavelength = 9)
{
    const Grey ridges = straight_ridges(rows, cols, angle, wavelength, 90);
    return make_image<uint8_t>(rows, cols, [&](int r, int k) {
        // The ellipse has half axes of 0.42 of each side, so a white border remains: about 11 rows
        // and 5 columns at 144 x 64.
        const double dy = (r - rows / 2.0) / (rows * 0.42), dx = (k - cols / 2.0) / (cols * 0.42);
        return dx * dx + dy * dy < 1 ? ridges(r, k) : 255;
    });
}

// Takes its image by value and blurs that copy in place, pass after pass, so the caller's image
// stays as it was.
Grey blurred(Grey image, int passes)
{
    for (int i = 0; i < passes; ++i)
        bal_blur_uint8(image.data(), image.rows, image.cols, image.data());
    return image;
}

Grey noised(const Grey &image, int amplitude, unsigned seed = 3)
{
    // The fixed seed makes the noise repeat from run to run, since the standard defines the output
    // of this generator.
    std::mt19937 random(seed);
    return make_image<uint8_t>(image.rows, image.cols, [&](int r, int k) {
        // The offset is uniform over -amplitude to amplitude: an amplitude of 4 takes a remainder
        // of 0 to 8 and subtracts 4. Sums beyond the grey range are clamped in the next step.
        const int v = image(r, k) + int(random() % (2 * amplitude + 1)) - amplitude;
        return std::clamp(v, 0, 255);
    });
}

struct Rating {
    qzi_rc rc;
    int quality;
    uint32_t area;
    int condition;
};

Rating rate(const Grey &image, int scale = 1)
{
    // The outputs start at 77, so a call that returns without writing them shows up wherever zeros
    // are expected.
    uint8_t quality = 77, condition = 77;
    uint32_t area = 77;
    const qzi_rc rc = bal_image_quality_scale(image.data(), image.rows, image.cols, &quality, &area, &condition, scale);
    return {rc, quality, area, condition};
}

TEST(FingerPresence, SyntheticPrintsAndBlankImages)
{
    const struct {
        const char *what;
        Grey image;
        int present;
    } cases[] = {
        {"white", Grey(144, 64, 255), 0},
        {"grey", Grey(144, 64, 128), 0},
        {"print", synthetic_print(144, 64), 1},
        {"large print", synthetic_print(400, 300), 1},
        {"too small", synthetic_print(15, 64), 0},
        {"narrow", synthetic_print(144, 15), 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(bal_finger_is_present(c.image.data(), c.image.rows, c.image.cols), c.present) << c.what;
        // Keeps one pixel in two along both sides, which is what the same finger looks like at
        // scale 2, so the answer must not change.
        const Grey half = make_image<uint8_t>(c.image.rows / 2, c.image.cols / 2,
                                              [&](int r, int k) { return c.image(2 * r, 2 * k); });
        // The halves of the two small cases have a side of 7 and are left out.
        if (half.rows >= 8 && half.cols >= 8) {
            EXPECT_EQ(bal_finger_is_present_scale(half.data(), half.rows, half.cols, 2), c.present) << c.what;
        }
    }
    const Grey print = synthetic_print(144, 64);
    // An unsupported scale gives "no finger" even for an image that has one, as the function
    // returns its answer directly and has no separate error code.
    for (int scale : {0, 3, 16, -1})
        EXPECT_EQ(bal_finger_is_present_scale(print.data(), 144, 64, scale), 0) << scale;
    // Lives to the end of the test, so it comes after the images are made. Running out of memory
    // also reads as "no finger".
    const FailingAllocation failing;
    EXPECT_EQ(bal_finger_is_present(print.data(), 144, 64), 0);
}

TEST(FingerPresence, RealPrintsAndTheirSensorSizedCrops)
{
    SKIP_WITHOUT_SHARED_FINGERS();
    for (const char *name : kPrints) {
        const Grey print = read_pgm(shared_finger_path(name));
        EXPECT_EQ(bal_finger_is_present(print.data(), print.rows, print.cols), 1) << name;
        // Sensor-sized windows over the middle of the print, where the finger lies.
        for (int top = print.rows / 4; top + 144 <= print.rows * 3 / 4 + 72; top += 40) {
            // The bound keeps the window's middle at or before three quarters of the print: left +
            // 64 <= cols * 3 / 4 + 32 is the same as left + 32 <= cols * 3 / 4. The row loop does
            // the same with 144 and 72.
            for (int left = print.cols / 4; left + 64 <= print.cols * 3 / 4 + 32; left += 24) {
                const Grey sensor = crop(print, 144, 64, top, left);
                EXPECT_EQ(bal_finger_is_present(sensor.data(), 144, 64), 1) << name << " at " << top << ", " << left;
                const Rating rating = rate(sensor);
                EXPECT_EQ(rating.rc, 0u);
                EXPECT_GE(rating.quality, 1) << name << " at " << top << ", " << left;
                EXPECT_GT(rating.area, 0u);
            }
        }
    }
    const Grey blank = read_pgm(shared_finger_path(kBlank));
    EXPECT_EQ(bal_finger_is_present(blank.data(), blank.rows, blank.cols), 0);
    // Windows step by half their height down the print and by their full width across it, so the
    // rows overlap and the columns do not.
    for (int top = 0; top + 144 <= blank.rows; top += 72) {
        for (int left = 0; left + 64 <= blank.cols; left += 64) {
            const Grey sensor = crop(blank, 144, 64, top, left);
            EXPECT_EQ(bal_finger_is_present(sensor.data(), 144, 64), 0) << top << ", " << left;
            const Rating rating = rate(sensor);
            // A blank window is not an error: the call succeeds and rates it zero.
            EXPECT_EQ(rating.rc, 0u);
            EXPECT_EQ(rating.quality, 0);
            EXPECT_EQ(rating.area, 0u);
            EXPECT_EQ(rating.condition, 0);
        }
    }
}

TEST(ImageQuality, GoodPrintsRateAboveBlurredAndNoisedOnes)
{
    std::vector<std::pair<std::string, Grey>> prints = {{"synthetic", synthetic_print(144, 64)},
                                                        {"synthetic large", synthetic_print(300, 240, 100, 8)}};
    // Tests for the data directory instead of skipping, so that the synthetic prints are still
    // rated when the shared ones are missing.
    if (access(TARQ_DATA_DIR "/fingers", R_OK) == 0)
        for (const char *name : kPrints) {
            prints.emplace_back(name, read_pgm(shared_finger_path(name)));
            // centre returns a new image before emplace_back can grow the vector, so the reference
            // from back() is no longer needed when the elements move.
            prints.emplace_back(std::string(name) + " on the sensor", centre(prints.back().second, 144, 64));
        }
    for (const auto &[name, print] : prints) {
        SCOPED_TRACE(name);
        const Rating good = rate(print);
        ASSERT_EQ(good.rc, 0u);
        EXPECT_GE(good.quality, 30);
        EXPECT_LE(good.quality, 100);
        EXPECT_LE(good.condition, 100);
        EXPECT_LE(good.area, uint32_t(print.rows * print.cols));
        // Blurring until the ridges fade: a little blur smooths the noise and raises the coherence.
        const Rating soft = rate(blurred(print, 48));
        // An amplitude of 120 can move a grey by nearly half the range, which drowns the ridges.
        const Rating grainy = rate(noised(print, 120));
        EXPECT_GT(good.quality, soft.quality);
        EXPECT_GT(good.quality, grainy.quality);
    }
}

TEST(ImageQuality, ImagesTooSmallOrBlankRateZero)
{
    // A rating needs two blocks of 12 pixels each way: 23 / 12 is 1 and fails on either side, and
    // 10 / 12 is 0. Such images still return success, with zeros in the outputs.
    const struct {
        const char *what;
        Grey image;
    } cases[] = {
        {"10 rows", synthetic_print(10, 64)},
        {"white", Grey(144, 64, 255)},
        {"one block high", synthetic_print(23, 200)},
        {"one block wide", synthetic_print(200, 23)},
        {"empty", Grey(0, 0)},
    };
    for (const auto &c : cases) {
        const Rating rating = rate(c.image);
        EXPECT_EQ(rating.rc, 0u) << c.what;
        EXPECT_EQ(rating.quality, 0) << c.what;
        EXPECT_EQ(rating.area, 0u) << c.what;
        EXPECT_EQ(rating.condition, 0) << c.what;
    }
    // At half resolution the blocks are 6 pixels: two of them fit 12.
    EXPECT_EQ(rate(synthetic_print(11, 100), 2).quality, 0);
}

TEST(ImageQuality, TakesOnlyScalesOneAndTwo)
{
    const Grey print = synthetic_print(144, 64);
    // Scale 12 equals the block size at scale 1 and is refused like the rest.
    for (int scale : {0, 3, 12, 13, -2}) {
        const Rating rating = rate(print, scale);
        EXPECT_EQ(rating.rc, QZI_RC_INVALID_ARGUMENT) << scale;
        EXPECT_EQ(rating.quality, 0);
        EXPECT_EQ(rating.area, 0u);
        uint8_t quality = 9;
        uint32_t area = 9;
        // One entry per block of the 12 x 5 grid. Mask and coherence would earn a good rating, so
        // the scale alone causes the refusal.
        const std::vector<uint8_t> mask(60, 1), coherence(60, 200);
        EXPECT_EQ(bal_image_quality_qual(print.data(), 144, 60, 12, 5, 12, mask.data(), coherence.data(), 144, 64,
                                         &quality, &area, scale),
                  QZI_RC_INVALID_ARGUMENT);
        // The difference function has no output argument for an error and signals the bad scale
        // with -1.
        EXPECT_EQ(bal_image_difference_scale(print.data(), print.data(), 144, 64, scale), -1);
    }
    // The sensor frame at half resolution: blocks of 6 pixels give the same 12 x 5 grid from 72 x
    // 32.
    const Grey half = synthetic_print(72, 32);
    const Rating rating = rate(half, 2);
    EXPECT_EQ(rating.rc, 0u);
    EXPECT_GE(rating.quality, 1);
}

TEST(ImageQuality, QualityFollowsTheMeanCoherenceTerm)
{
    // The sensor frame cropped to whole blocks: 12 x 5 blocks of a 144 x 64 image.
    const Grey image = synthetic_print(144, 60);
    const std::vector<uint8_t> all(60, 1);
    // With the same coherence in each block the mean is that value. Quality stays at 1 up to a
    // coherence of 80, climbs to 15 at 100 and 80 at 200, and is held at 100 from 235 on. The
    // lowest rating for a print is thus 1, which leaves 0 for "no print".
    const struct {
        uint8_t coherence;
        int quality;
    } cases[] = {{0, 1}, {77, 1}, {80, 1}, {82, 3}, {100, 15}, {200, 80}, {230, 98}, {235, 100}, {255, 100}};
    for (const auto &c : cases) {
        const std::vector<uint8_t> coherence(60, c.coherence);
        uint8_t quality = 0;
        uint32_t area = 0;
        ASSERT_EQ(bal_image_quality_qual(image.data(), 144, 60, 12, 5, 12, all.data(), coherence.data(), 144, 64,
                                         &quality, &area, 1),
                  0u);
        // The plus sign promotes the byte to int, so that the message shows a number and not a
        // character.
        EXPECT_EQ(quality, c.quality) << +c.coherence;
        // The grid scaled back to the 64 columns of the image.
        EXPECT_EQ(area, 9216u);
    }
    std::vector<uint8_t> some(60, 0);
    // Two of the 60 blocks give 2 x 9216 / 60 = 307 pixels, rounded down. The area follows the
    // number of print blocks, measured against the full 144 x 64 image.
    some[7] = some[8] = 1;
    uint8_t quality = 0;
    uint32_t area = 0;
    const std::vector<uint8_t> coherence(60, 255);
    ASSERT_EQ(bal_image_quality_qual(image.data(), 144, 60, 12, 5, 12, some.data(), coherence.data(), 144, 64, &quality,
                                     &area, 1),
              0u);
    EXPECT_EQ(area, 2u * 144 * 64 / 60);
    const std::vector<uint8_t> none(60, 0);
    // Without a print block the coherence can be null, and the quality drops to 0, below the 1
    // that a print gets at least.
    ASSERT_EQ(bal_image_quality_qual(image.data(), 144, 60, 12, 5, 12, none.data(), nullptr, 144, 64, &quality, &area,
                                     1),
              0u);
    EXPECT_EQ(quality, 0);
    EXPECT_EQ(area, 0u);
}

TEST(ImageQuality, MeasuresTheCoherenceItIsNotGiven)
{
    const Grey image = synthetic_print(144, 60);
    const std::vector<uint8_t> all(60, 1);
    std::vector<uint8_t> coherence(60);
    // The last argument asks for the image to be smoothed first. The call repeats what the rating
    // does by itself at scale 1, so both ways must give the same quality.
    bal_ridge_orientation_coherence_scale(image.data(), 144, 60, coherence.data(), all.data(), 12, 5, 12, 1);
    uint8_t given = 0, measured = 0;
    uint32_t area = 0;
    bal_image_quality_qual(image.data(), 144, 60, 12, 5, 12, all.data(), coherence.data(), 144, 64, &given, &area, 1);
    // A null coherence makes the function measure it from the image.
    bal_image_quality_qual(image.data(), 144, 60, 12, 5, 12, all.data(), nullptr, 144, 64, &measured, &area, 1);
    EXPECT_EQ(given, measured);
    // At scale 2 the coherence is measured without smoothing the image first.
    bal_ridge_orientation_coherence_scale(image.data(), 144, 60, coherence.data(), all.data(), 12, 5, 12, 0);
    bal_image_quality_qual(image.data(), 144, 60, 12, 5, 12, all.data(), coherence.data(), 144, 64, &given, &area, 1);
    bal_image_quality_qual(image.data(), 144, 60, 12, 5, 12, all.data(), nullptr, 144, 64, &measured, &area, 2);
    EXPECT_EQ(given, measured);
}

TEST(ImageQuality, ConditionCountsTheBrightPixelsOfInnerBlocks)
{
    // Dark left half, bright right half, on a 4 x 4 grid of 12-pixel blocks.
    const Grey image = make_image<uint8_t>(48, 48, [](int, int k) { return k < 24 ? 0 : 255; });
    std::vector<uint8_t> mask(16, 1);
    uint8_t condition = 0;
    // Inner blocks are print blocks with print on their four sides. On a full 4 x 4 grid these are
    // the middle four: the two in column 1 are dark and the two in column 2 bright, so 50 percent
    // is bright.
    ASSERT_EQ(bal_image_quality_cond(image.data(), 48, 48, 4, 4, 12, mask.data(), &condition), 0u);
    EXPECT_EQ(condition, 50);
    // A hole at block (1, 1) leaves only block (2, 2), which is bright.
    mask[5] = 0;
    ASSERT_EQ(bal_image_quality_cond(image.data(), 48, 48, 4, 4, 12, mask.data(), &condition), 0u);
    EXPECT_EQ(condition, 100);
    // Index 10 is block (2, 2). With no inner block left there is nothing to divide by, and the
    // result is 0.
    mask[10] = 0;
    ASSERT_EQ(bal_image_quality_cond(image.data(), 48, 48, 4, 4, 12, mask.data(), &condition), 0u);
    EXPECT_EQ(condition, 0);
    // Two block rows have no interior.
    const std::vector<uint8_t> two_rows(8, 1);
    // Set to 9 so that the zero below must have been written by the call.
    condition = 9;
    ASSERT_EQ(bal_image_quality_cond(image.data(), 24, 48, 2, 4, 12, two_rows.data(), &condition), 0u);
    EXPECT_EQ(condition, 0);
    condition = 9;
    const FailingAllocation failing;
    // Failing for lack of memory also clears the output, so a caller that ignores the code reads
    // 0.
    EXPECT_EQ(bal_image_quality_cond(image.data(), 48, 48, 4, 4, 12, mask.data(), &condition), QZ_RC_OUT_OF_MEMORY);
    EXPECT_EQ(condition, 0);
}

TEST(ImageQuality, SurvivesOutOfMemory)
{
    const Grey print = synthetic_print(144, 64);
    const Rating expected = rate(print);
    // Fails a later allocation in each round and stops at the first round that needs fewer than
    // that.
    for (size_t allocation = 0;; ++allocation) {
        Rating rating;
        bool happened;
        {
            const FailingAllocation failing(allocation);
            rating = rate(print);
            happened = failing.happened();
        }
        if (!happened) {
            // A round in which nothing failed must give the undisturbed rating, which shows that
            // the earlier failures left no lasting state.
            EXPECT_EQ(rating.quality, expected.quality);
            break;
        }
        // Success is allowed after a failed allocation, and its quality is not compared, because a
        // step that went on without its memory may change the number.
        EXPECT_TRUE(rating.rc == 0 || rating.rc == QZ_RC_OUT_OF_MEMORY) << allocation;
        if (rating.rc) {
            EXPECT_EQ(rating.quality, 0);
        }
    }
}

// An image object of the given resolution; the tests own it.
struct Object {
    // One reference, given back by the destructor.
    qz_image *image;
    Object(const Grey &grey, uint16_t vres, uint16_t hres)
        : image(qz_image_create(uint16_t(grey.rows), uint16_t(grey.cols), vres, hres, grey.data(), 0))
    {
    }
    // Takes over a reference that the caller already holds and does not add one, so pass the
    // result of a retain or of a call that creates an image.
    explicit Object(qz_image *image) : image(image) {}
    ~Object() { qz_image_delete(image); }
    // A copy would delete the same image a second time.
    Object(const Object &) = delete;
};

TEST(QualityEstimator, RatesAtTheWorkingResolution)
{
    const Grey print = synthetic_print(288, 128);
    // The resolution at which each estimator should work. qz_quality keeps 508 and halves 1016 to
    // 508, while 250, 400 and 1000 go to 500. In the cases of qz_quality_speedmem everything goes
    // to 250.
    const struct {
        const qz_quality_estimator *estimator;
        uint16_t resolution, working;
    } cases[] = {
        {&qz_quality, 500, 500}, {&qz_quality, 508, 508},  {&qz_quality, 1000, 500}, {&qz_quality, 250, 500},
        {&qz_quality, 400, 500}, {&qz_quality, 1016, 508}, {&qz_quality_speedmem, 250, 250},
        {&qz_quality_speedmem, 500, 250}, {&qz_quality_speedmem, 125, 250}, {&qz_quality_speedmem, 300, 250},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.resolution << " dpi");
        const Object object(print, c.resolution, c.resolution);
        qz_quality_value *value = nullptr;
        ASSERT_EQ(c.estimator->compute(nullptr, object.image, &value), QZ_RC_OK);
        ASSERT_NE(value, nullptr);
        // The image keeps the rating it was given, and the caller gets the same object.
        EXPECT_EQ(qz_image_get_quality_values(object.image), value);
        // One reference for the caller, one held by the image.
        const Object rated(c.working == c.resolution ? qz_image_retain(object.image)
                                                     : qz_image_scale_res(object.image, c.working, c.working));
        // Copies the pixels at the working resolution, so that rate can repeat the estimator's
        // work on them.
        const Grey pixels = make_image<uint8_t>(qz_image_get_rows(rated.image), qz_image_get_cols(rated.image),
                                                [&](int r, int k) {
                                                    return qz_image_get_pixels(rated.image)[r * qz_image_get_cols(rated.image) + k];
                                                });
        // Scale 1 belongs to qz_quality and scale 2 to the estimator that works at 250 dpi.
        const Rating expected = rate(pixels, c.estimator == &qz_quality ? 1 : 2);
        EXPECT_EQ(qz_quality_get_image_quality(value), expected.quality);
        EXPECT_EQ(qz_quality_get_condition(value), expected.condition);
        // The area is capped at the number of pixels of the rated image before it is converted.
        const uint32_t t = c.working, p = std::min<uint32_t>(pixels.rows * pixels.cols, expected.area);
        // The order of the integer divisions is part of the result. At 500 dpi the first factor is
        // 500 and at 250 dpi it is 1000. The largest image here, 576 x 256, then gives products of
        // about 74 and 147 million, well inside 32 bits.
        const uint32_t mm2 = c.estimator == &qz_quality ? (250000 / t) * p / 388 / t : p * ((62500 / t) * 4) / 388 / t;
        EXPECT_EQ(qz_quality_get_area(value), mm2);
        EXPECT_GT(mm2, 0u);
        // Gives back the caller's reference. The image's own goes with the image.
        qz_quality_delete(value);
    }
}

TEST(QualityEstimator, TheSensorFrameInSquareMillimetres)
{
    const Grey frame = straight_ridges(144, 64, 30);
    const Object object(frame, 500, 500);
    qz_quality_value *value = nullptr;
    ASSERT_EQ(qz_quality.compute(nullptr, object.image, &value), QZ_RC_OK);
    // Ridges over the whole frame make every block print: the 144 x 60 crop's 12 x 5 blocks, scaled back to
    // the 64 columns of the frame.
    EXPECT_EQ(rate(frame).area, 9216u);
    // 9216 x 500 / 388 = 11876, and 11876 / 500 = 23, with both divisions rounding down.
    EXPECT_EQ(qz_quality_get_area(value), 23);
    qz_quality_delete(value);
}

TEST(QualityEstimator, RefusesUnsupportedResolutions)
{
    const Grey print = synthetic_print(144, 64);
    // Both resolutions must be equal and not zero. 500 with 508 is refused although either of them
    // works when it is used for both sides.
    const struct {
        uint16_t vres, hres;
    } cases[] = {{0, 0}, {0, 500}, {500, 508}, {250, 500}};
    for (const auto &c : cases) {
        const Object object(print, c.vres, c.hres);
        for (const auto *estimator : {&qz_quality, &qz_quality_speedmem}) {
            // Not null and not a real object, so the test sees that a refusal sets the pointer to
            // null. It must not be dereferenced or deleted.
            qz_quality_value *value = reinterpret_cast<qz_quality_value *>(1);
            EXPECT_EQ(estimator->compute(nullptr, object.image, &value), QZ_RC_NOT_SUPPORTED);
            EXPECT_EQ(value, nullptr);
            EXPECT_EQ(qz_image_get_quality_values(object.image), nullptr);
        }
    }
    qz_quality_value *value = nullptr;
    EXPECT_EQ(qz_quality.compute(nullptr, nullptr, &value), QZ_RC_INVALID_ARGUMENT);
}

// Some steps carry on unsmoothed without memory; the others fail the rating, which then leaves nothing.
TEST(QualityEstimator, ComputeSurvivesOutOfMemory)
{
    const Grey print = synthetic_print(144, 64);
    // At 400 dpi the image is first resampled to 500, which adds that step's allocations to the
    // ones that are made to fail.
    for (uint16_t resolution : {500, 400}) {
        const Object object(print, resolution, resolution);
        for (size_t allocation = 0;; ++allocation) {
            qz_quality_value *value = nullptr;
            qz_rc rc;
            bool happened;
            {
                const FailingAllocation failing(allocation);
                rc = qz_quality.compute(nullptr, object.image, &value);
                happened = failing.happened();
            }
            // The return code decides what must hold, whether or not an allocation failed: success
            // comes with a rating attached to the image, failure with a null pointer.
            if (rc == QZ_RC_OK) {
                EXPECT_NE(value, nullptr);
                EXPECT_EQ(qz_image_get_quality_values(object.image), value);
            } else {
                EXPECT_EQ(rc, QZ_RC_OUT_OF_MEMORY) << allocation;
                EXPECT_EQ(value, nullptr);
            }
            qz_quality_delete(value);
            // Drops the image's reference as well, so each round starts with an image without a
            // rating and an old value cannot pass for a new one.
            qz_image_set_quality_values(object.image, nullptr);
            // Comes after the release, so the last round frees its rating too.
            if (!happened) {
                EXPECT_EQ(rc, QZ_RC_OK);
                break;
            }
        }
    }
}

TEST(QualityEstimator, ComparesImagesOfTheSameFinger)
{
    const Grey print = synthetic_print(144, 64);
    const Grey shifted = synthetic_print(144, 64, 40, 9.7);
    // Noise of up to 10 greys still counts as the same finger. Inverting keeps the ridge pattern
    // but swaps dark and bright, and that counts as different, as do ridges in another direction.
    const struct {
        const char *what;
        Grey other;
        uint32_t same;
    } cases[] = {
        {"itself", print, 1},
        {"a little noise", noised(print, 10), 1},
        {"inverted", make_image<uint8_t>(144, 64, [&](int r, int k) { return 255 - print(r, k); }), 0},
        {"other ridges", straight_ridges(144, 64, 100), 0},
    };
    for (const auto &c : cases) {
        for (uint16_t resolution : {500, 250}) {
            const Object a(print, resolution, resolution), b(c.other, resolution, resolution);
            for (const auto *estimator : {&qz_quality, &qz_quality_speedmem}) {
                // Starts at 9, which is neither of the two answers.
                uint32_t same = 9;
                EXPECT_EQ(estimator->compare(nullptr, a.image, b.image, &same), QZ_RC_OK);
                EXPECT_EQ(same, c.same) << c.what << " at " << resolution;
            }
        }
    }
    EXPECT_EQ(bal_image_difference(print.data(), print.data(), 144, 64), 0);
    EXPECT_EQ(bal_image_difference_scale(print.data(), print.data(), 144, 64, 2), 0);
    // A single pixel has no neighbours to compare and still gives 0, not the -1 of a refusal.
    EXPECT_EQ(bal_image_difference(print.data(), print.data(), 1, 1), 0);

    // The images must have the same size. The refusal also clears the answer, so it does not stay
    // at 9.
    const Object a(print, 500, 500), small(Grey(100, 64, 200), 500, 500);
    uint32_t same = 9;
    EXPECT_EQ(qz_quality.compare(nullptr, a.image, small.image, &same), QZ_RC_INVALID_ARGUMENT);
    EXPECT_EQ(same, 0u);
    same = 9;
    {
        const FailingAllocation failing;
        // Out of memory, comparing an image with itself reports success with the answer "not the
        // same".
        EXPECT_EQ(qz_quality.compare(nullptr, a.image, a.image, &same), QZ_RC_OK);
    }
    EXPECT_EQ(same, 0u);
}

TEST(QualityMap, FromBlockReliability)
{
    // Reliability 255 on a 6 x 5 grid of 12-pixel blocks, but for a background block at (3, 2).
    std::vector<uint8_t> reliability(30, 255), mask(30, 1);
    // Index 17, which covers rows 36 to 47 and columns 24 to 35 of the map.
    mask[3 * 5 + 2] = 0;
    Grey map(72, 60, kUnwritten);
    ASSERT_EQ(bal_quality_from_reliability(reliability.data(), mask.data(), 6, 5, 12, map.data(), 72, 60), 0u);
    // Zero is kept for the background: inside print blocks the map stays within 1 to 99, so the
    // two can be told apart by value.
    for (int r = 0; r < 72; ++r) {
        for (int k = 0; k < 60; ++k) {
            if (r / 12 == 3 && k / 12 == 2)
                ASSERT_EQ(map(r, k), 0);
            else
                ASSERT_TRUE(map(r, k) >= 1 && map(r, k) <= 99) << r << ", " << k;
        }
    }
    // Inside the grid the median leaves 255, which maps to 99; the frame of 0 ramps the border down.
    EXPECT_EQ(map(18, 18), 99);
    // The corner block borders on the zero frame along two sides, which pulls its outer pixel
    // down.
    EXPECT_LT(map(0, 0), 99);
    const FailingAllocation failing;
    EXPECT_EQ(bal_quality_from_reliability(reliability.data(), mask.data(), 6, 5, 12, map.data(), 72, 60),
              QZ_RC_OUT_OF_MEMORY);
}

// The grid over the image; each cell samples the quality image at its centre when that lies inside it.
std::vector<uint8_t> model_field(const Grey &quality, int image_rows, int image_cols, int row_offset, int col_offset,
                                 int height, int width)
{
    // One more than the whole cells that fit: 100 / 12 + 1 = 9 rows and 60 / 12 + 1 = 6 columns.
    // An exact multiple therefore still gets an extra row or column.
    const int rows = image_rows / height + 1, cols = image_cols / width + 1;
    std::vector<uint8_t> cells(size_t(rows * cols), 0);
    // The offsets place the quality image inside the larger one. With 12-pixel cells and offsets
    // 10 and 12, cell (1, 1) has its centre at (18, 18) and reads the quality at (8, 6). Cell (0,
    // 0) would read (-4, -6), which is outside and stays 0.
    for (int r = 0; r < rows; ++r)
        for (int k = 0; k < cols; ++k)
            cells[size_t(r * cols + k)] =
                quality.at_or(r * height + height / 2 - row_offset, k * width + width / 2 - col_offset, 0);
    return cells;
}

// Frees the cells with free, so they must come from malloc. The empty start, with null cells and
// no rows, leaves the allocation to the first call.
struct Zonal {
    qz_zonal_quality_block block = {};
    ~Zonal() { free(block.cells); }
    std::vector<uint8_t> cells() const { return {block.cells, block.cells + block.rows * block.cols}; }
};

TEST(ZonalQuality, SamplesTheCellCentres)
{
    // Values run from 1 to 99, so a 0 in the grid can come from a centre outside the quality image
    // and not from a sample.
    const Grey quality = make_image<uint8_t>(100, 60, [](int r, int k) { return 1 + (r * 7 + k) % 99; });
    // Covers images that fit exactly, offsets on one or both sides, cells of a single pixel, cells
    // with unequal sides, and an image much larger than its quality part.
    const struct {
        int image_rows, image_cols, row_offset, col_offset, height, width;
    } cases[] = {
        {100, 60, 0, 0, 12, 12}, {120, 84, 10, 12, 12, 12}, {130, 70, 3, 5, 8, 10}, {100, 60, 2, 2, 3, 3},
        {100, 60, 0, 0, 1, 1},   {104, 64, 2, 4, 3, 5},     {100, 60, 0, 0, 7, 9},  {200, 200, 50, 70, 12, 12},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.height << " x " << c.width << " cells, offsets " << c.row_offset << ", "
                                        << c.col_offset);
        Zonal zonal;
        ASSERT_EQ(bal_quality_image_to_field(quality.data(), c.image_rows, c.image_cols, 100, 60,
                                             uint16_t(c.row_offset), uint16_t(c.col_offset), uint8_t(c.height),
                                             uint8_t(c.width), &zonal.block),
                  0u);
        EXPECT_EQ(zonal.block.rows, c.image_rows / c.height + 1);
        EXPECT_EQ(zonal.block.cols, c.image_cols / c.width + 1);
        EXPECT_EQ(zonal.block.cell_height, c.height);
        EXPECT_EQ(zonal.block.cell_width, c.width);
        EXPECT_EQ(zonal.cells(),
                  model_field(quality, c.image_rows, c.image_cols, c.row_offset, c.col_offset, c.height, c.width));
    }
    Zonal zero;
    ASSERT_EQ(bal_quality_image_to_field(quality.data(), 100, 60, 100, 60, 0, 0, 12, 12, &zero.block), 0u);
    // A model-free check: the centre of the first cell is pixel (6, 6), with the value 1 + 48 =
    // 49.
    EXPECT_EQ(zero.block.cells[0], quality(6, 6));
}

TEST(ZonalQuality, ReusesOnlyALargeEnoughArray)
{
    const Grey quality(100, 60, 50);
    Zonal zonal;
    // Room for a 2 x 2 grid. It comes from malloc, because the call below has to replace it with
    // one for 9 x 6 = 54 cells.
    zonal.block.cells = static_cast<uint8_t *>(malloc(4));
    zonal.block.rows = zonal.block.cols = 2;
    ASSERT_EQ(bal_quality_image_to_field(quality.data(), 100, 60, 100, 60, 0, 0, 12, 12, &zonal.block), 0u);
    EXPECT_EQ(zonal.block.rows * zonal.block.cols, 9 * 6);
    uint8_t *const large = zonal.block.cells;
    // A 50 x 30 image needs 5 x 3 = 15 cells, which fit the array from before, so the pointer must
    // stay the same.
    ASSERT_EQ(bal_quality_image_to_field(quality.data(), 50, 30, 50, 30, 0, 0, 12, 12, &zonal.block), 0u);
    EXPECT_EQ(zonal.block.cells, large);
    EXPECT_EQ(zonal.cells(), model_field(Grey(50, 30, 50), 50, 30, 0, 0, 12, 12));

    // A shallow copy whose pointer serves for a comparison. The cells still belong to zonal.
    const qz_zonal_quality_block before = zonal.block;
    // A cell side of zero would be a division by zero in the grid size, so either one is refused.
    for (const auto &bad : {std::pair<int, int>{0, 12}, {12, 0}}) {
        EXPECT_EQ(bal_quality_image_to_field(quality.data(), 100, 60, 100, 60, 0, 0, uint8_t(bad.first),
                                             uint8_t(bad.second), &zonal.block),
                  QZI_RC_INVALID_ARGUMENT);
    }
    // 3060 rows of 12-pixel cells would need 256 grid rows.
    EXPECT_EQ(bal_quality_image_to_field(quality.data(), 3060, 60, 100, 60, 0, 0, 12, 12, &zonal.block),
              QZI_RC_INVALID_ARGUMENT);
    // 3059 / 12 + 1 = 255 is the largest number of rows that is accepted. Its 255 x 6 = 1530 cells
    // outgrow the old array, so a new one is expected.
    EXPECT_EQ(bal_quality_image_to_field(quality.data(), 3059, 60, 100, 60, 0, 0, 12, 12, &zonal.block), 0u);
    EXPECT_EQ(zonal.block.rows, 255);
    EXPECT_EQ(before.cells == zonal.block.cells, false);
    // Holds no array yet, so this call has to allocate and meets the failure.
    Zonal fresh;
    const FailingAllocation failing;
    EXPECT_EQ(bal_quality_image_to_field(quality.data(), 100, 60, 100, 60, 0, 0, 12, 12, &fresh.block),
              QZ_RC_OUT_OF_MEMORY);
}

// Images 84 pixels wide are 7 cells of 12, and the grid has an eighth column that the record leaves out.
TEST(ZonalQuality, FitsTheRecordWriterAtWidth84)
{
    // Numbers the 12 x 7 cells from 1 to 84 in row order, so a shifted or swapped cell shows up
    // after the round trip.
    const Grey quality = make_image<uint8_t>(144, 84, [](int r, int k) { return 1 + (r / 12) * 7 + k / 12; });
    Zonal zonal;
    ASSERT_EQ(bal_quality_image_to_field(quality.data(), 144, 84, 144, 84, 0, 0, 12, 12, &zonal.block), 0u);
    // The extra column has its centre at 7 * 12 + 6 = 90, outside the 84 columns, and the extra
    // thirteenth row likewise lies below the image.
    ASSERT_EQ(zonal.block.cols, 8);
    ASSERT_EQ(zonal.block.rows, 13);
    minutiastruct print = {};
    print.rows = 144;
    print.cols = 84;
    print.resolution = QZ_MINUTIAE_RESOLUTION;
    uint8_t *record = nullptr;
    ASSERT_EQ(qz_minutiastruct_to_iso19794_2(&print, &record), 0u);
    // Takes the address of the record pointer, so the pointer may change here. Later calls and the
    // free must use the updated one.
    ASSERT_EQ(qz_iso19794_2_extend_zonal_quality(&record, &zonal.block, 8), 0u);
    Zonal read;
    ASSERT_EQ(qz_iso19794_2_to_quality_field(record, &read.block), 0u);
    // The field that was read owns its cells, so the record can go before they are checked.
    free(record);
    ASSERT_EQ(read.block.rows, 12);
    ASSERT_EQ(read.block.cols, 7);
    for (int r = 0; r < 12; ++r)
        for (int k = 0; k < 7; ++k)
            EXPECT_EQ(read.block.cells[r * 7 + k], 1 + r * 7 + k) << r << ", " << k;
}

TEST(DisplayEnhancement, NormalisesThePrintAndWhitensBlankImages)
{
    // Half the size of the input each way. The fill value shows whether the output was written.
    Grey out(72, 32, kUnwritten);
    const Grey white(144, 64, 255);
    ASSERT_EQ(bal_enhance_quality(white.data(), 144, 64, 72, 32, out.data()), 0u);
    EXPECT_TRUE(same(out, Grey(72, 32, 255)));
    const Grey print = synthetic_print(144, 64);
    ASSERT_EQ(bal_enhance_quality(print.data(), 144, 64, 72, 32, out.data()), 0u);
    // Guards against a call that returns success and leaves the whole output as it was.
    EXPECT_NE(std::count(out.pixels.begin(), out.pixels.end(), kUnwritten), long(out.pixels.size()));
    // Some pixels must stay dark: output as white as that of the blank image would mean that the
    // ridges were lost.
    EXPECT_LT(*std::min_element(out.pixels.begin(), out.pixels.end()), 100);
    EXPECT_EQ(bal_enhance_quality(print.data(), 10, 64, 72, 32, out.data()), QZI_RC_INVALID_ARGUMENT);
    // The smoothing steps carry on unsmoothed without memory; the others fail the call.
    for (size_t allocation = 0;; ++allocation) {
        // Made anew in each round and gone at its end, so the next round counts its allocations
        // from zero again.
        const FailingAllocation failing(allocation);
        const qzi_rc rc = bal_enhance_quality(print.data(), 144, 64, 72, 32, out.data());
        EXPECT_TRUE(rc == 0 || rc == QZ_RC_OUT_OF_MEMORY) << allocation;
        if (!failing.happened())
            break;
    }
}

// The residual as written out, position by position.
int reference_residual(const Grey &p, int i, int j)
{
    const int rows = p.rows, c = p.cols;
    // Second difference down column j2. The residual is the second difference of this along the
    // row, which weights the 3 x 3 neighbourhood by 1, -2, 1 both ways.
    const auto v = [&](int j2) { return p(i - 1, j2) - 2 * p(i, j2) + p(i + 1, j2); };
    const bool top = i == 0, bottom = i == rows - 1, left = j == 0, right = j == c - 1;
    // A corner uses its two neighbours along the edges. The weights on either side add up to 2, so
    // the largest value is 2 * 255 / 4 = 127.
    if ((top || bottom) && (left || right)) {
        const int di = top ? 1 : -1, dj = left ? 1 : -1;
        return (2 * p(i, j) - p(i, j + dj) - p(i + di, j)) / 4;
    }
    // On an edge the missing outer row is left out of the second difference. The positive weights
    // add up to 6, and 6 * 255 / 12 is again 127 after rounding.
    if (top || bottom) {
        const int inner = top ? 1 : rows - 2;
        const auto t = [&](int j2) { return p(inner, j2) - 2 * p(i, j2); };
        return (t(j - 1) - 2 * t(j) + t(j + 1)) / 12;
    }
    if (left)
        return (v(1) - 2 * v(0)) / 12;
    if (right)
        return (v(c - 2) - 2 * v(c - 1)) / 12;
    // Inside, the positive weights add up to 8, and 8 * 255 / 16 = 127, so the result fits a
    // signed byte. Division rounds towards zero, and the library must do the same for negative
    // sums.
    return (v(j - 1) - 2 * v(j) + v(j + 1)) / 16;
}

TEST(Noise, ResidualOfEveryPixel)
{
    // A side of 2 leaves no inner pixels, and 2 x 2 consists of corners, so the border formulas
    // are tested by themselves.
    for (const Size size : {Size{2, 2}, Size{2, 7}, Size{7, 2}, Size{3, 3}, Size{17, 33}, Size{144, 64}}) {
        SCOPED_TRACE(testing::Message() << size.rows << " x " << size.cols);
        for (unsigned seed : {1u, 2u}) {
            const Grey in = seed == 1 ? noise<uint8_t>(size.rows, size.cols) : grey_noise(size.rows, size.cols);
            Image<int8_t> residual(size.rows, size.cols, 99);
            bal_image_noise(in.data(), size.rows, size.cols, residual.data());
            Grey in_place = in;
            // Writes signed results over the buffer that is being read, so the function must keep
            // the original greys it still needs. They are read back below as signed bytes.
            bal_image_noise(in_place.data(), size.rows, size.cols, reinterpret_cast<int8_t *>(in_place.data()));
            for (int i = 0; i < size.rows; ++i) {
                for (int j = 0; j < size.cols; ++j) {
                    const int expected = reference_residual(in, i, j);
                    ASSERT_EQ(residual(i, j), expected) << i << ", " << j;
                    ASSERT_GE(expected, -127);
                    ASSERT_LE(expected, 127);
                    ASSERT_EQ(int8_t(in_place(i, j)), expected) << "in place";
                }
            }
        }
    }
    // The largest second differences: a checkerboard of 0 and 255.
    const Grey board = make_image<uint8_t>(8, 8, [](int r, int k) { return (r + k) % 2 ? 255 : 0; });
    Image<int8_t> residual(8, 8);
    bal_image_noise(board.data(), 8, 8, residual.data());
    // Pixel (3, 3) is 0 with four neighbours of 255, each weighted by -2: -2040 / 16 = -127.5, cut
    // to -127. Pixel (3, 4) is the mirror case.
    EXPECT_EQ(residual(3, 3), -127);
    EXPECT_EQ(residual(3, 4), 127);
    // With a side of 1 there is no second difference, and the output is filled with 0.
    for (const Size tiny : {Size{1, 5}, Size{5, 1}, Size{1, 1}}) {
        Image<int8_t> out(tiny.rows, tiny.cols, 99);
        bal_image_noise(Grey(tiny.rows, tiny.cols, 7).data(), tiny.rows, tiny.cols, out.data());
        EXPECT_TRUE(same(out, Image<int8_t>(tiny.rows, tiny.cols, 0)));
    }
}

TEST(Noise, RmsValueAndDenoising)
{
    const Grey flat(48, 48, 120);
    const std::vector<uint8_t> all(16, 1), none(16, 0);
    EXPECT_EQ(bal_image_noise_value_5(flat.data(), 48, 48, all.data(), 4, 4, 12), 0);
    const Grey grainy = noised(Grey(48, 48, 128), 4);
    Image<int8_t> residual(48, 48);
    bal_image_noise(grainy.data(), 48, 48, residual.data());
    // Over the blocks of one quarter.
    std::vector<uint8_t> quarter(16, 0);
    // Blocks 0, 1, 4 and 5 of the 4 x 4 grid are its top left quarter, the 24 x 24 pixels that are
    // summed below.
    quarter[0] = quarter[1] = quarter[4] = quarter[5] = 1;
    uint64_t sum = 0;
    for (int r = 0; r < 24; ++r)
        for (int k = 0; k < 24; ++k)
            sum += uint64_t(residual(r, k) * residual(r, k));
    // The sum is scaled by 1024 before the division, so a mean square below 1 is not lost: 0.5
    // becomes 512. The product can exceed 32 bits, 576 x 127 x 127 x 1024 being about 9.5 billion,
    // hence the 64-bit sum. The result is capped at 255.
    const uint32_t expected = std::min<uint32_t>(255, sqrt_(uint32_t(sum * 1024 / (24 * 24))));
    EXPECT_EQ(bal_image_noise_value_5(grainy.data(), 48, 48, quarter.data(), 4, 4, 12), expected);
    // An empty mask selects no pixels and gives 0, and so does an image of one row.
    EXPECT_EQ(bal_image_noise_value_5(grainy.data(), 48, 48, none.data(), 4, 4, 12), 0);
    EXPECT_EQ(bal_image_noise_value_5(grainy.data(), 1, 48, all.data(), 4, 4, 12), 0);
    const Grey board = make_image<uint8_t>(48, 48, [](int r, int k) { return (r + k) % 2 ? 255 : 0; });
    EXPECT_EQ(bal_image_noise_value_5(board.data(), 48, 48, all.data(), 4, 4, 12), 255);

    Grey out(48, 48, kUnwritten);
    bal_image_denoise(grainy.data(), 48, 48, out.data());
    for (int r = 0; r < 48; ++r)
        for (int k = 0; k < 48; ++k)
            ASSERT_EQ(out(r, k), std::clamp(grainy(r, k) - residual(r, k), 0, 255));
    Grey in_place = grainy;
    // Source and target may be the same buffer, and the result must not differ from the one in a
    // separate buffer.
    bal_image_denoise(in_place.data(), 48, 48, in_place.data());
    EXPECT_TRUE(same(in_place, out));
    // Denoising smooths: the residual of the result is smaller.
    EXPECT_LT(bal_image_noise_value_5(out.data(), 48, 48, all.data(), 4, 4, 12),
              bal_image_noise_value_5(grainy.data(), 48, 48, all.data(), 4, 4, 12));
    const FailingAllocation failing;
    // Without memory the input is passed through unchanged. out held the denoised image before, so
    // the comparison shows that it was really written.
    bal_image_denoise(grainy.data(), 48, 48, out.data());
    EXPECT_TRUE(same(out, grainy));
}

} // namespace

namespace
{

// Ridges from the library's own integer cosine, so that the image is the same on every platform.
Grey integer_print(int rows, int cols)
{
    return make_image<uint8_t>(rows, cols, [&](int r, int k) {
        // The product term bends the ridges a little. The mask wraps the phase into 0 to 255, a
        // full turn for the byte that cos_ takes.
        const int phase = (k * 23 + r * 17 + (r * k) / 40) & 255;
        const int dy = r - rows / 2, dx = k - cols / 2;
        // Half axes of rows / 2 down and rows / 4 across: 72 and 36 at 144 rows. The image is 32
        // columns wide on either side of its middle, so the ellipse is cut off there.
        if (dx * dx * 4 + dy * dy > rows * rows / 4)
            return 255;
        // The last term is a fixed texture from -30 to 30, made from the position alone, so it
        // needs no random generator.
        return 128 + 70 * cos_(uint8_t(phase)) / 16384 + ((r * 37 + k * 53 + r * k) % 61) - 30;
    });
}

// 32-bit FNV-1a. Passing an earlier digest as the start value carries the hash on over another
// buffer.
uint32_t fnv(const std::vector<uint8_t> &bytes, uint32_t hash = 2166136261u)
{
    for (uint8_t b : bytes)
        hash = (hash ^ b) * 16777619u;
    return hash;
}

// Pinned results: the arithmetic must give the same bytes on the phone's 32-bit ARM as here. The rating
// also runs segmentation and normalisation, so a deliberate change there moves its numbers too.
TEST(SameBytesEverywhere, OrientationQualityAndNoise)
{
    const Grey print = integer_print(144, 64);
    // One entry per block of 12 pixels. Five blocks cover 60 of the 64 columns, and the last four
    // columns are left out.
    std::vector<uint8_t> mask(60, 1), orientation(60), coherence(60), direction(60);
    ASSERT_EQ(ridge_orientations(print.data(), 144, 64, mask.data(), orientation.data(), coherence.data(), 12, 5, 12,
                                 direction.data()),
              0u);
    const Rating rating = rate(print);
    const Rating half = rate(make_image<uint8_t>(72, 32, [&](int r, int k) { return print(2 * r, 2 * k); }), 2);
    Image<int8_t> residual(144, 64);
    bal_image_noise(print.data(), 144, 64, residual.data());
    // Converting to unsigned is defined modulo 256, so -1 becomes 255 on each platform and the
    // digest can be compared.
    const std::vector<uint8_t> residual_bytes(residual.pixels.begin(), residual.pixels.end());
    EXPECT_EQ(fnv(orientation), 0xbc9d197au);
    EXPECT_EQ(fnv(coherence), 0xf92bf264u);
    EXPECT_EQ(fnv(direction), 0x355f1473u);
    EXPECT_EQ(fnv(residual_bytes), 0xa479429eu);
    EXPECT_EQ(rating.quality, 100);
    // Fits 56 print blocks out of 60: 56 x 9216 / 60 = 8601 after rounding down. The half-size
    // image gives the same count, 56 x 2304 / 60 = 2150.
    EXPECT_EQ(rating.area, 8601u);
    EXPECT_EQ(rating.condition, 33);
    EXPECT_EQ(half.quality, 100);
    EXPECT_EQ(half.area, 2150u);
    EXPECT_EQ(half.condition, 12);
}

} // namespace
