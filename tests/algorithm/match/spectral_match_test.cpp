// Field against field: the search, its alignments, decisions, early stops and feature records.
#include <gmock/gmock.h>

#include "algorithm/match/spectral.h"
#include "tests/algorithm/match/spectral_fields.h"
#include "tests/support/exact_buffer.h"

namespace
{

using Words = std::vector<uint16_t>;

// The dividing line of these tests: a moved copy must score above it, unrelated fields below it
// and a seed far off under half of it.
constexpr uint16_t LEVEL_9_A = 12119;
// The raw flag leaves out the scaling by quality, so that scores can be compared with each other
// and with the constant above.
constexpr uint32_t ALL_STATISTICS = QZ_SPECTRAL_FLAG_FEATURES | QZ_SPECTRAL_FLAG_RAW_SCORE;

// The starting values are ones that a successful match does not return, so that a result which was
// never written shows up.
struct Match {
    qzi_rc rc = 0xEE;
    int decision = -1;
    qz_spectral_alignment alignment = {0xEE, -1, -1};
    Words features = Words(QZ_SPECTRAL_FEATURE_WORDS);

    uint16_t score() const { return features[QZ_SPECTRAL_FEATURE_SCORE]; }
};

// Matches in a work buffer of exactly the size asked for, so that AddressSanitizer sees any overrun.
Match match(const SpectralBytes &enrolled, const SpectralBytes &probe, int level, uint32_t flags,
            const qz_spectral_alignment *seed = nullptr)
{
    // Each template gets a buffer of exactly its own size too, so that a read past its end is
    // caught as well.
    const ExactBuffer e(enrolled), p(probe);
    const uint32_t size = qz_spectral_match_required_mem(e.data(), e.size(), p.data(), p.size(), flags);
    EXPECT_GT(size, 0u);
    // The work memory starts as 0xA5 and not as zeros: the matcher must set up what it reads
    // there.
    ExactBuffer work(std::vector<uint8_t>(size, 0xA5));
    Match result;
    // The caller states the record's capacity beforehand, and the other words stay 0; a record
    // that is not prepared like this is left alone.
    result.features[QZ_SPECTRAL_FEATURE_CAPACITY] = QZ_SPECTRAL_FEATURE_CAPACITY_WORDS;
    if (seed)
        result.alignment = *seed;
    // The alignment goes both ways: it brings the seed in, when there is one, and carries the
    // result out.
    result.rc = qz_spectral_match(work.data(), size, e.data(), e.size(), p.data(), p.size(), level,
                                  result.features.data(), &result.decision, &result.alignment, flags);
    return result;
}

// Where an alignment carries the enrolled window's centre.
void expect_centre(const qz_spectral_alignment &alignment, int rotation, int dx, int dy, int tolerance)
{
    using spectral_fields::CENTRE_X, spectral_fields::CENTRE_Y;
    // Shifts alone cannot be compared, because the turn is about the window's origin. The centre
    // lies some 115 pixels from there, so that a turn wrong by 3/256 moves it by about 8 pixels,
    // which a different shift can make good. Comparing where the centre lands takes both together.
    const int c = cos_(uint8_t(rotation)), s = sin_(uint8_t(rotation));
    const int ac = cos_(alignment.rotation), as = sin_(alignment.rotation);
    EXPECT_NEAR(((ac * CENTRE_X - as * CENTRE_Y) >> 14) + alignment.x,
                ((c * CENTRE_X - s * CENTRE_Y) >> 14) + dx, tolerance);
    EXPECT_NEAR(((as * CENTRE_X + ac * CENTRE_Y) >> 14) + alignment.y,
                ((s * CENTRE_X + c * CENTRE_Y) >> 14) + dy, tolerance);
}

// Rings look alike at every turn: only a loop tells the turn.
void expect_alignment(const qz_spectral_alignment &alignment, Pattern pattern, const View &view,
                      int tolerance)
{
    // The difference is taken around the circle, so that 255 and 1 are 2 apart; 3 units are about
    // 4 degrees.
    if (pattern == Pattern::LOOP) {
        EXPECT_LE(angle_difference(alignment.rotation, uint8_t(view.turn)), 3) << int(alignment.rotation);
    }
    expect_centre(alignment, view.turn, view.dx, view.dy, tolerance);
}

// One case: the probe's view also fixes the grid of the enrolled side, and the flags are added to
// those that ask for raw statistics.
struct Recovery {
    const char *name;
    Pattern pattern;
    View probe;
    uint32_t flags;
};

class RecoversTheAlignment : public testing::TestWithParam<Recovery>
{
};

TEST_P(RecoversTheAlignment, OfAMovedCopy)
{
    const Recovery &c = GetParam();
    View enrolled = c.probe;
    // Only the placement is reset. Grid, cell size and resolution stay equal, so the alignment to
    // be found is the probe's own turn and shift.
    enrolled.turn = enrolled.dx = enrolled.dy = 0;
    const Match m = match(view_template(c.pattern, enrolled), view_template(c.pattern, c.probe), 0,
                          c.flags | ALL_STATISTICS);
    ASSERT_EQ(m.rc, QZ_RC_OK);
    // Level 0 asks for no decision: the search runs to its end and reports 0, neither accepted (1)
    // nor refused (2).
    EXPECT_EQ(m.decision, 0);
    EXPECT_GT(m.score(), LEVEL_9_A);
    // A coarse search may be off by one cell, 9 pixels; with a fine grid the limit is 9 / 2 + 2 =
    // 6.
    expect_alignment(m.alignment, c.pattern, c.probe,
                     c.probe.fine ? c.probe.cell_size / 2 + 2 : c.probe.cell_size);
    EXPECT_EQ(m.features[QZ_SPECTRAL_FEATURE_KIND], QZ_SPECTRAL_FEATURE_KIND_FULL);

    // A decision at level 9 agrees, and may stop early.
    const Match decided = match(view_template(c.pattern, enrolled), view_template(c.pattern, c.probe), 9,
                                c.flags | ALL_STATISTICS);
    EXPECT_EQ(decided.decision, 1);
    // A search that stops once it is sure has seen some of the placements at most, so its score
    // may be lower than the full one but not higher.
    EXPECT_LE(decided.score(), m.score());
}

// Turned about the window's centre, then shifted by (dx, dy).
View view(int turn, int dx, int dy, bool fine = false, int cell_size = 9)
{
    using spectral_fields::CENTRE_X, spectral_fields::CENTRE_Y;
    const int c = cos_(uint8_t(turn)), s = sin_(uint8_t(turn));
    View v;
    v.turn = turn;
    // Turning about the origin carries the centre away, and this shift brings it back before
    // adding dx. For a quarter turn (64) the centre (72, 90) goes to (-90, 72), so v.dx is dx +
    // 162 and v.dy is dy + 18. The 8192 rounds to the nearest pixel.
    v.dx = dx + CENTRE_X - ((c * CENTRE_X - s * CENTRE_Y + 8192) >> 14);
    v.dy = dy + CENTRE_Y - ((s * CENTRE_X + c * CENTRE_Y + 8192) >> 14);
    v.fine = fine;
    v.cell_size = cell_size;
    return v;
}

// Turns of up to 10 units are searched without the full-turn flag; those of 50 and more set it.
// The names become parts of the test names, so they have to be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecoversTheAlignment,
    testing::Values(
        Recovery{"same", Pattern::LOOP, view(0, 0, 0), 0},
        Recovery{"shifted", Pattern::LOOP, view(0, 20, -14), 0},
        Recovery{"turned", Pattern::LOOP, view(7, -10, 12), 0},
        Recovery{"turned_back", Pattern::LOOP, view(-9, 15, 8), 0},
        Recovery{"rings", Pattern::WHORL, view(10, 15, 8), 0},
        Recovery{"fine", Pattern::LOOP, view(5, 13, -7, true), 0},
        Recovery{"fine_wide", Pattern::LOOP, view(-6, -11, 5, true), QZ_SPECTRAL_FLAG_WIDE_FINE},
        Recovery{"fine_rings", Pattern::WHORL, view(-6, -11, 5, true), QZ_SPECTRAL_FLAG_WIDE_FINE},
        Recovery{"turned_rings", Pattern::WHORL, view(96, 5, 0), QZ_SPECTRAL_FLAG_FULL_TURN},
        Recovery{"spans", Pattern::LOOP, view(4, 9, 9), QZ_SPECTRAL_FLAG_ROW_SPANS},
        Recovery{"no_subsampling", Pattern::LOOP, view(-4, -9, 9), QZ_SPECTRAL_FLAG_NO_SUBSAMPLING},
        Recovery{"quarter_turn", Pattern::LOOP, view(64, 10, -10), QZ_SPECTRAL_FLAG_FULL_TURN},
        Recovery{"half_turn", Pattern::LOOP, view(128, 0, 0), QZ_SPECTRAL_FLAG_FULL_TURN},
        Recovery{"full_turn_fine", Pattern::LOOP, view(-50, 6, 6, true),
                 QZ_SPECTRAL_FLAG_FULL_TURN | QZ_SPECTRAL_FLAG_WIDE_FINE}),
    [](const testing::TestParamInfo<Recovery> &info) { return info.param.name; });

