/*
 * Lays simulated touches on a calibrated sensor and checks the result code, the frames read and
 * the image that capture makes of them. A touch is a sequence of frames, and once they are used up
 * the sensor is empty again. Capture works against imageInfo.base, which is shared by the whole
 * process, so a bench is calibrated first and some tests then move the base on purpose. The last
 * test compares two small arrays and needs no sensor.
 */
#include <cmath>

#include "tests/hal/sensor_bench.h"

using namespace sim;

namespace
{

constexpr uint32_t kEnrolling = 0, kAuthenticating = 1;

// Pearson correlation of the captured image's darkness with the relief that lay on the sensor.
double likeness(const Contact &contact)
{
    double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    for (int p = 0; p < kPixels; p++) {
        // Ridges come out dark in the image but high in the contact, so the image is inverted to
        // make a good capture correlate positively.
        const double x = contact.level(p % kCols, p / kCols), y = 255 - getCurrentImage()[p];
        sx += x, sy += y, sxx += x * x, syy += y * y, sxy += x * y;
    }
    return (kPixels * sxy - sx * sy) / std::sqrt((kPixels * sxx - sx * sx) * (kPixels * syy - sy * sy));
}

// Makes the next noise-free empty frame lie exactly level above the base.
void lower_base_by(const Sensor &sensor, int level)
{
    // Rounds before it subtracts, as a noise-free frame holds whole levels: an empty level of
    // 8000.4 and a level of 300 give a base of 7700.
    for (int p = 0; p < kPixels; p++)
        imageInfo.base[p] = uint16_t(std::lround(sensor.empty_level(p)) - level);
}

Chip noiseless_chip()
{
    Chip chip;
    chip.noise = [](const Analog &) { return 0; };
    return chip;
}

} // namespace

TEST(Capture, ShowsTheRealPrintThatLayOnTheSensor)
{
    SKIP_WITHOUT_SHARED_FINGERS();
    SensorBench bench;
    bench.calibrate();
    double degrees = 0;
    for (const char *name :
         {"a001_03p.pgm", "a001_04p.pgm", "a001_05p.pgm", "a001_06p.pgm", "a001_07p.pgm"}) {
        const Print print = Print::load(shared_finger_path(name)).value();
        Contact contact{&print};
        // The angle adds up over the prints, 25 degrees for the first and 125 for the fifth, so
        // the ridges cross the rows in many directions.
        contact.degrees = degrees += 25;
        // The clean touch lasts the two frames of a plain capture. The noisy one lasts 11, as many
        // as the longest merge reads.
        for (const Touch &touch : {hold(contact, 2), with_ac_noise(hold(contact, 11))}) {
            bench.sensor.place(touch);
            // Enrolment reports a merged capture as plain OK, so both touches expect the same
            // result.
            EXPECT_EQ(getProcessedImage(kEnrolling, false), CAPTURE_OK) << name;
            // Levelling the rows costs some contrast where the ridges run along them.
            EXPECT_GT(likeness(contact), 0.75) << name << (touch[0].ac_noise ? " under mains noise" : "");
            EXPECT_GE(getImageArea(), 22) << name;
        }
    }
    const Print blank = Print::load(shared_finger_path("a999_01p.pgm")).value();
    // A print without ridges must not pass as a finger, even though something lies on the sensor.
    bench.sensor.place(hold({&blank}, 2));
    EXPECT_EQ(getProcessedImage(kEnrolling, false), CAPTURE_NO_FINGER);
}

