// The pieces of the accuracy measurement that decide what is measured: the names of prints, the touches
// cut from them and the error rates of the scores.
#include <stdio.h>
#include <sys/stat.h>

#include <array>
#include <cmath>

#include <gtest/gtest.h>

#include "qz/png.h"
#include "sim/temp_root.h"
#include "tools/accuracy/rates.h"
#include "tools/accuracy/touches.h"

using namespace accuracy;

namespace
{

// Vertical ridges of period 9 on white, over the columns [left, right).
Print ridges(int rows, int cols, int left, int right)
{
    Print print;
    print.rows = rows;
    print.cols = cols;
    print.pixels.assign(size_t(rows) * size_t(cols), 255);
    for (int r = 0; r < rows; r++)
        for (int c = left; c < right; c++)
            print.pixels[size_t(r) * size_t(cols) + size_t(c)] =
                uint8_t(128 + 100 * std::sin(c * 2 * M_PI / 9));
    return print;
}

void write_pgm(const std::string &path, const Print &print, bool truncated = false)
{
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    fprintf(f, "P5 %d %d 255\n", print.cols, print.rows);
    fwrite(print.pixels.data(), 1, print.pixels.size() / (truncated ? 2 : 1), f);
    fclose(f);
}

} // namespace

TEST(PrintNames, FingerAndImpressionAtTheLastUnderscore)
{
    const struct {
        const char *file, *finger, *impression;
    } good[] = {
        {"a001_03p.pgm", "a001", "03p"},
        {"s00001_01.pgm", "s00001", "01"},
        {"left_index_2.png", "left_index", "2"},
        {"x_y.z_1.pgm", "x_y.z", "1"},
    };
    for (const auto &c : good) {
        std::string finger, impression;
        EXPECT_TRUE(parse_print_name(c.file, &finger, &impression)) << c.file;
        EXPECT_EQ(finger, c.finger) << c.file;
        EXPECT_EQ(impression, c.impression) << c.file;
    }
    for (const char *bad : {"print.pgm", "_1.pgm", "a_.pgm", "a_1", ".pgm"}) {
        std::string finger, impression;
        EXPECT_FALSE(parse_print_name(bad, &finger, &impression)) << bad;
    }
}

TEST(PrintFolder, GroupsImpressionsByFingerAndSaysWhatItSkips)
{
    sim::TempRoot root;
    const std::string folder = root.host_path("/prints");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const Print print = ridges(200, 160, 0, 160);
    for (const char *name : {"b_2.pgm", "a_1.pgm", "b_1.pgm", "noname.pgm"})
        write_pgm(folder + "/" + name, print);
    write_pgm(folder + "/c_1.pgm", print, true);
    FILE *notes = fopen((folder + "/a_1.txt").c_str(), "w");
    fclose(notes);

    std::vector<Finger> fingers;
    std::vector<std::string> skipped;
    std::string why;
    ASSERT_TRUE(load_folder(folder, false, &fingers, &skipped, &why)) << why;
    ASSERT_EQ(fingers.size(), 2u);
    EXPECT_EQ(fingers[0].name, "a");
    ASSERT_EQ(fingers[1].impressions.size(), 2u);
    EXPECT_EQ(fingers[1].impressions[0].impression, "1") << "impressions in name order";
    EXPECT_EQ(fingers[1].impressions[1].rows, 200);
    EXPECT_EQ(skipped, (std::vector<std::string>{"c_1.pgm: is cut short",
                                                 "noname.pgm: not named <finger>_<impression>"}));

    fingers.clear();
    skipped.clear();
    ASSERT_TRUE(load_folder(folder, true, &fingers, &skipped, &why));
    ASSERT_EQ(fingers.size(), 3u) << "each file a finger of its own";
    EXPECT_EQ(fingers[1].name, "b_1");

    EXPECT_FALSE(load_folder(folder + "/absent", false, &fingers, &skipped, &why));
}

TEST(Touches, UnturnedTouchIsTheWindowAndAHalfTurnIsItUpsideDown)
{
    Print print = ridges(300, 200, 0, 200);
    for (size_t i = 0; i < print.pixels.size(); i++)
        print.pixels[i] = uint8_t(print.pixels[i] ^ (i * 7 % 13)); // no two rows alike
    const int left = 50, top = 70;
    // The centre of a touch lies between pixels: its size is even.
    const Placement straight{left + (kTouchCols - 1) / 2.0, top + (kTouchRows - 1) / 2.0, 0};
    const std::vector<uint8_t> touch = cut_touch(print, straight),
                               turned = cut_touch(print, {straight.x, straight.y, 180});
    for (int r = 0; r < kTouchRows; r++)
        for (int c = 0; c < kTouchCols; c++) {
            const uint8_t expected = print.pixels[size_t(top + r) * 200 + size_t(left + c)];
            ASSERT_EQ(touch[size_t(r) * kTouchCols + size_t(c)], expected) << r << "," << c;
            ASSERT_EQ(turned[size_t(kTouchRows - 1 - r) * kTouchCols + size_t(kTouchCols - 1 - c)], expected)
                << r << "," << c;
        }
    const std::vector<uint8_t> off = cut_touch(print, {-200, -200, 0});
    EXPECT_EQ(off, std::vector<uint8_t>(off.size(), 255)) << "outside the print is white";
}