View centred(int turn, int dx, int dy, bool fine = false)
{
    return view(turn, dx, dy, fine);
}

TEST(SpectralMatch, RefusesUnrelatedFields)
{
    // A loop against rings at nearly the same place: what differs is the ridge flow and not the
    // overlap, with and without a fine grid and under different searches.
    for (bool fine : {false, true}) {
        for (uint32_t flags : {0u, QZ_SPECTRAL_FLAG_FULL_TURN | QZ_SPECTRAL_FLAG_WIDE_FINE,
                               QZ_SPECTRAL_FLAG_ROW_SPANS | QZ_SPECTRAL_FLAG_NO_SUBSAMPLING}) {
            const Match m =
                match(view_template(Pattern::LOOP, centred(0, 0, 0, fine)),
                      view_template(Pattern::WHORL, centred(3, 6, -4, fine)), 9, flags | ALL_STATISTICS);
            ASSERT_EQ(m.rc, QZ_RC_OK);
            // 2 is a refusal, which differs from the 0 of a match that was asked for no decision.
            EXPECT_EQ(m.decision, 2) << fine << " " << flags;
            EXPECT_LT(m.score(), LEVEL_9_A) << fine << " " << flags;
        }
    }
}

TEST(SpectralMatch, SearchesOnAtLevelZeroAndStopsEarlyAboveIt)
{
    const SpectralBytes enrolled = view_template(Pattern::LOOP, centred(0, 0, 0, true));
    const SpectralBytes probe = view_template(Pattern::LOOP, centred(6, 8, -6, true));
    const Match full = match(enrolled, probe, 0, ALL_STATISTICS);
    EXPECT_EQ(full.decision, 0);
    EXPECT_EQ(full.features[QZ_SPECTRAL_FEATURE_KIND], QZ_SPECTRAL_FEATURE_KIND_FULL);
    // Starts as accepted, so that level 1 may end either way.
    int previous = 1;
    for (int level = 1; level <= 12; level++) {
        const Match m = match(enrolled, probe, level, ALL_STATISTICS);
        ASSERT_EQ(m.rc, QZ_RC_OK);
        // A search that stops early has seen no better than the whole one, and leaves out the statistics.
        EXPECT_LE(m.score(), full.score());
        // The score-only kind marks a record from a search that ended early; its pair count stays
        // 0 and must not be read as a statistic.
        if (m.features[QZ_SPECTRAL_FEATURE_KIND] == QZ_SPECTRAL_FEATURE_KIND_SCORE) {
            EXPECT_EQ(m.features[QZ_SPECTRAL_FEATURE_PAIRS], 0);
        }
        // Higher levels are stricter: after a refusal at one level the next must not accept the
        // same pair.
        EXPECT_FALSE(previous == 2 && m.decision == 1) << level;
        previous = m.decision;
    }
    // The lowest level stops at the first placement above its threshold.
    EXPECT_EQ(match(enrolled, probe, 1, ALL_STATISTICS).features[QZ_SPECTRAL_FEATURE_KIND],
              QZ_SPECTRAL_FEATURE_KIND_SCORE);
}