TEST(Capture, ResultAndFramesTakenForEachKindOfTouch)
{
    // Two noisy frames fill the first pair, so what follows them in a case decides how the merge
    // goes.
    const Touch noisy = with_ac_noise(whole_finger(2));
    Contact pressed{&some_finger()};
    pressed.pressure = 2;
    const struct {
        const char *what;
        uint32_t purpose;
        Touch touch;
        // A plain capture reads 2 frames, and each recapture reads 2 more: a contact that stays
        // small gets 8 recaptures, 2 + 8 * 2 = 18. If it leaves after 4 frames, the fifth is
        // already empty and ends the capture. A merge adds single frames, up to 9, hence 2 + 9 =
        // 11.
        int result, frames;
    } cases[] = {
        {"whole", kAuthenticating, whole_finger(9), CAPTURE_OK, 2},
        {"gone at once", kAuthenticating, {}, CAPTURE_NO_FINGER, 1},
        {"gone after a frame", kAuthenticating, whole_finger(1), CAPTURE_NO_FINGER, 2},
        {"first read fails", kEnrolling, unreadable(whole_finger(1)), CAPTURE_FAILED, 1},
        {"second read fails", kEnrolling, whole_finger(1) + unreadable(whole_finger(1)), CAPTURE_FAILED, 2},
        {"enrolment never recaptures", kEnrolling, finger_of_area(11, 30), CAPTURE_AREA_TOO_SMALL, 2},
        // The rating measures the area by blocks: this contact is the smallest it rates 12 or more.
        {"least for enrolment", kEnrolling, finger_of_area(13, 30), CAPTURE_OK, 2},
        {"least for authentication", kAuthenticating, finger_of_area(13, 30), CAPTURE_OK, 2},
        {"stays small", kAuthenticating, finger_of_area(11, 30), CAPTURE_AREA_TOO_SMALL, 18},
        {"grows enough", kAuthenticating, finger_of_area(11, 4) + finger_of_area(20, 30), CAPTURE_OK, 6},
        {"grows a little", kAuthenticating, finger_of_area(11, 2) + finger_of_area(19, 30), CAPTURE_OK, 18},
        {"leaves during a recapture", kAuthenticating, finger_of_area(11, 4), CAPTURE_NO_FINGER, 5},
        {"pressing is no mains noise", kAuthenticating, whole_finger(1) + hold(pressed, 9), CAPTURE_OK, 2},
        {"one clean frame ends a merge", kAuthenticating, noisy + whole_finger(9), CAPTURE_AC_MERGED, 3},
        {"enrolment is not told of it", kEnrolling, noisy + whole_finger(9), CAPTURE_OK, 3},
        {"rows never clean", kAuthenticating, noisy + finger_of_area(1, 30), CAPTURE_AC_MERGED, 11},
        {"merge frame fails", kEnrolling, noisy + unreadable(whole_finger(1)), CAPTURE_AC_FRAME_FAILED, 3},
    };
    SensorBench bench;
    bench.calibrate();
    for (const auto &c : cases) {
        // Placing a touch must drop the rest of the one before: the first case leaves 7 of its 9
        // frames unread, yet the next one must find no finger.
        bench.sensor.place(c.touch);
        EXPECT_EQ(getProcessedImage(c.purpose, false), c.result) << c.what;
        // The count starts afresh at each call, so it has to be taken once in every case.
        EXPECT_EQ(bench.frames_read(), c.frames) << c.what;
    }
}

TEST(Capture, RetryProcessesTheSecondFrameWithoutReadingOrMerging)
{
    SensorBench bench;
    bench.calibrate();
    const Contact first{&some_finger()};
    Contact second = first;
    // Turned by a right angle, the second contact looks unlike the first, so the likeness tells
    // which frame the image came from.
    second.degrees = 90;
    bench.sensor.place(hold(first, 1) + hold(second, 1));
    ASSERT_EQ(getProcessedImage(kAuthenticating, false), CAPTURE_OK);
    EXPECT_GT(likeness(first), 0.9);
    ASSERT_EQ(getProcessedImage(kAuthenticating, true), CAPTURE_OK);
    EXPECT_GT(likeness(second), 0.9);
    // Still the two frames of the first call: the retry worked on the second one, which had been
    // kept.
    EXPECT_EQ(bench.frames_read(), 2);

    // The first call merges the two noisy frames with the clean one, 3 in all. The retry then
    // reports plain OK, since it does not merge.
    bench.sensor.place(with_ac_noise(whole_finger(2)) + whole_finger(1));
    ASSERT_EQ(getProcessedImage(kAuthenticating, false), CAPTURE_AC_MERGED);
    EXPECT_EQ(getProcessedImage(kAuthenticating, true), CAPTURE_OK);
    EXPECT_EQ(bench.frames_read(), 3);
}