TEST(Touches, PlacedOnTheRidgesWithinTheTurnOrNotAtAll)
{
    // Ridges over the middle 160 columns of 320 only.
    const Print print = ridges(400, 320, 80, 240);
    const Foreground foreground = find_foreground(print);
    EXPECT_EQ(foreground.count(), 25 * 10) << "blocks 5 to 14 across";
    Draw draw(7);
    for (int k = 0; k < 50; k++) {
        Placement p;
        ASSERT_TRUE(place_touch(foreground, &draw, &p));
        EXPECT_LE(std::fabs(p.degrees), kMaxDegrees);
        const std::vector<uint8_t> touch = cut_touch(print, p);
        const size_t white = size_t(std::count(touch.begin(), touch.end(), 255));
        EXPECT_LT(white * 10, touch.size()) << "the touch lies on the ridges: " << p.x << "," << p.y;
    }

    const Print blank = ridges(400, 320, 0, 0);
    EXPECT_EQ(find_foreground(blank).count(), 0);
    Placement p;
    EXPECT_FALSE(place_touch(find_foreground(blank), &draw, &p));
    EXPECT_FALSE(place_touch(find_foreground(ridges(100, 100, 0, 100)), &draw, &p)) << "smaller than a touch";
}

TEST(Touches, DrawsRepeatForASeed)
{
    Draw a(seed_of("s1_1.pgm", 2)), b(seed_of("s1_1.pgm", 2)), c(seed_of("s1_1.pgm", 3));
    int same = 0;
    for (int i = 0; i < 100; i++) {
        const uint32_t x = a.next();
        EXPECT_EQ(x, b.next());
        same += x == c.next();
        const double u = a.uniform(-20, 20);
        b.next();
        EXPECT_GE(u, -20);
        EXPECT_LT(u, 20);
    }
    EXPECT_LT(same, 2);
}

TEST(Rates, DetCurveAndEqualErrorRate)
{
    const std::vector<RatePoint> curve = det_curve({10, 20, 30, 40}, {1, 2, 3, 15});
    const std::vector<std::array<double, 3>> expected = {
        {1, 1, 0},     {2, 0.75, 0}, {3, 0.5, 0},   {10, 0.25, 0}, {15, 0.25, 0.25},
        {20, 0, 0.25}, {30, 0, 0.5}, {40, 0, 0.75}, {41, 0, 1},
    };
    ASSERT_EQ(curve.size(), expected.size());
    for (size_t i = 0; i < curve.size(); i++) {
        EXPECT_EQ(curve[i].threshold, expected[i][0]) << i;
        EXPECT_DOUBLE_EQ(curve[i].far, expected[i][1]) << i;
        EXPECT_DOUBLE_EQ(curve[i].frr, expected[i][2]) << i;
    }
    const EqualError eer = equal_error_rate(curve);
    EXPECT_DOUBLE_EQ(eer.rate, 0.25);
    EXPECT_EQ(eer.threshold, 15u);

    EXPECT_DOUBLE_EQ(equal_error_rate(det_curve({50, 60}, {5, 6, 7})).rate, 0) << "apart";
    EXPECT_DOUBLE_EQ(equal_error_rate(det_curve({5, 5}, {5, 5})).rate, 0.5) << "alike";
    EXPECT_TRUE(det_curve({}, {1}).empty());
    EXPECT_TRUE(det_curve({1}, {}).empty());
}