TEST(SpectralMatch, ScoresASeedAlone)
{
    const SpectralBytes enrolled = view_template(Pattern::LOOP, centred(0, 0, 0, true));
    const View moved = centred(10, 12, -9, true);
    const SpectralBytes probe = view_template(Pattern::LOOP, moved);
    // The plain search gives the reference: its alignment becomes the seed below, and its score is
    // what a call without a usable seed must reach.
    const Match searched = match(enrolled, probe, 0, ALL_STATISTICS);

    // Seeded with the search's own result, the placement is found again.
    const Match again =
        match(enrolled, probe, 0, ALL_STATISTICS | QZ_SPECTRAL_FLAG_SEED_ONLY, &searched.alignment);
    EXPECT_GT(again.score(), LEVEL_9_A);
    EXPECT_EQ(again.features[QZ_SPECTRAL_FEATURE_KIND], QZ_SPECTRAL_FEATURE_KIND_FULL);
    // Scoring a seed may still adjust it slightly, so the centre is compared within 2 pixels
    // instead of the fields one by one.
    expect_centre(again.alignment, searched.alignment.rotation, searched.alignment.x, searched.alignment.y,
                  2);

    // The true alignment as seed also scores high; a seed far off scores low and is kept.
    const qz_spectral_alignment truth = {uint8_t(moved.turn), int16_t(moved.dx), int16_t(moved.dy)};
    EXPECT_GT(match(enrolled, probe, 0, ALL_STATISTICS | QZ_SPECTRAL_FLAG_SEED_ONLY, &truth).score(),
              LEVEL_9_A);
    // Off by 40/256 turn, about 56 degrees, and by 30 pixels: too far for a small adjustment to
    // reach the true placement.
    const qz_spectral_alignment wrong = {uint8_t(moved.turn + 40), int16_t(moved.dx - 30), int16_t(moved.dy)};
    const Match off = match(enrolled, probe, 9, ALL_STATISTICS | QZ_SPECTRAL_FLAG_SEED_ONLY, &wrong);
    EXPECT_LT(off.score(), LEVEL_9_A / 2);
    EXPECT_EQ(off.decision, 2);
    // The low score comes back with the seed's own placement, which shows that no search for a
    // better one took place.
    expect_centre(off.alignment, wrong.rotation, wrong.x, wrong.y, 2);

    // Without an alignment to read the flag means nothing: the search runs.
    Words features(QZ_SPECTRAL_FEATURE_WORDS);
    features[QZ_SPECTRAL_FEATURE_CAPACITY] = QZ_SPECTRAL_FEATURE_CAPACITY_WORDS;
    std::vector<uint8_t> work(
        qz_spectral_match_required_mem(enrolled.data(), enrolled.size(), probe.data(), probe.size(), 0));
    // The decision and the alignment may both be null; the result is then read from the feature
    // record alone.
    ASSERT_EQ(qz_spectral_match(work.data(), work.size(), enrolled.data(), enrolled.size(), probe.data(),
                                probe.size(), 0, features.data(), nullptr, nullptr,
                                ALL_STATISTICS | QZ_SPECTRAL_FLAG_SEED_ONLY),
              QZ_RC_OK);
    // Exactly equal, not just close: the same search must have run over the same fields.
    EXPECT_EQ(features[QZ_SPECTRAL_FEATURE_SCORE], searched.score());
}

