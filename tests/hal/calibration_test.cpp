/*
 * Runs the calibration against a simulated chip and judges it by the DAC, bias and vcom setting it
 * leaves there, the base in imageInfo, the log and the frames it took. Tests that need a special
 * chip set its optimum, noise or vcom status before they build the bench on it. They then
 * calibrate through the bench, or call TarqFingerprintInitialize() where its result or its
 * requests matter. The last test needs no chip and feeds a frame straight to the statistics.
 */
#include <cmath>

#include "tests/hal/sensor_bench.h"

using testing::HasSubstr;

namespace
{

// The base must belong to the settings that calibration left in the chip.
void expect_base_matches(const sim::Sensor &sensor, double noise)
{
    double sum = 0, squares = 0;
    for (int p = 0; p < kPixels; p++) {
        const double error = imageInfo.base[p] - sensor.empty_level(p);
        sum += error;
        squares += error * error;
    }
    // The mean error shows a base taken at another DAC or vcom setting, which would shift all
    // pixels alike.
    EXPECT_NEAR(sum / kPixels, 0, 2);
    // Averaging four frames of independent noise halves its deviation: noise of 30 must leave 15,
    // give or take 3.
    EXPECT_NEAR(std::sqrt(squares / kPixels), noise / 2, noise / 10) << "the mean of four frames";
}

} // namespace

TEST(Calibration, FindsTheOptimalDacOverItsWholeRange)
{
    // Both ends of the range, and fractions on either side of a half: 0x8C + 0.3 must give 0x8C,
    // but 0x9F + 0.7 must give 0xA0.
    for (const double optimum : {0x81 + 0.0, 0x8C + 0.3, 0x9F + 0.7, 0xA0 + 0.0, 0xB3 + 0.4, 0xBF + 0.0}) {
        sim::Chip chip;
        chip.optimal_dac = optimum;
        SensorBench bench(chip);
        bench.calibrate();
        EXPECT_EQ(bench.sensor.analog().dac, std::lround(optimum));
        expect_base_matches(bench.sensor, chip.noise(bench.sensor.analog()));
    }
}

TEST(Calibration, SettlesTheChipAndThenBisects)
{
    sim::Chip chip;
    // An optimum above the range sends each step of the search upwards, by 16, 8, 4, 2 and 1 from
    // A0 to BF, so the whole sequence is known in advance.
    chip.optimal_dac = 0xC8;
    SensorBench bench(chip);
    ASSERT_EQ(TarqFingerprintInitialize(), 0);
    std::string expected =
        "read 3D, set 3D=15, set 28=40, set 28=78, read 28, read 28, read 28, read 28, read 27";
    for (const char *dac : {"A0", "B0", "B8", "BC", "BE", "BF"})
        expected += std::string(", set 06=") + dac + ", prologue, command 1, frame";
    const std::string trace = bench.trace();
    EXPECT_THAT(trace, testing::StartsWith("open, clock 10000000, reset, size"));
    EXPECT_THAT(trace, HasSubstr(expected + ", set 06=BF, prologue"));
}

TEST(Calibration, NeverPicksADacItDidNotMeasure)
{
    // Every measured level is further from the target than the 0 of an empty table entry.
    sim::Chip chip;
    // This is 0x103, more than the one-byte register holds, so the best that the search can do is
    // its own upper end.
    chip.optimal_dac = 0xBF + 68;
    SensorBench bench(chip);
    bench.calibrate();
    EXPECT_EQ(bench.sensor.analog().dac, 0xBF);
}

