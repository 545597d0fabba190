// The FAR tables and the decision that every verifier takes from them.
#include <gmock/gmock.h>

#include <random>

#include "qz/verifier.h"
#include "tests/support/owned.h"

namespace
{

using Session = Owned<qz_session, qz_session_delete>;

// The decision finds its table by the sensor type and size held in the session, so both are set
// before any decision is asked for. A 0 for either stands in the tests below for a value that is
// not set.
Session sensor_session(int32_t type, int32_t size)
{
    Session session(qz_session_create());
    qz_session_set_sensor_type(session.get(), type);
    qz_session_set_sensor_size(session.get(), size);
    return session;
}

// Records with only the table slot, so that the decision is seen apart from any matching.
constexpr qz_verifier HR_TABLES = {nullptr, nullptr, nullptr, ehmhr_verifier_get_score_table, nullptr, nullptr};
// Type 1 with size 8 has a table under HR_TABLES but none here, so one session can show both a
// decision and a refusal.
constexpr qz_verifier EHM_TABLES = {nullptr, nullptr, nullptr, ehm_verifier_get_score_table, nullptr, nullptr};

// Both parts are compared together, because a refusal also gives decision 0 and only the return
// code tells it from a real rejection.
struct Decided {
    qz_rc rc;
    uint32_t decision;
    bool operator==(const Decided &other) const { return rc == other.rc && decision == other.decision; }
};

// GoogleTest prints values through this operator, so a failed comparison shows both numbers
// instead of raw bytes.
std::ostream &operator<<(std::ostream &out, const Decided &decided)
{
    return out << "{rc " << decided.rc << ", decision " << decided.decision << "}";
}

Decided decide(const qz_verifier &verifier, qz_session *session, uint16_t score, uint32_t count, uint32_t level)
{
    // 7 is neither of the two decisions, so a call that returns without writing its output matches
    // no expected value.
    uint32_t decision = 7;
    const qz_rc rc = qz_verifier_decision_from_score(&verifier, session, score, count, level, &decision);
    return {rc, decision};
}

constexpr Decided ACCEPT = {QZ_RC_OK, 1};
constexpr Decided REJECT = {QZ_RC_OK, 0};

// The thresholds of this phone's table, as published, at the boundaries of its rows.
struct Boundary {
    // The number of templates picks the row: 0 and 1 share row 0, 2 has row 1, 3 to 4 row 2, 5 to
    // 8 row 3, 9 to 16 row 4, 17 to 32 row 5, and 33 upwards row 6.
    uint32_t templates;
    uint32_t level;
    uint16_t threshold;
};

TEST(FarDecision, RejectsAtTheThresholdAndAcceptsOneAbove)
{
    const Boundary boundaries[] = {
        {1, 8, 5919},  {1, 9, 6297},  {1, 1, 3345},  {1, 18, 7716}, {0, 9, 6297},  {2, 9, 6451},
        {3, 9, 6573},  {4, 9, 6573},  {5, 9, 6662},  {8, 9, 6662},  {9, 9, 6718},  {16, 9, 6718},
        {17, 9, 6742}, {32, 1, 4403}, {33, 1, 4506}, {33, 18, 8733}, {1000, 12, 7383}, {2, 17, 8031},
    };
    const Session session = sensor_session(1, 8);
    for (const auto &[templates, level, threshold] : boundaries) {
        SCOPED_TRACE(testing::Message() << templates << " templates at level " << level);
        // The comparison is strict: with one template at level 9, a score of 6297 is rejected and
        // 6298 is accepted.
        EXPECT_EQ(decide(HR_TABLES, session.get(), threshold, templates, level), REJECT);
        EXPECT_EQ(decide(HR_TABLES, session.get(), threshold + 1, templates, level), ACCEPT);
    }
}

TEST(FarDecision, LevelZeroAcceptsEveryScoreButZero)
{
    const Session session = sensor_session(1, 8);
    // These counts fall in rows 0, 3 and 6. Level 0 has the threshold 0 in each row, so the strict
    // comparison still turns down a score of 0.
    for (uint32_t templates : {1u, 5u, 40u}) {
        EXPECT_EQ(decide(HR_TABLES, session.get(), 0, templates, 0), REJECT);
        EXPECT_EQ(decide(HR_TABLES, session.get(), 1, templates, 0), ACCEPT);
    }
}

// Each accepted random case must stay accepted one level lower, one row up and one score higher.
// Rejected cases check nothing.
TEST(FarDecision, GrowsStricterWithLevelAndTemplatesAndMilderWithScore)
{
    const Session session = sensor_session(1, 8);
    // The smallest counts that reach rows 0 to 6 in turn, so that row - 1 below really means the
    // neighbouring row of the table.
    const uint32_t counts[] = {1, 2, 3, 5, 9, 17, 33};
    // The fixed seed gives the same sequence on every run, so a failure can be repeated.
    std::mt19937 random(5);
    for (int i = 0; i < 2000; i++) {
        // Scores run from 2000 to 9999, which spans this table's thresholds above level 0, from
        // 3345 to 8733.
        const uint16_t score = uint16_t(2000 + random() % 8000);
        const uint32_t level = random() % QZ_FAR_TABLE_LEVELS;
        const uint32_t row = random() % 7;
        const uint32_t accepted = decide(HR_TABLES, session.get(), score, counts[row], level).decision;
        // Without the level check, level - 1 would wrap round to UINT32_MAX and be refused as
        // invalid.
        if (level > 0 && accepted) {
            EXPECT_EQ(decide(HR_TABLES, session.get(), score, counts[row], level - 1), ACCEPT);
        }
        if (row > 0 && accepted) {
            EXPECT_EQ(decide(HR_TABLES, session.get(), score, counts[row - 1], level), ACCEPT);
        }
        if (accepted) {
            EXPECT_EQ(decide(HR_TABLES, session.get(), score + 1, counts[row], level), ACCEPT);
        }
    }
}

TEST(FarDecision, RefusesWhatItCannotDecide)
{
    const Session hr = sensor_session(1, 8);
    const Session no_type = sensor_session(0, 8);
    const Session no_size = sensor_session(1, 0);
    // Refusals must also write decision 0, replacing the 7 that decide() starts from.
    const Decided invalid = {QZ_RC_INVALID_ARGUMENT, 0};
    const Decided unsupported = {QZ_RC_SENSOR_NOT_SUPPORTED, 0};
    // Levels end at 18, so 19 is the first invalid one. The score 9000 lies above the table's
    // highest threshold, 8733, so no refusal here can be mistaken for a low score.
    EXPECT_EQ(decide(HR_TABLES, hr.get(), 9000, 1, 19), invalid);
    EXPECT_EQ(decide(HR_TABLES, hr.get(), 9000, 1, UINT32_MAX), invalid);
    // An unset type or size is an invalid argument, not an unsupported sensor, although the table
    // getter itself answers "not supported" for such values.
    EXPECT_EQ(decide(HR_TABLES, no_type.get(), 9000, 1, 9), invalid);
    EXPECT_EQ(decide(HR_TABLES, no_size.get(), 9000, 1, 9), invalid);
    // Called directly, since decide() always passes a place for the decision.
    EXPECT_EQ(qz_verifier_decision_from_score(&HR_TABLES, hr.get(), 9000, 1, 9, nullptr), QZ_RC_INVALID_ARGUMENT);
    EXPECT_EQ(qz_verifier_decision_from_score(nullptr, hr.get(), 9000, 1, 9, nullptr), QZ_RC_INVALID_ARGUMENT);
    // The table's own answer comes before the level's.
    EXPECT_EQ(decide(EHM_TABLES, hr.get(), 9000, 1, 19), unsupported);
}

// The entries that every table must have: row 0 at levels 1, 9 and 18, row 6 at level 18.
struct TableChoice {
    // Also becomes the suffix of the test's name, so it must be unique and hold only letters,
    // digits and underscores.
    const char *name;
    const qz_verifier *verifier;
    int32_t type, size;
    uint16_t level_1, level_9, level_18, last_row_level_18;
};

// PrintToStringParamName builds the test names from this output, so anything added here ends up in
// them.
void PrintTo(const TableChoice &choice, std::ostream *out)
{
    *out << choice.name;
}

class FarTable : public testing::TestWithParam<TableChoice>
{
};

// One sensor can have a table in both families with different numbers: type 1 size 5 has 5742 at
// level 9 under EHM_TABLES and 9303 under HR_TABLES.
const TableChoice TABLES[] = {
    {"E12_size1", &EHM_TABLES, 1, 1, 4500, 5733, 7411, 8460},
    {"E12_size2", &EHM_TABLES, 1, 2, 4500, 5733, 7411, 8460},
    {"E3", &EHM_TABLES, 1, 3, 5267, 8336, 12586, 12884},
    {"E5", &EHM_TABLES, 1, 5, 3425, 5742, 6872, 7777},
    {"E7", &EHM_TABLES, 1, 7, 3836, 5087, 5653, 6099},
    {"ET2_size1", &EHM_TABLES, 2, 1, 4523, 5603, 5968, 8100},
    {"ET2_size8", &EHM_TABLES, 2, 8, 4523, 5603, 5968, 8100},
    {"H4", &HR_TABLES, 1, 4, 3012, 6464, 7695, 8461},
    {"H5", &HR_TABLES, 1, 5, 1926, 9303, 12948, 13912},
    {"H6", &HR_TABLES, 1, 6, 2507, 6070, 9081, 9356},
    {"H7", &HR_TABLES, 1, 7, 3206, 5672, 6797, 7400},
    {"H8", &HR_TABLES, 1, 8, 3345, 6297, 7716, 8733},
};
INSTANTIATE_TEST_SUITE_P(Choices, FarTable, testing::ValuesIn(TABLES), testing::PrintToStringParamName());

TEST_P(FarTable, HoldsItsKnownEntriesAndRisesAlongRowsAndDownColumns)
{
    const TableChoice &choice = GetParam();
    const qz_far_table *table = nullptr;
    // These two checks are ASSERTs because the table is dereferenced right after them.
    ASSERT_EQ(choice.verifier->get_far_table(nullptr, choice.type, choice.size, &table), QZ_RC_OK);
    ASSERT_NE(table, nullptr);
    const auto &t = table->thresholds;
    EXPECT_EQ(std::tie(t[0][1], t[0][9], t[0][18], t[6][18]),
              std::tie(choice.level_1, choice.level_9, choice.level_18, choice.last_row_level_18));
    for (uint32_t row = 0; row < QZ_FAR_TABLE_ROWS; row++) {
        // This zero column is what lets level 0 accept every score from 1 upwards.
        EXPECT_EQ(t[row][0], 0u);
        for (uint32_t level = 1; level < QZ_FAR_TABLE_LEVELS; level++) {
            // Along a row the thresholds must rise strictly, while from one row to the next they
            // may stay equal.
            EXPECT_GT(t[row][level], t[row][level - 1]) << "row " << row << " level " << level;
            EXPECT_NE(t[row][level], QZ_FAR_UNSUPPORTED);
            if (row > 0) {
                EXPECT_GE(t[row][level], t[row - 1][level]) << "row " << row << " level " << level;
            }
        }
    }
}

TEST_P(FarTable, DecidesByThatTable)
{
    const TableChoice &choice = GetParam();
    const Session session = sensor_session(choice.type, choice.size);
    EXPECT_EQ(decide(*choice.verifier, session.get(), choice.level_9, 1, 9), REJECT);
    EXPECT_EQ(decide(*choice.verifier, session.get(), choice.level_9 + 1, 1, 9), ACCEPT);
    // 64 templates are more than 32, so they use the last row, whose level 18 entry is the one
    // listed.
    EXPECT_EQ(decide(*choice.verifier, session.get(), choice.last_row_level_18, 64, 18), REJECT);
    EXPECT_EQ(decide(*choice.verifier, session.get(), choice.last_row_level_18 + 1, 64, 18), ACCEPT);
}

TEST(FarTable, OtherSensorsHaveNone)
{
    // Several of these have a table in the other family, such as type 1 size 8 for EHM_TABLES and
    // type 2 size 8 for HR_TABLES, so a getter must not answer for its neighbour.
    const struct {
        const qz_verifier *verifier;
        int32_t type, size;
    } others[] = {{&EHM_TABLES, 1, 4}, {&EHM_TABLES, 1, 6}, {&EHM_TABLES, 1, 8}, {&EHM_TABLES, 1, 0},
                  {&EHM_TABLES, 0, 3}, {&EHM_TABLES, 3, 1}, {&HR_TABLES, 1, 3},  {&HR_TABLES, 1, 9},
                  {&HR_TABLES, 2, 8},  {&HR_TABLES, 0, 8},  {&HR_TABLES, -1, 8}, {&EHM_TABLES, 1, -1}};
    for (const auto &[verifier, type, size] : others) {
        SCOPED_TRACE(testing::Message() << "type " << type << " size " << size);
        static const qz_far_table untouched = {};
        // Starts out non-null, so the null expected below proves that the getter clears the
        // pointer when it refuses.
        const qz_far_table *table = &untouched;
        EXPECT_EQ(verifier->get_far_table(nullptr, type, size, &table), QZ_RC_SENSOR_NOT_SUPPORTED);
        EXPECT_EQ(table, nullptr);
        const Session session = sensor_session(type, size);
        // With a 0 the decision answers "invalid argument" before the table is asked. Negative
        // values do reach the table and are unsupported.
        if (type != 0 && size != 0) {
            EXPECT_EQ(decide(*verifier, session.get(), 9000, 1, 9), (Decided{QZ_RC_SENSOR_NOT_SUPPORTED, 0}));
        }
    }
}

} // namespace