TEST(SpectralMatch, TakesOnlyAFreshFeatureRecordAndScalesItsScore)
{
    View enrolled_view = centred(0, 0, 0), probe_view = centred(4, 5, 5);
    const SpectralBytes enrolled = view_template(Pattern::LOOP, enrolled_view);
    const SpectralBytes probe = view_template(Pattern::LOOP, probe_view);
    const Match raw = match(enrolled, probe, 0, ALL_STATISTICS);

    // Without trailing bytes the quality term is at its floor of 40: sqrt(56320) / sqrt(40 << 10) = 237 /
    // 202.
    const Match scaled = match(enrolled, probe, 0, QZ_SPECTRAL_FLAG_FEATURES);
    // Multiplied before dividing, as 237 / 202 in integers would be 1. A raw score of 20000
    // becomes 23465.
    EXPECT_EQ(scaled.score(), raw.score() * 237 / 202);
    EXPECT_EQ(scaled.features[QZ_SPECTRAL_FEATURE_KIND], QZ_SPECTRAL_FEATURE_KIND_FULL);
    // The higher trailing byte, less 35: 100 gives sqrt(65 << 10) = 257.
    enrolled_view.trailing = 100;
    // The lower byte, 50, has no effect: the term is 100 - 35 = 65 from the enrolled side. Its
    // larger root lowers the score, so that a raw 20000 becomes 18443.
    probe_view.trailing = 50;
    EXPECT_EQ(match(view_template(Pattern::LOOP, enrolled_view), view_template(Pattern::LOOP, probe_view), 0,
                    QZ_SPECTRAL_FLAG_FEATURES)
                  .score(),
              raw.score() * 237 / 257);

    const ExactBuffer e(enrolled), p(probe);
    std::vector<uint8_t> work(qz_spectral_match_required_mem(e.data(), e.size(), p.data(), p.size(), 0));
    // The words are score, capacity and kind. The first record has too small a capacity, the
    // second is already filled, and the third is in order but passed without the features flag.
    // All three must come back with score and kind untouched.
    for (const Words &record : {Words{0xEEEE, 12, 0}, Words{0xEEEE, 18, 1}, Words{0xEEEE, 18, 0}}) {
        Words features = record;
        features.resize(QZ_SPECTRAL_FEATURE_WORDS, 0xEEEE);
        const bool fresh = record[1] == 18 && record[2] == 0;
        // Taken only with the flag.
        ASSERT_EQ(qz_spectral_match(work.data(), work.size(), e.data(), e.size(), p.data(), p.size(), 0,
                                    features.data(), nullptr, nullptr,
                                    fresh ? QZ_SPECTRAL_FLAG_RAW_SCORE : ALL_STATISTICS),
                  QZ_RC_OK);
        EXPECT_EQ(features[QZ_SPECTRAL_FEATURE_SCORE], 0xEEEE);
        EXPECT_EQ(features[QZ_SPECTRAL_FEATURE_KIND], record[2]);
    }
}