TEST(Calibration, OfTwoLevelsEquallyFarFromTheTargetTheLowerDacWins)
{
    // Levels this far out are all left out of the mean, which is then the plain sum over the pixels:
    // 0xBE and 0xBF, the last two of the search, measure exactly 6500 above and below the target.
    constexpr int kDistance = 6500, kLower = 0xBE;
    // The empty pixels carry a fixed pattern around their common level. Its mean is taken from a
    // default chip, so that it can be cancelled in the optimum below.
    int pattern_mean;
    {
        SensorBench plain;
        const sim::Analog analog = plain.sensor.analog();
        // The level falls as the DAC rises, and is 8000 when the DAC is at its optimum.
        const double level = 8000 + (sim::Chip().optimal_dac - analog.dac) * sim::Chip().levels_per_dac_step;
        long sum = 0;
        for (int p = 0; p < kPixels; p++)
            sum += std::lround(plain.sensor.empty_level(p) - level);
        pattern_mean = int(std::floor(double(sum) / kPixels));
    }
    for (const uint8_t vcom_status : {0x01, 0xFF}) {
        sim::Chip chip;
        chip.vcom_status = vcom_status;
        chip.levels_per_dac_step = 2 * kDistance;
        // At 0xBE the common level is 8000 + 6500 - pattern_mean, and the pattern brings the mean
        // to 14500. One DAC step of 13000 lower, 0xBF gives 1500, just as far from 8000.
        chip.optimal_dac = kLower + double(kDistance - pattern_mean) / chip.levels_per_dac_step;
        // Noise would upset the exact tie. Without it the first setting is also quiet enough, so a
        // second vcom search never runs and each level is logged once.
        chip.noise = [](const sim::Analog &) { return 0; };
        SensorBench bench(chip);
        ASSERT_EQ(TarqFingerprintInitialize(), 0);
        EXPECT_EQ(bench.log.count("DAC = 0xbe, Max = "), 1);
        EXPECT_EQ(bench.log.count("Mean = " + std::to_string(8000 + kDistance)), 1);
        // The second space is padding: 1500 has one digit fewer than the 14500 above.
        EXPECT_EQ(bench.log.count("Mean =  " + std::to_string(8000 - kDistance)), 1);
        EXPECT_EQ(bench.sensor.analog().dac, kLower) << int(vcom_status);
    }
}

TEST(Calibration, EndsAtTheFirstQuietSettingOrElseTheQuietest)
{
    // The best DAC is nudged away from the last level measured: up after the first search, which ends
    // just above the target, and down after the second one of an untrimmed chip.
    constexpr int kBest = 0x9B, kUp = 0x9C, kDown = 0x9A;
    constexpr double kQuiet = 30, kLeastLoud = 60, kLoud = 80; // the limit is a deviation of about 53
    struct Case {
        uint8_t vcom_status;
        sim::Analog favoured;
        double its_noise;
        int frames;
    };
    std::vector<Case> cases;
    // The bits of i number the settings in the order they are tried: bit 0 lowers the bias by one,
    // bit 1 nudges the DAC and bit 2 switches the vcom. So i = 6 is the nudged DAC with bias 0x97
    // at vcom_12.
    for (int i = 0; i < 8; i++) {
        const bool vcom_12 = i >= 4;
        const auto setting = [&](int nudged) {
            return sim::Analog{i & 2 ? nudged : kBest, 0x97 - (i & 1), vcom_12};
        };
        const uint8_t trimmed = vcom_12 ? 0x00 : 0x01;
        // A search takes 6 frames and each setting tried takes 4. For i = 6 the third setting of
        // the only vcom is quiet, so 6 + 4 * 3 = 18.
        cases.push_back({trimmed, setting(kUp), kQuiet, 6 + 4 * (i % 4 + 1)});
        // When none of the four settings is quiet, four more frames are taken after them: 6 + 4 *
        // 5 = 26.
        cases.push_back({trimmed, setting(kUp), kLeastLoud, 6 + 4 * 5});
        // An untrimmed chip goes through both vcom settings, each with its own search: for i = 6
        // that is 6 * 2 + 4 * 7 = 40 frames.
        cases.push_back({0xFF, setting(vcom_12 ? kDown : kUp), kQuiet, 6 * (i / 4 + 1) + 4 * (i + 1)});
        // Twice the 26 frames of a trimmed chip. The nudged DAC is expected below the best one in
        // either vcom setting, since the second search came last.
        cases.push_back({0xFF, setting(kDown), kLeastLoud, 12 + 4 * 10});
    }
    const auto as_tuple = [](const sim::Analog &a) { return std::tuple(a.dac, a.bias, a.vcom_12); };
    for (const Case &c : cases) {
        SCOPED_TRACE(
            testing::PrintToString(std::tuple(int(c.vcom_status), as_tuple(c.favoured), c.its_noise)));
        sim::Chip chip;
        chip.optimal_dac = kBest + 0.3;
        chip.level_shift_at_12 = -10;
        chip.vcom_status = c.vcom_status;
        chip.noise = [&](const sim::Analog &a) {
            const auto kind = [](const sim::Analog &of) {
                // Only whether the DAC is the best one counts, not which way it was nudged, so
                // 0x9A and 0x9C are equally loud.
                return std::tuple(of.dac == kBest, of.bias, of.vcom_12);
            };
            return kind(a) == kind(c.favoured) ? c.its_noise : kLoud;
        };
        SensorBench bench(chip);
        ASSERT_EQ(TarqFingerprintInitialize(), 0);
        EXPECT_EQ(as_tuple(bench.sensor.analog()), as_tuple(c.favoured));
        EXPECT_EQ(bench.frames_read(), c.frames);
        expect_base_matches(bench.sensor, c.its_noise);
    }
}