TEST(Touches, CoverageOnTheEnrolledImpressionThroughThePoses)
{
    Print a = ridges(400, 320, 0, 320), b = a;
    a.posed = b.posed = true;
    a.pose_degrees = 10, a.pose_dx = 12, a.pose_dy = -7;
    b.pose_degrees = -15, b.pose_dx = -20, b.pose_dy = 25;
    const Placement touch{150, 210, 5};
    const Placement on_b = map_placement(a, b, touch), back = map_placement(b, a, on_b);
    EXPECT_NEAR(back.x, touch.x, 1e-9);
    EXPECT_NEAR(back.y, touch.y, 1e-9);
    EXPECT_NEAR(back.degrees, touch.degrees, 1e-9);
    EXPECT_NEAR(on_b.degrees, 5 - 10 - 15, 1e-9);
    // The finger's point under a's centre, unmoved and unturned, is b's centre moved by b's shift.
    const Placement centre = map_placement(a, b, {160 + 12, 200 - 7, 0});
    EXPECT_NEAR(centre.x, 160 - 20, 1e-9);
    EXPECT_NEAR(centre.y, 200 + 25, 1e-9);

    const struct {
        std::vector<Placement> enrolled;
        double low, high;
    } cases[] = {
        {{touch}, 1, 1},
        {{}, 0, 0},
        {{{touch.x + 200, touch.y, touch.degrees}}, 0, 0},
        // Moved by half a touch's width along its own rows.
        {{{touch.x + 32 * std::cos(5 * M_PI / 180), touch.y + 32 * std::sin(5 * M_PI / 180), 5}}, 0.45, 0.55},
        {{{touch.x + 32 * std::cos(5 * M_PI / 180), touch.y + 32 * std::sin(5 * M_PI / 180), 5},
          {touch.x - 32 * std::cos(5 * M_PI / 180), touch.y - 32 * std::sin(5 * M_PI / 180), 5}},
         1,
         1},
    };
    for (const auto &c : cases) {
        const double covered = covered_fraction(touch, c.enrolled);
        EXPECT_GE(covered, c.low) << c.enrolled.size();
        EXPECT_LE(covered, c.high) << c.enrolled.size();
    }
}

TEST(PrintFolder, ReadsThePoseBesideAPrint)
{
    sim::TempRoot root;
    const std::string folder = root.host_path("/prints");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    write_pgm(folder + "/f_1.pgm", ridges(200, 160, 0, 160));
    write_pgm(folder + "/f_2.pgm", ridges(200, 160, 0, 160));
    FILE *pose = fopen((folder + "/f_2.pose").c_str(), "w");
    fputs("-3.5 4.25 -1 0.5 0.9 0.1 12\n", pose);
    fclose(pose);
    std::vector<Finger> fingers;
    std::vector<std::string> skipped;
    std::string why;
    ASSERT_TRUE(load_folder(folder, false, &fingers, &skipped, &why));
    ASSERT_EQ(fingers.size(), 1u);
    EXPECT_FALSE(fingers[0].impressions[0].posed);
    const Print &posed = fingers[0].impressions[1];
    EXPECT_TRUE(posed.posed);
    EXPECT_DOUBLE_EQ(posed.pose_degrees, -3.5);
    EXPECT_DOUBLE_EQ(posed.pose_dx, 4.25);
    EXPECT_DOUBLE_EQ(posed.pose_dy, -1);
}

TEST(PrintFolder, ReadsGreyPngLikePgm)
{
    sim::TempRoot root;
    const std::string folder = root.host_path("/prints");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    Print print = ridges(150, 120, 10, 100);
    print.pixels[5] = 0;
    ASSERT_EQ(qzpng_buffer_to_pngfile(print.pixels.data(), 120, 150, QZPNG_FORMAT_GREY8,
                                      (folder + "/f_1.png").c_str()),
              0u);
    write_pgm(folder + "/f_2.pgm", print);
    std::vector<Finger> fingers;
    std::vector<std::string> skipped;
    std::string why;
    ASSERT_TRUE(load_folder(folder, false, &fingers, &skipped, &why));
    ASSERT_EQ(fingers.size(), 1u);
    ASSERT_EQ(fingers[0].impressions.size(), 2u);
    for (const Print &read : fingers[0].impressions) {
        EXPECT_EQ(read.rows, 150) << read.path;
        EXPECT_EQ(read.cols, 120) << read.path;
        EXPECT_EQ(read.pixels, print.pixels) << read.path;
    }
}

TEST(Placements, UniformIsTodaysRuleForEveryTouch)
{
    const Foreground foreground = find_foreground(ridges(400, 320, 80, 240));
    Draw a(11), b(11), c(11);
    for (int k = 0; k < 20; k++) {
        Placement expected, enrolment, later;
        ASSERT_TRUE(place_touch(foreground, &a, &expected));
        ASSERT_TRUE(
            place_enrolment_touch(Placing::kUniform, foreground, &b, k ? &expected : nullptr, &enrolment));
        ASSERT_TRUE(place_later_touch(Placing::kUniform, foreground, &c, &later));
        for (const Placement &p : {enrolment, later}) {
            EXPECT_EQ(p.x, expected.x) << k;
            EXPECT_EQ(p.y, expected.y) << k;
            EXPECT_EQ(p.degrees, expected.degrees) << k;
        }
    }
}