TEST(SpectralMatch, ReportsShiftsAt500DpiWhateverTheResolution)
{
    // At 1000 dpi a window of 32 x 40 cells of 9 pixels covers what 16 x 20 cover at 500.
    View enrolled_view = centred(0, 0, 0), probe_view = centred(0, 16, -12);
    // Both sides change alike. The window's centre stays where `centred` assumes it: 32 * 9 / 2 =
    // 144 pixels at 1000 dpi are 72 at 500.
    for (View *v : {&enrolled_view, &probe_view}) {
        v->resolution = 1000;
        v->cols = 32;
        v->rows = 40;
    }
    const Match m = match(view_template(Pattern::LOOP, enrolled_view),
                          view_template(Pattern::LOOP, probe_view), 0, ALL_STATISTICS);
    EXPECT_GT(m.score(), LEVEL_9_A);
    EXPECT_LE(angle_difference(m.alignment.rotation, 0), 3);
    // The window moved by (16, -12) pixels at 500 dpi, which the alignment states at 500 dpi.
    EXPECT_NEAR(m.alignment.x, 16, 6);
    // In the window's own pixels the shift would be (32, -24), far outside the tolerance of 6, so
    // that a missing conversion fails here.
    EXPECT_NEAR(m.alignment.y, -12, 6);
}

TEST(SpectralMatch, AnswersNoMatchForFieldsThatCannotOverlap)
{
    const SpectralBytes field = view_template(Pattern::LOOP, centred(0, 0, 0));
    // Sixteen cells of wavelength 0: a well-formed template without a single valid cell.
    const SpectralBytes empty = cells_template(4, 4, std::vector<uint8_t>(32, 0), 9);
    // Valid cells in the left column only, so that the extent is one column wide although the grid
    // has two.
    const SpectralBytes one_column = cells_template(2, 2, {10, 30, 0, 0, 10, 30, 0, 0}, 9);
    for (const SpectralBytes *probe : {&empty, &one_column}) {
        for (int level : {0, 9}) {
            const Match m = match(field, *probe, level, ALL_STATISTICS);
            ASSERT_EQ(m.rc, QZ_RC_OK);
            // Having nothing to compare is an answer and not an error: the call succeeds with
            // score 0, and a refusal is given only where a level asked for a decision.
            EXPECT_EQ(m.decision, level ? 2 : 0);
            EXPECT_EQ(m.score(), 0);
            EXPECT_EQ(m.features[QZ_SPECTRAL_FEATURE_KIND], QZ_SPECTRAL_FEATURE_KIND_SCORE);
        }
        // The same with the sides exchanged, since either field may be the one without enough
        // cells.
        EXPECT_EQ(match(*probe, field, 9, ALL_STATISTICS).decision, 2);
    }
}

TEST(SpectralMatch, RefusesLevelsAboveTwelve)
{
    const SpectralBytes field = view_template(Pattern::LOOP, centred(0, 0, 0));
    // One past the highest level and one below the lowest.
    for (int level : {13, -1}) {
        const Match m = match(field, field, level, ALL_STATISTICS);
        EXPECT_EQ(m.rc, QZI_RC_INVALID_INPUT);
        // The decision starts at -1 in `match`, so the 0 shows that a refused call still resets
        // it, and a caller cannot take an older value for an acceptance.
        EXPECT_EQ(m.decision, 0);
        EXPECT_EQ(m.features[QZ_SPECTRAL_FEATURE_KIND], 0);
    }
    uint8_t work[4096];
    // Level, size and templates are in order here, so the null work buffer alone must be the
    // reason for the refusal.
    EXPECT_EQ(qz_spectral_match(nullptr, sizeof work, field.data(), field.size(), field.data(), field.size(),
                                9, nullptr, nullptr, nullptr, 0),
              QZI_RC_INVALID_INPUT);
}

} // namespace
