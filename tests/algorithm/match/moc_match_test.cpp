// Card against card: scores, alignments, features and decisions.
#include <gmock/gmock.h>

#include <cmath>
#include <thread>

#include "algorithm/extract/dummy_origin.h"
#include "tests/algorithm/match/synthetic_cards.h"
#include "tests/support/exact_buffer.h"
#include "tests/support/failing_allocation.h"
#include "tests/support/shared_data.h"

namespace
{

using testing::ElementsAre;
using testing::FieldsAre;
using Words = std::vector<uint16_t>;

// The lowest scores that levels 3, 5, 9 and 12 accept. They repeat entries of the threshold table
// in AcceptsFromEachLevelsThresholdUpwards, so the two must change together.
constexpr int LEVEL_3 = 96;
constexpr int LEVEL_5 = 189;
constexpr int LEVEL_9 = 375;
constexpr int LEVEL_12 = 496;

// The outputs start with values that a real answer should replace, so one left untouched shows up
// in a comparison. The features also form a request: the second word holds the index of the last
// of the 13 words, and the third must be zero for the record to be filled.
struct Match {
    Words features = {0xEEEE, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    qz_moc_alignment alignment = {0xEE, -1, -1};
    int decision = -1;

    int score() const { return features[QZ_MOC_FEATURE_SCORE]; }
};

// Asks for the features on top of the caller's flags. A failing return code is only noted, not
// fatal, so the caller still gets a result, holding whatever the matcher left in it.
Match match(const ExactBuffer &reference, const ExactBuffer &probe, uint32_t flags = 0, int level = 9)
{
    Match result;
    EXPECT_EQ(linked_cluster_match_iso_compact_card(
                  reference.data(), reference.size(), probe.data(), probe.size(), result.features.data(),
                  level, &result.decision, &result.alignment, flags | QZ_MOC_FLAG_FEATURES),
              QZ_RC_OK);
    return result;
}

// The alignment must undo the turn and carry the card's centre to where the touch moved it.
void expect_alignment(const qz_moc_alignment &alignment, const Touch &touch)
{
    // The rotation is a byte with 256 steps to the turn, so undoing a turn of 5 means 251, not -5.
    // The difference must be taken around the circle.
    EXPECT_LE(angle_difference(alignment.rotation, uint8_t(-touch.turn)), 2 + touch.jitter);
    const double r = alignment.rotation * M_PI / 128;
    // The alignment rotates about the origin (0, 0) and then shifts, so its dx and dy can't be
    // compared with the touch's directly. In the pinned case with turn -20, dx -30 and dy 10,
    // rotation 19 takes the centre to about (56.8, 171.9), and the shift (40, -32) brings it to
    // (96.8, 139.9). That is near the wanted (98, 138).
    EXPECT_NEAR(128 * (std::cos(r) - std::sin(r)) + alignment.dx, 128 + touch.dx, 3 + touch.jitter);
    EXPECT_NEAR(128 * (std::sin(r) + std::cos(r)) + alignment.dy, 128 + touch.dy, 3 + touch.jitter);
}

std::string describe(const Touch &t)
{
    return testing::PrintToString(
        std::make_tuple(t.turn, t.dx, t.dy, t.jitter, t.dropped_percent, t.spurious_percent));
}

TEST(MocMatch, ACardMatchesItselfBestAndUnmoved)
{
    // The count is also the seed, so each size is a finger of its own.
    for (size_t count : {8, 25, 40, 64, 128}) {
        SCOPED_TRACE(count);
        const Minutiae finger = random_finger(count, count);
        const Bytes card = plain_card(finger);
        const Match self = match(card, card, 0, 12);
        EXPECT_EQ(self.decision, 1);
        EXPECT_THAT(self.alignment, FieldsAre(0, 0, 0));
        EXPECT_EQ(self.features[QZ_MOC_FEATURE_SPREAD], 3);
        // From about 25 minutiae on, a perfect match fills the link table before all are paired.
        if (count <= 25) {
            EXPECT_EQ(self.features[QZ_MOC_FEATURE_PAIRS], count);
            EXPECT_GT(self.score(),
                      match(card, plain_card(touch_again(finger, {0, 0, 0, 1, 20, 20}, 1))).score());
        }
    }
}

TEST(MocMatch, AcceptsAndAlignsDisturbedTouches)
{
    // Fields left out are zero, so {32} is a pure turn of 45 degrees and {0, 0, 0, 0, 20} only
    // drops minutiae. Turns stay within 32 steps either way because these matches run without the
    // flag for any rotation.
    const Touch touches[] = {
        {0, 25, -15}, {0, 0, 0, 1}, {0, 0, 0, 0, 20},     {0, 0, 0, 0, 0, 20},      {32},
        {-32},        {13, -9, 20}, {0, 5, 5, 1, 20, 20}, {32, -20, 10, 1, 20, 20}, {-32, 12, 30, 1, 20, 20},
    };
    for (const Touch &touch : touches) {
        for (uint32_t seed = 0; seed < 10; seed++) {
            SCOPED_TRACE(describe(touch) + " seed " + std::to_string(seed));
            const Minutiae finger = random_finger(seed, 28 + 4 * seed);
            const Match result =
                match(plain_card(finger), plain_card(touch_again(finger, touch, 100 + seed)));
            // Slightly stricter than the decision, which already accepts a score equal to the
            // threshold.
            EXPECT_GT(result.score(), LEVEL_9);
            EXPECT_EQ(result.decision, 1);
            expect_alignment(result.alignment, touch);
        }
    }
}

TEST(MocMatch, FindsLargeRotationsOnlyWhenAskedTo)
{
    const Minutiae finger = random_finger(5, 40);
    // Each turn lies more than 32 steps from upright. The smallest, 40 steps, is about 56 degrees,
    // and 128 is a half turn.
    for (int turn : {40, 64, 100, 128, -90, -40}) {
        SCOPED_TRACE(turn);
        const Touch touch = {turn, 10, -10, 1, 20, 20};
        const Bytes probe = plain_card(touch_again(finger, touch, 6));
        // Without the flag the true finger must look like a stranger: even the lenient level 3
        // would turn it down.
        EXPECT_LT(match(plain_card(finger), probe).score(), LEVEL_3);
        const Match result = match(plain_card(finger), probe, QZ_MOC_FLAG_ANY_ROTATION);
        EXPECT_GT(result.score(), LEVEL_9);
        expect_alignment(result.alignment, touch);
    }
}

TEST(MocMatch, RejectsOtherFingers)
{
    for (uint32_t seed = 0; seed < 100; seed++) {
        // References grow from 15 to 64 minutiae while probes shrink from 64 to 31, so the sizes
        // differ in both directions. Probe seeds start at 1000 to stay clear of the reference
        // seeds. The flags alternate between 0 and 1, and level 3 makes a rejection mean a score
        // below 96.
        const Match result = match(plain_card(random_finger(seed, 15 + seed / 2)),
                                   plain_card(random_finger(1000 + seed, 64 - seed / 3)), seed % 2, 3);
        EXPECT_EQ(result.decision, 0) << "seed " << seed << " scores " << result.score();
    }
}

// The verifiers' score models are fitted to these numbers, so they must not drift, nor differ on the phone.
TEST(MocMatch, FeaturesAndAlignmentsKeepTheirExactValues)
{
    // The first feature is the score. The third was zero on entry and comes back as 11 here, but
    // as 1 when no cluster is found, as ScoresZeroWithoutAClusterAndStillGivesEveryOutput shows.
    const struct {
        size_t count;
        Touch touch;
        Words features;
        std::tuple<int, int, int> alignment;
    } cases[] = {
        {10, {5, 3, -4, 1, 20, 20}, {1729, 12, 11, 46, 8, 3, 185, 10, 0, 10, 10, 0, 8}, {251, -12, 14}},
        {40, {-20, -30, 10, 2, 30, 40}, {1526, 12, 11, 297, 22, 9, 205, 44, 3, 35, 40, 9, 30}, {19, 40, -32}},
        {64,
         {0, 0, 0, 0},
         {2780, 12, 11, 597, 25, 3, 203, 64, 11, 47, 64, 11, 47},
         {0, 0, 0}}, // fills the link table
        {64, {100, 8, 8, 3, 40, 40}, {470, 12, 11, 206, 29, 12, 208, 64, 5, 55, 64, 8, 52}, {158, 145, 317}},
        {120,
         {12, 0, 20, 1, 10, 10},
         {1760, 12, 11, 360, 34, 4, 198, 64, 10, 52, 64, 10, 50},
         {244, -31, 63}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(describe(c.touch));
        Minutiae finger = random_finger(7, c.count);
        // Spreads the upper bits over many values and the low bits over 0 to 2. The cast wraps on
        // purpose: minutia 1 gets 0x31, while minutia 6 gets 0x120, cut to 0x20.
        for (size_t i = 0; i < finger.size(); i++)
            finger[i].quality = uint8_t(i * 0x30 + i % 3);
        const Match result =
            match(card_with_qualities(finger), card_with_qualities(touch_again(finger, c.touch, 8)),
                  QZ_MOC_FLAG_ANY_ROTATION);
        EXPECT_EQ(result.features, c.features);
        const auto [rotation, dx, dy] = result.alignment;
        EXPECT_EQ(std::make_tuple(int(rotation), int(dx), int(dy)), c.alignment);
    }
}

TEST(MocMatch, DoubtfulUnpairedMinutiaeDoNotCountAgainstAMatch)
{
    // Four reliable minutiae that all pair up, so each case's extra minutiae are the only unpaired
    // ones and alone explain a change of score.
    const Minutiae finger = {
        {80, 80, 0, 0xF0}, {150, 85, 40, 0xF0}, {85, 150, 100, 0xF0}, {145, 140, 200, 0xF0}};
    const int full_score = match(card_with_qualities(finger), card_with_qualities(finger)).score();
    // Quality 0x60 still counts as reliable and 0x5F is the first value that does not. The broken
    // ridge is two good minutiae 10 apart with opposite angles, and both are discounted despite
    // their quality. The points at x = 20 lie outside the area of the four paired ones.
    const struct {
        const char *name;
        Minutiae extra;
        int discounted;
        int inside;
    } cases[] = {
        {"reliable", {{110, 110, 0, 0x60}}, 0, 5},
        {"faint", {{110, 110, 0, 0x5F}}, 1, 4},
        {"a broken ridge", {{110, 110, 0, 0xF0}, {120, 110, 128, 0xF0}}, 2, 4},
        {"reliable, outside", {{20, 110, 0, 0x60}}, 0, 4},
        {"faint, outside", {{20, 110, 0, 0x5F}}, 1, 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Minutiae probe = finger;
        std::copy(c.extra.begin(), c.extra.end(), std::back_inserter(probe));
        const Match result = match(card_with_qualities(finger), card_with_qualities(probe));
        // The last six words are three for the probe and then three for the reference: minutiae,
        // discounted ones, and those inside that still count. The broken ridge gives 6, 2, 4 for
        // the probe and 4, 0, 4 for the reference.
        EXPECT_THAT(Words(&result.features[QZ_MOC_FEATURE_PROBE_MINUTIAE], &result.features.back() + 1),
                    ElementsAre(probe.size(), c.discounted, c.inside, 4, 0, 4));
        // Holds in both directions: discounted extras must not lower the score at all, and a
        // reliable extra must lower it even when it lies outside.
        EXPECT_EQ(result.score() >= full_score, c.discounted > 0);
    }
}

TEST(MocMatch, TheLargestExtentsGiveTheLargestAreaTerm)
{
    Minutiae finger = random_finger(9, 20);
    // Opposite corners of the byte range stretch the extents as far as coordinates can go, where
    // the area term must end at 255 and not wrap.
    finger.push_back({0, 0, 0, 0xF0});
    finger.push_back({255, 255, 0, 0xF0});
    const Match result = match(plain_card(finger), plain_card(finger));
    EXPECT_EQ(result.features[QZ_MOC_FEATURE_AREA], 255);
    EXPECT_GT(result.score(), LEVEL_12);
}

TEST(MocMatch, ComparesWavelengthsWhenBothCardsHaveThem)
{
    // The low four bits of a quality carry the wavelength code. The seed is fixed, so the cards
    // differ in nothing but that code.
    const auto with_wavelength = [](int code) {
        Minutiae finger = random_finger(10, 30);
        for (lc_minutia &m : finger)
            m.quality = uint8_t(0xF0 | code);
        return finger;
    };
    const Bytes reference = card_with_qualities(with_wavelength(5));
    // Codes one apart still match and codes two apart score nothing, although the minutiae are
    // identical. A plain card has no code to compare, so it isn't refused.
    EXPECT_EQ(match(reference, card_with_qualities(with_wavelength(4))).decision, 1);
    EXPECT_EQ(match(reference, card_with_qualities(with_wavelength(7))).score(), 0);
    EXPECT_EQ(match(reference, plain_card(with_wavelength(0))).decision, 1);
}

TEST(MocMatch, ASecondPassRescuesNoisyAnglesFromAnotherExtractor)
{
    // Parallel ridges; the probe's angles scatter around their direction.
    Minutiae finger = random_finger(11, 60);
    // Copied before the angles are set, so the positions agree exactly and only the angles differ.
    Minutiae probe = finger;
    for (size_t i = 0; i < finger.size(); i++) {
        // 40 and 168 are opposite directions along one ridge line. The probe adds 12 for two
        // minutiae and takes 12 away for the next two, giving 180, 52, 156, 28. Angles between
        // probe minutiae can thus be off by 24, which no common rotation can absorb.
        finger[i].angle = i % 2 ? 40 : 168;
        probe[i].angle = uint8_t(finger[i].angle + (i % 4 < 2 ? 12 : -12));
    }
    // Cards with qualities on exactly one side get the second pass, whichever side that is. Two
    // plain cards get only the first, and its score of 61 fails even level 3.
    const Match one_pass = match(plain_card(finger), plain_card(probe));
    const Match ours_enrolled = match(card_with_qualities(finger), plain_card(probe));
    const Match ours_probing = match(plain_card(finger), card_with_qualities(probe));
    EXPECT_EQ(one_pass.score(), 61);
    EXPECT_EQ(ours_enrolled.score(), 2057);
    EXPECT_EQ(ours_probing.score(), 1223);
    EXPECT_TRUE(std::equal(one_pass.features.begin() + 1, one_pass.features.end(),
                           ours_enrolled.features.begin() + 1))
        << "the features are those of the first pass";
}

TEST(MocMatch, ScoresZeroWithoutAClusterAndStillGivesEveryOutput)
{
    // The outer two are too far apart to be neighbours, so only the middle one has two links.
    const Minutiae chain = {{20, 100, 0, 0}, {120, 110, 40, 0}, {220, 100, 80, 0}};
    const Bytes finger = plain_card(random_finger(12, 30));
    const Bytes dummy = element(
        0x7F2E, element(0xA1, element(0x90, {DUMMY_ORIGIN_MINUTIAE, std::end(DUMMY_ORIGIN_MINUTIAE)})));
    // A single pair scores zero but still yields its shift, hence dx 7 in the first case. The
    // others have nothing to align and give zeros.
    const struct {
        const char *name;
        Bytes reference;
        Bytes probe;
        int dx;
    } cases[] = {
        {"a single pair", plain_card(chain), plain_card(touch_again(chain, {0, 7}, 1)), 7},
        {"empty probe", finger, card_with_qualities({}), 0},
        {"empty reference", card_with_qualities({}), finger, 0},
        {"the dummy against itself", dummy, dummy, 0},
    };
    for (const auto &c : cases) {
        // Level 1 accepts from a score of 3, so a zero score must be rejected at every level.
        for (int level = 1; level <= 12; level++) {
            SCOPED_TRACE(testing::Message() << c.name << " at level " << level);
            const Match result = match(c.reference, c.probe, 0, level);
            EXPECT_THAT(result.features, ElementsAre(0, 12, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
            EXPECT_EQ(result.decision, 0);
            EXPECT_THAT(result.alignment, FieldsAre(0, c.dx, 0));
        }
    }
}

TEST(MocMatch, FillsOnlyAFreshFeatureRecord)
{
    const Bytes card = plain_card(random_finger(13, 30));
    uint16_t score = 0;
    ASSERT_EQ(linked_cluster_match_iso_compact_card_score(card.data(), card.size(), card.data(), card.size(),
                                                          &score),
              QZ_RC_OK);
    EXPECT_EQ(score, match(card, card).score());

    // Each record misses one condition for being filled: the flag, the right last index, or the
    // zero third word. The vectors hold just three words, so writing a full set of features would
    // run past their end.
    const std::pair<Words, uint32_t> cases[] = {
        {{0, 12, 0}, 0}, {{0, 11, 0}, QZ_MOC_FLAG_FEATURES}, {{0, 12, 1}, QZ_MOC_FLAG_FEATURES}};
    for (const auto &[before, flags] : cases) {
        Words record = before;
        // Without a decision to make, the level isn't checked: 0 passes here, but is refused in
        // ReportsBadCardsBadLevelsAndLackOfMemory, which asks for a decision.
        EXPECT_EQ(linked_cluster_match_iso_compact_card(card.data(), card.size(), card.data(), card.size(),
                                                        record.data(), 0, nullptr, nullptr, flags),
                  QZ_RC_OK);
        EXPECT_THAT(record, ElementsAre(score, before[1], before[2]));
    }
}

TEST(MocMatch, ReportsBadCardsBadLevelsAndLackOfMemory)
{
    const Bytes card = plain_card(random_finger(14, 30));
    const auto run = [&](size_t reference_size, size_t probe_size, int level) {
        uint16_t score = 0;
        int decision = 0;
        const qzi_rc rc = linked_cluster_match_iso_compact_card(
            card.data(), reference_size, card.data(), probe_size, &score, level, &decision, nullptr, 0);
        // The card is compared with itself, so success means 1. Any failure must leave the
        // decision at the 0 it started with, including a failed allocation.
        EXPECT_EQ(decision, rc == QZ_RC_OK);
        return rc;
    };
    EXPECT_EQ(run(card.size() - 1, card.size(), 9), QZI_RC_INVALID_RECORD);
    EXPECT_EQ(run(card.size(), card.size() - 1, 9), QZI_RC_INVALID_RECORD);
    EXPECT_EQ(run(card.size(), card.size(), 0), QZI_RC_INVALID_ARGUMENT);
    EXPECT_EQ(run(card.size(), card.size(), 13), QZI_RC_INVALID_ARGUMENT);
    expect_survives_out_of_memory([&] { return run(card.size(), card.size(), 9) != QZ_RC_OUT_OF_MEMORY; });
}

TEST(MocMatch, ThreadsMatchAtOnceWithoutLocks)
{
    const Minutiae finger = random_finger(15, 50);
    const auto features_of = [&](int turn) {
        return match(plain_card(finger), plain_card(touch_again(finger, {turn, 0, 0, 1}, 16))).features;
    };
    std::vector<std::thread> threads;
    for (int turn = 0; turn < 5; turn++) {
        // The expected features are computed on the main thread while earlier threads may already
        // be matching. The turn is copied because the loop changes it; the finger and the lambda
        // are shared by reference and only read.
        threads.emplace_back([&, turn, expected = features_of(turn)] {
            for (int i = 0; i < 20; i++)
                EXPECT_EQ(features_of(turn), expected);
        });
    }
    // All threads must end before the objects they refer to go away, and destroying a thread that
    // was never joined would end the program.
    for (std::thread &thread : threads)
        thread.join();
}

TEST(MocDecision, AcceptsFromEachLevelsThresholdUpwards)
{
    const int thresholds[] = {3, 31, 96, 124, 189, 217, 282, 310, 375, 403, 468, 496};
    for (auto decide : {qz_moc_decision_from_score, linked_cluster_decision_from_score}) {
        int decision = -1;
        for (int level = 1; level <= 12; level++) {
            const int threshold = thresholds[level - 1];
            // Tests both sides of each threshold, such as 374 and 375 at level 9, and the ends of
            // the 16-bit score range.
            for (int score : {0, threshold - 1, threshold, 65535}) {
                EXPECT_EQ(decide(score, level, &decision), QZ_RC_OK);
                EXPECT_EQ(decision, score >= threshold) << score << " at level " << level;
            }
        }
        for (int level : {-1, 0, 13})
            EXPECT_EQ(decide(500, level, &decision), QZI_RC_INVALID_ARGUMENT);
        // A null decision is an error here, whereas the matcher takes it to mean that none is
        // wanted.
        EXPECT_EQ(decide(500, 9, nullptr), QZI_RC_INVALID_ARGUMENT);
    }
}

// The cards of five real fingers, from the records of another maker's extractor.
class MocRealFingers : public testing::Test
{
protected:
    void SetUp() override
    {
        // A skip or a fatal failure during SetUp keeps the test body from running on an incomplete
        // set of cards.
        SKIP_WITHOUT_SHARED_FINGERS();
        for (char finger = '3'; finger <= '7'; finger++) {
            const std::string record =
                sim::read_file(shared_finger_path(std::string("a001_0") + finger + "p.ist"));
            uint8_t *card = nullptr;
            uint32_t size = 0;
            ASSERT_EQ(qz_convert_iso_standard_to_compactcard_sized(
                          reinterpret_cast<const uint8_t *>(record.data()), record.size(), 128, &card, &size),
                      QZ_RC_OK);
            // The converter hands over an allocated buffer, so the bytes are copied before it is
            // freed.
            cards.emplace_back(card, card + size);
            free(card);
        }
    }

    static Minutiae minutiae_of(const Bytes &card)
    {
        // Sized for the full limit passed to the pruning, which writes through a bare pointer, and
        // cut to the real count afterwards.
        Minutiae minutiae(128);
        uint8_t scratch[LC_PRUNE_SCRATCH_SIZE], count = 0, has_proprietary;
        EXPECT_EQ(lc_prune(card.data(), card.size(), 128, scratch, minutiae.data(), &count, &has_proprietary),
                  QZ_RC_OK);
        minutiae.resize(count);
        return minutiae;
    }

    std::vector<Bytes> cards;
};

TEST_F(MocRealFingers, EveryTouchMatchesItsOwnFingerAndNoOther)
{
    const Touch touches[] = {
        {}, {0, 15, -10, 1, 20, 20}, {24, 10, 0, 1, 20, 20}, {-24, 0, 10, 2, 20, 20}, {128, 0, 0, 1, 20, 20}};
    for (size_t touched = 0; touched < cards.size(); touched++) {
        for (const Touch &touch : touches) {
            const Bytes probe = plain_card(touch_again(minutiae_of(cards[touched]), touch, touched));
            // Of these touches only the half turn gets the flag; the turns of 24 steps must be
            // found without it.
            const uint32_t flags = std::abs(touch.turn) > 32 ? QZ_MOC_FLAG_ANY_ROTATION : 0;
            for (size_t enrolled = 0; enrolled < cards.size(); enrolled++) {
                SCOPED_TRACE(testing::Message() << touched << " on " << enrolled << ", " << describe(touch));
                const Match result = match(cards[enrolled], probe, flags);
                EXPECT_EQ(result.decision, enrolled == touched);
                if (enrolled == touched) {
                    expect_alignment(result.alignment, touch);
                } else {
                    // Far stricter than the rejection at level 9: other fingers must stay below
                    // 189, about half of the 375 needed.
                    EXPECT_LT(result.score(), LEVEL_5);
                }
            }
        }
    }
}

} // namespace