TEST(Capture, FingerThresholdsAreExactAndAFlatFrameIsNoFinger)
{
    SensorBench bench(noiseless_chip());
    bench.calibrate();
    // A finger counts as released up to 300 levels above the base and no longer at 301.
    for (const auto &[level, released] : {std::pair{300, 1}, {301, 0}}) {
        lower_base_by(bench.sensor, level);
        EXPECT_EQ(isFingerReleased(), released);
    }
    // Discards the frames that isFingerReleased() read, which would otherwise be counted in the
    // first round below.
    bench.frames_read();
    // At 250 both frames pass the finger-on test, but they hold no ridges.
    for (const auto &[level, frames] : {std::pair{249, 1}, {250, 2}}) {
        lower_base_by(bench.sensor, level);
        EXPECT_EQ(getProcessedImage(kEnrolling, false), CAPTURE_NO_FINGER);
        // One frame means that the first already failed the finger-on test at 249; at 250 a second
        // one is read.
        EXPECT_EQ(bench.frames_read(), frames);
    }
}

TEST(Capture, RowVarianceOfFullScaleStripesDoesNotWrap)
{
    Chip chip = noiseless_chip();
    // Makes the steps large enough for the highest DAC to push the empty level below 0.
    chip.levels_per_dac_step = 300;
    SensorBench bench(chip);
    bench.calibrate();
    // With the empty level far below 0 and a hard press, valleys clip at 0 and ridges at 16383.
    const uint8_t highest_dac[] = {0x06, 0xFF};
    SPI_Write_fingerprint_REG_Vector(highest_dac, 2);
    // With a base of 0 the full range of the frame, 0 to 16383, reaches the variance unreduced.
    std::fill_n(imageInfo.base, kPixels, 0);
    std::vector<uint8_t> stripes(256 * 256);
    // Rows of 0 and 255 take turns, which gives equal numbers of valleys and ridges.
    for (size_t p = 0; p < stripes.size(); p++)
        stripes[p] = p / 256 % 2 ? 255 : 0;
    const Print print(256, 256, stripes);
    Contact contact{&print};
    contact.pressure = 40;
    bench.sensor.place(hold(contact, 2));

    getProcessedImage(kEnrolling, false);
    // The mean of 0 and 16383 is cut to 8191, so the deviations are 8191 and 8192. Their squares
    // average 67100672, and a sum of only 33 of those no longer fits a signed 32-bit integer.
    EXPECT_EQ(bench.log.count("ADCStdevDouble = 67100672.0"), 1) << "the mean of 8191 and 8192 squared";
}

TEST(Capture, BaseSurvivesFailedCapturesAndFollowsDriftSlowly)
{
    SensorBench bench(noiseless_chip());
    bench.calibrate();
    lower_base_by(bench.sensor, 160);
    const int before = imageInfo.base[7];

    // Lets two frames through and fails the next two: the average of four breaks off at its third
    // frame, and the first FineTuneBase() at its first.
    bench.sensor.fail("frame", 2, 2);
    EXPECT_EQ(getAveragedBase(4), -1);
    EXPECT_EQ(FineTuneBase(), -2);
    EXPECT_EQ(imageInfo.base[7], before);
    EXPECT_EQ(FineTuneBase(), 0);
    // One call moves the base by a sixteenth of the distance: 160 / 16 = 10.
    EXPECT_EQ(imageInfo.base[7], before + 10);
}

TEST(Capture, StabilityComparesBlockByBlock)
{
    const uint16_t a[] = {10, 10, 10, 10, 10, 10, 10, 10};
    // The differences are 0 0, 3 4, 100 10 and 0 0 in blocks of two. Taken without their sign they
    // average 0, 3, 55 and 0, and the mean of those is 14.
    const uint16_t b[] = {10, 10, 7, 14, 110, 0, 10, 10};
    int max, min, mean;
    EXPECT_EQ(ImageStability(a, b, 4, 2, 2, 1, &max, &min, &mean, 56), 0);
    EXPECT_EQ(std::tuple(max, min, mean), std::tuple(55, 0, 14));
    // The largest block difference has to stay below the limit: 55 passes under 56 but not under
    // 55.
    EXPECT_EQ(ImageStability(a, b, 4, 2, 2, 1, &max, &min, &mean, 55), -1);
    ImageStability(a, b, 4, 2, 5, 1, &max, &min, &mean, 55);
    EXPECT_EQ(mean, 0) << "no block fits";
}
