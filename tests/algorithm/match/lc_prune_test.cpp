/*
 * Checks how a card's minutiae are read and cut down to a maximum, together with the arctangent
 * and the pair values used to judge them, and how a fixed dummy list is recognised. Cards are
 * built as nested tagged elements and passed through prune(), which returns the code, the kept
 * minutiae and a flag. survivors() builds on it and gives back input positions, so the tests see
 * both which minutiae stay and in what order.
 */
#include <gmock/gmock.h>

#include <cmath>

#include "algorithm/extract/dummy_origin.h"
#include "tests/algorithm/match/synthetic_cards.h"
#include "tests/support/exact_buffer.h"

namespace
{

using testing::ElementsAre;

struct Pruned {
    qzi_rc rc;
    Minutiae minutiae;
    uint8_t has_proprietary;
};

// The output has room for exactly max minutiae, so writing even one more would run past its end.
Pruned prune(const ExactBuffer &card, uint8_t max)
{
    Bytes scratch(LC_PRUNE_SCRATCH_SIZE);
    // 0xEE is neither 0 nor 1, so a flag that was never written fails its comparison.
    Pruned result = {0, Minutiae(max), 0xEE};
    uint8_t count = 0;
    result.rc = lc_prune(card.data(), card.size(), max, scratch.data(), result.minutiae.data(), &count,
                         &result.has_proprietary);
    result.minutiae.resize(count);
    return result;
}

// The positions in `minutiae` of those that pruning keeps; the quality byte carries them through.
std::vector<int> survivors(Minutiae minutiae, uint8_t max)
{
    // The parameter is a copy, so the caller's list keeps its qualities. One byte holds the
    // position, which limits the list to 256 minutiae.
    for (size_t i = 0; i < minutiae.size(); i++)
        minutiae[i].quality = uint8_t(i);
    std::vector<int> kept;
    // The loop binds to a member of the returned temporary, which keeps the whole result alive
    // until the loop ends.
    for (const lc_minutia &m : prune(card_with_qualities(minutiae), max).minutiae)
        kept.push_back(m.quality);
    return kept;
}

// A full turn is 256 units, so 64 is a quarter turn and (-1, 1) gives 224, that is 315 degrees.
// The origin has no direction and gives 0.
TEST(Atan2f, IsExactOnTheAxesAndCloseEverywhere)
{
    EXPECT_THAT((Bytes{atan2f_(0, 0), atan2f_(0, 1), atan2f_(1, 0), atan2f_(0, -1), atan2f_(-1, 0),
                       atan2f_(-1, 1), atan2f_(INT16_MIN, INT16_MIN), atan2f_(INT16_MAX, INT16_MIN)}),
                ElementsAre(0, 0, 64, 128, 192, 224, 160, 96));
    for (int y = -255; y <= 255; y += 3) {
        // x takes only odd values, so the origin is never reached here. std::remainder folds the
        // difference into -128 to 128, so 224 and -32 count as the same angle.
        for (int x = -255; x <= 255; x += 2)
            ASSERT_LT(std::abs(std::remainder(atan2f_(y, x) - std::atan2(y, x) * 128 / M_PI, 256)), 0.67)
                << y << ", " << x;
    }
}

TEST(MinutiaePairs, FindsFacingEndingsAndNearDuplicates)
{
    // Facing minutiae get their rounded distance as value: 4 aside and 10 apart is the root of
    // 116, so 11. Near duplicates get the distance plus 20, so 7 apart gives 27. A facing gap may
    // reach 19, and both kinds allow 13 units of angle but not 14.
    const struct {
        const char *name;
        lc_minutia other;
        uint8_t value;
    } cases[] = {
        {"facing", {100, 90, 192, 0}, 10},
        {"facing at the widest gap", {100, 81, 192, 0}, 19},
        {"gap too wide", {100, 80, 192, 0}, LC_NO_PAIR},
        {"back to back", {100, 110, 192, 0}, LC_NO_PAIR},
        {"facing a little askew", {100, 90, 205, 0}, 10},
        {"too askew", {100, 90, 206, 0}, LC_NO_PAIR},
        {"passing 4 aside", {104, 90, 192, 0}, 11},
        {"passing 5 aside", {105, 90, 192, 0}, LC_NO_PAIR},
        {"near duplicate", {107, 100, 77, 0}, 27},
        {"parallel but apart", {108, 100, 64, 0}, LC_NO_PAIR},
        {"near but turned", {107, 100, 78, 0}, LC_NO_PAIR},
    };
    for (const auto &c : cases) {
        const lc_minutia two[] = {{100, 100, 64, 0}, c.other};
        uint8_t values[2];
        lc_find_minutiae_pairs(two, 2, values);
        EXPECT_THAT(values, ElementsAre(c.value, c.value)) << c.name;
    }

    // The first faces the second across 12 and nearly duplicates the third at 6, worth 26. It
    // keeps 12, while the third has only the 26.
    const lc_minutia three[] = {{100, 100, 0, 0}, {112, 100, 128, 0}, {100, 106, 0, 0}};
    uint8_t values[3];
    lc_find_minutiae_pairs(three, 3, values);
    EXPECT_THAT(values, ElementsAre(12, 12, 26)) << "each keeps its smallest value";
}

TEST(Prune, ReadsEveryCardLayout)
{
    const Minutiae one = {{10, 20, 252, 0x37}};
    const Bytes minutiae = packed(one);
    const Bytes qualities = element(0x82, marked_qualities(one));
    // 0xF0 is the quality given when no usable quality list is found, so it also tells which cases
    // expect the flag to be 0. In the third case the outer 90 holds a different minutia, which
    // would show up if it were preferred to the nested 81.
    const struct {
        const char *name;
        Bytes content;
        uint8_t quality;
    } cases[] = {
        {"81", element(0x81, minutiae), 0xF0},
        {"90", element(0x90, minutiae), 0xF0},
        {"A1 81 before 90", element(0x90, {1, 2, 3}) + element(0xA1, element(0x81, minutiae)), 0xF0},
        {"A1 90, 82", element(0xA1, element(0x90, minutiae)) + qualities, 0x37},
        {"81, A2 82", element(0x81, minutiae) + element(0xA2, qualities), 0x37},
        {"another maker's 82", element(0x81, minutiae) + element(0x82, {1, 2, 3, 4, 5, 6}), 0xF0},
        {"82 shorter than the marker", element(0x81, minutiae) + element(0x82, {0x98, 0xEC, 0x15}), 0xF0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Pruned pruned = prune(element(0x7F2E, c.content), 64);
        EXPECT_EQ(pruned.rc, QZ_RC_OK);
        EXPECT_THAT(pruned.minutiae, ElementsAre(testing::FieldsAre(10, 20, 252, c.quality)));
        EXPECT_EQ(pruned.has_proprietary, c.quality != 0xF0);
    }
}

TEST(Prune, RefusesMalformedCards)
{
    // A minutia takes three bytes, so 7 bytes end inside one and 768 make 256 of them. 774 bytes
    // make 258, which would pass for 2 if the count were cut to eight bits, and so would match the
    // two qualities.
    const auto card = [](size_t length, const Bytes &rest = {}) {
        return element(0x7F2E, element(0x81, Bytes(length)) + rest);
    };
    const Bytes two_qualities = element(0x82, marked_qualities(Minutiae(2)));
    const std::pair<const char *, Bytes> cases[] = {
        {"no minutiae object", element(0x7F2E, element(0x92, {0}))},
        {"not a card", element(0x7F2F, element(0x81, Bytes(3)))},
        {"part of a minutia", card(7)},
        {"256 minutiae", card(768)},
        {"258 minutiae with the qualities of 2", card(774, two_qualities)},
        {"too few qualities", card(9, two_qualities)},
        {"too many qualities", card(3, two_qualities)},
    };
    for (const auto &[name, bytes] : cases)
        EXPECT_EQ(prune(bytes, 64).rc, QZI_RC_INVALID_RECORD) << name;

    // Its two minutiae and two qualities agree, so the missing end is the only reason to refuse
    // each shorter piece, down to the empty one.
    const Bytes whole = card(6, two_qualities);
    for (size_t size = 0; size < whole.size(); size++)
        EXPECT_EQ(prune({whole.data(), size}, 64).rc, QZI_RC_INVALID_RECORD) << "cut to " << size;

    // 255 minutiae are still accepted, but no more than 128 come out even though max would allow
    // them all.
    EXPECT_EQ(prune(card(765), 255).minutiae.size(), 128u);
}

TEST(Prune, RemovesDuplicatesOnlyFromACardThatIsTooLarge)
{
    // The third shares its position with the first and differs only in angle, which is enough to
    // make it a duplicate. The earlier one stays.
    const Minutiae minutiae = {{0, 0, 0, 0}, {255, 255, 0, 0}, {0, 0, 64, 0}, {0, 255, 0, 0}};
    EXPECT_THAT(survivors(minutiae, 4), ElementsAre(0, 1, 2, 3));
    EXPECT_THAT(survivors(minutiae, 3), ElementsAre(0, 1, 3));
}

TEST(Prune, KeepsTheCentralWindow)
{
    // The centre is x = 125 and the top edge y = 60.
    const Minutiae minutiae = {{0, 100, 0, 0},   {49, 100, 0, 0},  {50, 60, 0, 0},   {200, 100, 0, 0},
                               {201, 130, 0, 0}, {250, 100, 0, 0}, {120, 240, 0, 0}, {150, 241, 0, 0}};
    // The window reaches 75 to each side of the centre and 180 down, edges included: x 50 to 200
    // and y 60 to 240. It applies in full once the card is too large, so 3 remain although 7 would
    // be allowed.
    EXPECT_THAT(survivors(minutiae, 7), ElementsAre(2, 3, 6));
}

TEST(Prune, TakesTheTopEdgeFromTheFewValuesThatTheBandHolds)
{
    // The band is 0..100; of 40 minutiae the second smallest y in it would be the top edge.
    Minutiae minutiae;
    for (int i = 0; i < 40; i++)
        minutiae.push_back({uint8_t(i % 2 * 50), uint8_t(216 + i), uint8_t(i / 2 * 40), 0});
    EXPECT_EQ(survivors(minutiae, 39).size(), 39u) << "with no y in the band nothing is cut off";

    // Now a single y lies in the band and becomes the top edge itself. The window ends at 40 + 180
    // = 220, which keeps positions 1 to 4 at y 217 to 220 and drops the rest.
    minutiae[0].y = 40;
    EXPECT_THAT(survivors(minutiae, 39), testing::UnorderedElementsAre(0, 1, 2, 3, 4));
}

TEST(Prune, DropsTheLikeliestArtefactsFirst)
{
    const Minutiae minutiae = {
        {100, 40, 0, 0},  {105, 40, 128, 0}, // facing across 5
        {100, 70, 0, 0},  {115, 70, 128, 0}, // facing across 15
        {60, 100, 0, 0},                     // alone
        {100, 130, 0, 0}, {103, 130, 0, 0},  // near duplicates
        {140, 100, 0, 0},                    // alone
    };
    // The result runs from the highest pair value to the lowest, with equal values in input order:
    // the two unpaired first, then 23 for the near duplicates, 15 and 5. Of the two worth 5, the
    // later one falls out.
    EXPECT_THAT(survivors(minutiae, 7), ElementsAre(4, 7, 5, 6, 2, 3, 0));
    EXPECT_THAT(survivors(minutiae, 1), ElementsAre(4));
}

TEST(DummyOrigin, IsRecognisedOnlyUnchangedAndInItsPlaces)
{
    const Bytes dummy(std::begin(DUMMY_ORIGIN_MINUTIAE), std::end(DUMMY_ORIGIN_MINUTIAE));
    Bytes changed = dummy;
    changed.back() ^= 1;
    // The same bytes count under 81 directly or under 90 inside A1, but not with those two places
    // swapped. Three bytes more or fewer are one whole minutia, so those lists stay well formed
    // and differ only in length.
    const std::tuple<const char *, Bytes, int> cases[] = {
        {"A1 90", element(0xA1, element(0x90, dummy)), 1},
        {"81", element(0x81, dummy), 1},
        {"90", element(0x90, dummy), 0},
        {"A1 81", element(0xA1, element(0x81, dummy)), 0},
        {"one bit changed", element(0x81, changed), 0},
        {"one minutia more", element(0x81, dummy + Bytes(3)), 0},
        {"one minutia fewer", element(0x81, Bytes(dummy.begin(), dummy.end() - 3)), 0},
    };
    for (const auto &[name, content, expected] : cases) {
        const ExactBuffer card = element(0x7F2E, content);
        EXPECT_EQ(lc_origin_is_dummy(card.data(), card.size()), expected) << name;
    }
}

} // namespace
