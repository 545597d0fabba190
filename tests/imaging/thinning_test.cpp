/*
 * Checks bal_contour_thin, which thins the object pixels of an image in place through row
 * pointers, and the two code tables that go with it. Test images are drawn from text or from a
 * predicate and go through thinned(), which works on a copy. The result is compared with an exact
 * drawing, or handed to expect_thin_properties, which needs no expected picture because it weighs
 * the output against its own input. Random images come from fixed seeds, so a failing trial can be
 * repeated. The digest and table tests pin exact values, so a deliberate change of algorithm has
 * to update them.
 */
#include "imaging/thinning.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "tests/imaging/test_image.h"
#include "tests/support/failing_allocation.h"

namespace
{

// The object is the zero value. On input, anything other than kBack counts as object, but results
// are expected to hold these two values alone.
constexpr uint8_t kBack = 1, kLine = 0;

// Thins a copy through row pointers.
Grey thinned(Grey image, qzi_rc expected = 0)
{
    // The pointers lead into the parameter's own pixels, so the caller's image stays as it was.
    // They hold only while image is not resized.
    std::vector<uint8_t *> lines;
    for (int row = 0; row < image.rows; row++)
        lines.push_back(image.data() + row * image.cols);
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value. After a wrong return code the image still goes back to the caller.
    EXPECT_EQ(bal_contour_thin(lines.data(), image.rows, image.cols), expected);
    return image;
}

// Object pixels drawn as '#' on background '.'.
Grey drawn(const std::vector<std::string> &lines)
{
    // The first string sets the width, so there must be at least one line and no line may be
    // shorter than the first.
    Grey image(int(lines.size()), int(lines[0].size()), kBack);
    for (int row = 0; row < image.rows; row++)
        for (int col = 0; col < image.cols; col++)
            image(row, col) = lines[size_t(row)][size_t(col)] == '#' ? kLine : kBack;
    return image;
}

// The inverse of drawn(). A byte that is neither line nor background becomes '?', so it breaks a
// comparison instead of passing for background.
std::vector<std::string> drawing(const Grey &image)
{
    std::vector<std::string> lines;
    for (int row = 0; row < image.rows; row++) {
        lines.emplace_back();
        for (int col = 0; col < image.cols; col++)
            lines.back() += image(row, col) == kLine ? '#' : image(row, col) == kBack ? '.' : '?';
    }
    return lines;
}

template <typename Inside>
Grey shape(int rows, int cols, Inside inside)
{
    return make_image<uint8_t>(rows, cols,
                               [&](int row, int col) { return inside(row, col) ? kLine : kBack; });
}

// Connected parts: of the object with eight neighbours, or of the background with four (so that a
// diagonal line closes a hole).
int components(const Grey &image, bool object)
{
    // A flood fill from each pixel not yet seen: every new start is one more part.
    std::vector<bool> seen(image.pixels.size());
    // The bounds check comes first, so the fill may ask about positions beyond the edge.
    // Background that the object cuts off against the border therefore counts as a part of its
    // own.
    const auto member = [&](int row, int col) {
        return image.contains(row, col) && (image(row, col) != kBack) == object;
    };
    int count = 0;
    for (int row = 0; row < image.rows; row++) {
        for (int col = 0; col < image.cols; col++) {
            if (!member(row, col) || seen[size_t(row * image.cols + col)])
                continue;
            count++;
            std::vector<std::pair<int, int>> stack = {{row, col}};
            // Pixels are marked when pushed, not when popped, so each one enters the stack once at
            // most.
            seen[size_t(row * image.cols + col)] = true;
            while (!stack.empty()) {
                const auto [y, x] = stack.back();
                stack.pop_back();
                for (int dy = -1; dy <= 1; dy++) {
                    for (int dx = -1; dx <= 1; dx++) {
                        // Diagonal steps are dropped for the background only. member() must come
                        // before the look-up in seen, since a position outside the image has no
                        // valid index there. The centre (0, 0) needs no case of its own, as it is
                        // already marked.
                        if ((!object && dy != 0 && dx != 0) || !member(y + dy, x + dx) ||
                            seen[size_t((y + dy) * image.cols + x + dx)])
                            continue;
                        seen[size_t((y + dy) * image.cols + x + dx)] = true;
                        stack.push_back({y + dy, x + dx});
                    }
                }
            }
        }
    }
    return count;
}

// Rules that a thinned image must keep whatever the shape: no new object pixels, no 2 x 2 block of
// line, the same number of object and background parts, and no change on a second pass. The input
// needs some background around its objects, or the background count could change although the
// thinning is right.
void expect_thin_properties(const Grey &in, const std::string &name)
{
    SCOPED_TRACE(name);
    const Grey out = thinned(in);
    int squares = 0;
    for (int row = 0; row < in.rows; row++) {
        for (int col = 0; col < in.cols; col++) {
            ASSERT_TRUE(out(row, col) == kLine || out(row, col) == kBack) << row << ", " << col;
            ASSERT_FALSE(out(row, col) == kLine && in(row, col) == kBack)
                << "outside the input at " << row << ", " << col;
            // Adds 1 for each 2 x 2 block that is all line. The two bounds tests come first, so
            // the last row and column never read past the image.
            squares += row + 1 < in.rows && col + 1 < in.cols && out(row, col) == kLine &&
                       out(row + 1, col) == kLine && out(row, col + 1) == kLine &&
                       out(row + 1, col + 1) == kLine;
        }
    }
    EXPECT_EQ(squares, 0) << "lines wider than a pixel";
    EXPECT_EQ(components(out, true), components(in, true)) << "objects split or lost";
    // A ring has two background parts, inside and outside. Breaking the ring would join them into
    // one, and a hole worn into a solid blob would add one.
    EXPECT_EQ(components(out, false), components(in, false)) << "holes opened or closed";
    EXPECT_TRUE(same(thinned(out), out)) << "thinning again changes the lines";
}

TEST(ContourThin, ThinsTheKnownShapes)
{
    struct Case {
        const char *name;
        Grey in;
        std::vector<std::string> expected;
    };
    const Grey square =
        shape(11, 11, [](int row, int col) { return row >= 3 && row <= 7 && col >= 3 && col <= 7; });
    const Grey bar =
        shape(10, 26, [](int row, int col) { return row >= 3 && row <= 6 && col >= 3 && col <= 22; });
    // The square covers rows and columns 3 to 7, so its middle pixel is (5, 5).
    std::vector<std::string> centre(11, std::string(11, '.'));
    centre[5][5] = '#';
    // The bar covers rows 3 to 6 and columns 3 to 22. Four rows have no middle one, and the
    // expected line lies in row 5, the lower of the two candidates. It loses one column on the
    // left and two on the right, so this case also pins which side is peeled first.
    std::vector<std::string> line(10, std::string(26, '.'));
    for (int col = 4; col <= 20; col++)
        line[5][size_t(col)] = '#';
    std::vector<std::string> dot(7, std::string(7, '.'));
    dot[3][3] = '#';
    const Case cases[] = {
        {"5 x 5 square", square, centre},
        {"bar", bar, line},
        {"isolated pixel", drawn(dot), dot},
        {"nothing", Grey(6, 6, kBack), std::vector<std::string>(6, "......")},
    };
    // Comparing drawings instead of pixels makes a failure print both pictures as text.
    for (const Case &c : cases)
        EXPECT_EQ(drawing(thinned(c.in)), c.expected) << c.name;
}

TEST(ContourThin, LeavesAClosedRingOfOnePixel)
{
    // The ring reaches from row and column 3 to 17, which leaves a margin of background on all
    // sides.
    const Grey ring = shape(21, 21, [](int row, int col) {
        const double r = std::hypot(row - 10, col - 10);
        return r >= 4 && r <= 7;
    });
    const Grey out = thinned(ring);
    // Every line pixel has exactly two line neighbours on a closed curve.
    int pixels = 0;
    // Starts at 1 and stops at 19, so the eight neighbours read below are all inside the 21 x 21
    // image.
    for (int row = 1; row < 20; row++) {
        for (int col = 1; col < 20; col++) {
            if (out(row, col) != kLine)
                continue;
            pixels++;
            int neighbours = 0;
            for (int dy = -1; dy <= 1; dy++)
                for (int dx = -1; dx <= 1; dx++)
                    neighbours += (dy || dx) && out(row + dy, col + dx) == kLine;
            EXPECT_EQ(neighbours, 2) << row << ", " << col << "\n" << testing::PrintToString(drawing(out));
        }
    }
    // Without a lower bound an image thinned to nothing would pass, since the neighbour check
    // above runs only on line pixels.
    EXPECT_GT(pixels, 24);
    expect_thin_properties(ring, "ring");
}

TEST(ContourThin, KeepsTheShapeOfRidgesAndBlobs)
{
    std::mt19937 random(3);
    for (int trial = 0; trial < 12; trial++) {
        // Periods run from 6 to 10 pixels, and the angle, in radians, turns by 0.7 with each
        // trial.
        const double period = 6 + trial % 5, angle = trial * 0.7;
        // Binarised waves with noise: ridges of a few pixels, with forks, breaks and islands.
        Grey ridges = make_image<uint8_t>(48, 64, [&](int row, int col) {
            const double wave = std::cos(2 * M_PI * (col * std::cos(angle) + row * std::sin(angle)) / period +
                                         0.3 * std::sin(row * 0.2) + 0.2 * std::cos(col * 0.15));
            // Keeps the outermost rows and columns as background, so the ridges never touch the
            // edge.
            const bool border = row < 1 || col < 1 || row > 46 || col > 62;
            // The noise lies between about -0.42 and 0.41. The cast to int is needed because
            // random() is unsigned and subtracting 50 from a smaller number would wrap. Border
            // pixels draw no random number, so moving the border test would change all the images.
            return !border && wave + (int(random() % 100) - 50) / 120.0 > 0.1 ? kLine : kBack;
        });
        expect_thin_properties(ridges, "ridges " + std::to_string(trial));
    }
    for (int trial = 0; trial < 8; trial++) {
        std::vector<std::array<int, 3>> discs;
        // Centres lie between 5 and 34 and radii between 1 and 5, so a disc can reach rows 0 and
        // 39 but not pass them. Braced initialisers are evaluated left to right, which fixes the
        // order of the three draws.
        for (int i = 0; i < 6; i++)
            discs.push_back({int(random() % 30) + 5, int(random() % 30) + 5, int(random() % 5) + 1});
        Grey blobs = shape(40, 40, [&](int row, int col) {
            for (const auto &disc : discs)
                if (std::hypot(row - disc[0], col - disc[1]) <= disc[2])
                    return true;
            return false;
        });
        expect_thin_properties(blobs, "blobs " + std::to_string(trial));
    }
}

TEST(ContourThin, EndsOnSpursAndSharedPixels)
{
    // A blob with one-pixel spurs, two blobs joined by a pixel and a cross: a trace passes such pixels twice.
    const std::vector<std::vector<std::string>> drawings = {
        {"..........", "..####....", "..####....", "..########", "..####....", "..####..#.", ".......#..",
         ".........."},
        {"..........", ".###......", ".###......", ".####.....", "....#.....", ".....###..", ".....###..",
         ".........."},
        {".........", "....#....", "....#....", "....#....", ".#######.", "....#....", "....#....",
         "........."},
    };
    // Row 0 is blank in all the drawings, so row 1 serves as the name in failure messages.
    for (const auto &lines : drawings)
        expect_thin_properties(drawn(lines), lines[1]);
}

TEST(ContourThin, TakesEveryValueButOneAsObject)
{
    // The marks run from 2 + 3 * 3 = 11 to 2 + 7 * 7 = 51, so none equals kLine or kBack. The
    // results must match byte for byte, so no mark may survive in the output.
    Grey marked = make_image<uint8_t>(11, 11, [](int row, int col) {
        return row >= 3 && row <= 7 && col >= 3 && col <= 7 ? uint8_t(2 + row * col) : kBack;
    });
    const Grey plain =
        shape(11, 11, [](int row, int col) { return row >= 3 && row <= 7 && col >= 3 && col <= 7; });
    EXPECT_TRUE(same(thinned(marked), thinned(plain)));
}

TEST(ContourThin, ThinsObjectsThatTouchTheBorder)
{
    // The input has no background part at all, and removing a single pixel creates one. The
    // general property check would therefore fail here, and only the object count and the values
    // are tested.
    const Grey full(8, 9, kLine);
    const Grey out = thinned(full);
    EXPECT_EQ(components(out, true), 1);
    for (uint8_t value : out.pixels)
        ASSERT_TRUE(value == kLine || value == kBack);
}

TEST(ContourThin, ReportsMissingMemory)
{
    const Grey in =
        shape(20, 20, [](int row, int col) { return std::abs(row - 10) + std::abs(col - 9) < 7; });
    // Each call thins a fresh copy, so an attempt that stops halfway cannot affect the next. The
    // callback is true only when the thinning itself reports success.
    expect_survives_out_of_memory([&] {
        Grey image = in;
        std::vector<uint8_t *> lines;
        for (int row = 0; row < image.rows; row++)
            lines.push_back(image.data() + row * image.cols);
        return bal_contour_thin(lines.data(), image.rows, image.cols) == 0;
    });
}

// The same bytes on every platform: this digest was taken on x86-64 and holds on armhf.
TEST(ContourThin, SameBytesEverywhere)
{
    // The C++ standard fixes the sequence of mt19937 but not that of its distributions, so the
    // values are reduced with % to stay the same on every library.
    std::mt19937 random(8);
    const Grey blobs = make_image<uint8_t>(50, 60, [&](int row, int col) {
        const bool inside = row > 0 && col > 0 && row < 49 && col < 59;
        // How many numbers a pixel draws depends on short-circuiting: none on the border, one or
        // two inside. Reordering the conditions changes the image and with it the digest.
        return inside && ((row / 3 + col / 4) % 3 != 0 || random() % 5 == 0) && random() % 9 != 0 ? kLine
                                                                                                  : kBack;
    });
    // 64-bit FNV-1a: XOR with the byte first, then multiply, with unsigned overflow wrapping as
    // intended.
    uint64_t hash = 14695981039346656037ull;
    for (uint8_t value : thinned(blobs).pixels)
        hash = (hash ^ value) * 1099511628211ull;
    EXPECT_EQ(hash, 11836736502904869988ull);
}

// Compares the flags set in both tables with explicit lists. Codes are collected in rising order,
// so the lists must be sorted too.
TEST(ThinCodes, FlagTheListedNeighbourhoods)
{
    const std::vector<int> deleted = {7,   10,  11,  14,  15,  18,  19,  22,  23,  26,  30,  31,  41,  42,
                                      43,  46,  47,  58,  63,  72,  73,  74,  78,  80,  82,  83,  84,  88,
                                      89,  90,  92,  93,  104, 105, 107, 111, 112, 114, 115, 116, 146, 147,
                                      148, 150, 151, 154, 159, 186, 200, 201, 202, 206, 208, 212, 214, 215,
                                      224, 232, 233, 235, 240, 244, 246, 248, 249, 252};
    const std::vector<int> restored = {12, 17, 24, 34, 48, 65, 66, 68, 130, 136};
    std::vector<int> delete_flags, restore_flags;
    for (int code = 0; code < BAL_THIN_CODES; code++) {
        // Entries must be exactly 0 or 1, as the collection below would accept any nonzero value.
        ASSERT_LE(thin_delete_codes[code], 1);
        ASSERT_LE(thin_restore_codes[code], 1);
        if (thin_delete_codes[code])
            delete_flags.push_back(code);
        if (thin_restore_codes[code])
            restore_flags.push_back(code);
    }
    EXPECT_EQ(delete_flags, deleted);
    EXPECT_EQ(restore_flags, restored);
    // The restore table has to start right where the delete table ends, so the two can be
    // addressed as one block.
    EXPECT_EQ(thin_delete_codes + BAL_THIN_CODES, thin_restore_codes);
}

} // namespace