TEST(Placements, PhoneEnrolmentWalksOverTheMiddleInSmallSteps)
{
    // Ridges everywhere on a print larger than the walk's area, so that no touch is redrawn for the edge.
    const Foreground foreground = find_foreground(ridges(640, 480, 0, 480));
    const Placement middle = middle_of(foreground);
    EXPECT_DOUBLE_EQ(middle.x, 240);
    EXPECT_DOUBLE_EQ(middle.y, 320);
    EXPECT_DOUBLE_EQ(middle_of(find_foreground(ridges(400, 320, 80, 240))).x, 160) << "of the ridges only";

    Draw draw(seed_of("f_1.pgm", 1));
    Placement last;
    double farthest = 0;
    for (int k = 0; k < 200; k++) {
        Placement p;
        ASSERT_TRUE(place_enrolment_touch(Placing::kPhone, foreground, &draw, k ? &last : nullptr, &p));
        const double dx = (p.x - middle.x) / kPixelsPerMm, dy = (p.y - middle.y) / kPixelsPerMm;
        if (k == 0) {
            EXPECT_DOUBLE_EQ(dx, 0) << "the first touch is on the middle";
            EXPECT_DOUBLE_EQ(dy, 0);
        } else {
            const double step = std::hypot(p.x - last.x, p.y - last.y) / kPixelsPerMm;
            EXPECT_GE(step, kPhoneStepMm[0] - 1e-9) << k;
            EXPECT_LE(step, kPhoneStepMm[1] + 1e-9) << k;
        }
        const double u = dx / kPhoneEnrolAcrossMm, v = dy / kPhoneEnrolAlongMm;
        EXPECT_LE(u * u + v * v, 1 + 1e-9) << "inside the middle area: " << dx << "," << dy;
        EXPECT_LE(std::fabs(p.degrees), kPhoneEnrolDegrees);
        farthest = std::max(farthest, u * u + v * v);
        last = p;
    }
    EXPECT_GT(farthest, 0.8) << "the walk reaches the edge of the area";

    const Foreground blank = find_foreground(ridges(400, 320, 0, 0));
    Placement p;
    EXPECT_FALSE(place_enrolment_touch(Placing::kPhone, blank, &draw, nullptr, &p));
    EXPECT_FALSE(place_later_touch(Placing::kPhone, blank, &draw, &p));
}

TEST(Placements, PhoneTouchesLandAboutTheMiddleWithTheirSpread)
{
    const Foreground foreground = find_foreground(ridges(640, 480, 0, 480));
    const Placement middle = middle_of(foreground);
    Draw draw(5);
    constexpr int kTouches = 4000;
    double sx = 0, sy = 0, sxx = 0, syy = 0, sd = 0, sdd = 0;
    for (int k = 0; k < kTouches; k++) {
        Placement p;
        ASSERT_TRUE(place_later_touch(Placing::kPhone, foreground, &draw, &p));
        const double x = (p.x - middle.x) / kPixelsPerMm, y = (p.y - middle.y) / kPixelsPerMm;
        sx += x, sy += y, sxx += x * x, syy += y * y, sd += p.degrees, sdd += p.degrees * p.degrees;
    }
    EXPECT_NEAR(sx / kTouches, 0, 0.1);
    EXPECT_NEAR(sy / kTouches, 0, 0.1);
    EXPECT_NEAR(std::sqrt(sxx / kTouches), kPhoneSpreadMm, 0.1 * kPhoneSpreadMm);
    EXPECT_NEAR(std::sqrt(syy / kTouches), kPhoneSpreadMm, 0.1 * kPhoneSpreadMm);
    EXPECT_NEAR(sd / kTouches, 0, 0.5);
    EXPECT_NEAR(std::sqrt(sdd / kTouches), kPhoneDegrees, 0.1 * kPhoneDegrees);

    // Near the edge of the ridges a touch is drawn again rather than left hanging over it.
    const Print narrow = ridges(400, 224, 48, 176);
    const Foreground edge = find_foreground(narrow);
    for (int k = 0; k < 50; k++) {
        Placement p;
        ASSERT_TRUE(place_later_touch(Placing::kPhone, edge, &draw, &p));
        const std::vector<uint8_t> touch = cut_touch(narrow, p);
        // 90 % of a sampled grid on blocks of ridges, which leaves a little white at most.
        EXPECT_LT(double(std::count(touch.begin(), touch.end(), 255)), 0.15 * double(touch.size()));
    }
}