TEST(Calibration, SecondVcomSearchStaysInsideTheDacRange)
{
    for (const int optimum : {0x81, 0xBF}) {
        sim::Chip chip;
        chip.optimal_dac = optimum;
        chip.vcom_status = 0xFF;
        // The shift pulls the second search past the end where the optimum already lies: a lower
        // level at 0x81 asks for a lower DAC, a higher one at 0xBF for a higher DAC.
        chip.level_shift_at_12 = optimum == 0x81 ? -50 : 50;
        // 80 is over the limit and 20 under it, which forces the second search and then ends it
        // there.
        chip.noise = [](const sim::Analog &analog) { return analog.vcom_12 ? 20 : 80; };
        SensorBench bench(chip);
        bench.calibrate();
        EXPECT_TRUE(bench.sensor.analog().vcom_12);
        EXPECT_EQ(bench.sensor.analog().dac, optimum);
    }
}

TEST(Calibration, AnySingleFailedRequestFailsInitialisation)
{
    for (const uint8_t vcom_status : {0x00, 0xFF}) {
        sim::Chip chip;
        chip.vcom_status = vcom_status;
        std::vector<std::string> requests;
        {
            // The healthy run lists the requests, and its bench is gone before the failing runs
            // build their own. Each of those fails one request of the list.
            SensorBench healthy(chip);
            ASSERT_EQ(TarqFingerprintInitialize(), 0);
            requests = healthy.sensor.take_trace();
        }
        for (size_t i = 0; i < requests.size(); i++) {
            SensorBench bench(chip);
            bench.sensor.fail("", int(i), 1);
            // Setting the clock is the one request whose failure initialisation tolerates.
            const bool optional = requests[i] == "clock 10000000";
            EXPECT_EQ(TarqFingerprintInitialize(), optional ? 0 : -1) << i << ": " << requests[i];
        }
    }
}

TEST(Calibration, GivesUpOnAChipThatStaysBusy)
{
    sim::Chip chip;
    // Far more busy answers than a test could wait for, so it ends only because the driver limits
    // its reads.
    chip.busy_reads = 1 << 30;
    SensorBench bench(chip);
    EXPECT_EQ(TarqFingerprintInitialize(), -1);
    EXPECT_EQ(bench.frames_read(), 0);
}

TEST(Calibration, MeanLeavesOutliersOutUntilTheyAreATenth)
{
    // The count of pixels in range starts at 1.
    for (const auto &[in_range, expected] :
         {std::pair{8293, 8293 * 8000 / 8294}, {8292, (8292 * 8000 + 924 * 16000) / kPixels}}) {
        // With 8293 pixels in range the 16000s are left out, and the mean is 66344000 / 8294 =
        // 7999. With one fewer they all count, and it is 81120000 / 9216 = 8802.
        std::vector<uint16_t> frame(kPixels, 16000);
        std::fill_n(frame.begin(), in_range, 8000);
        uint16_t max, min, mean;
        Calibration_FindMaxMinMean(&max, &min, &mean, frame.data());
        EXPECT_EQ(std::tuple(max, min, mean), std::tuple(16000, 8000, expected));
    }
}
