/*
 * Checks the enrolment engine against test doubles, so that each expectation can be worked out by
 * hand. A test creates an engine, feeds it touches whose pose is written into the pixels, and
 * compares its answers with what the guide recorded and the doubles counted. Record and doubles
 * are process-wide, so the fixture resets them before each test, and some tests reset the record
 * again to look at one run alone. Turned touches have a verifier of their own, driven by a
 * separate table of poses and links. Finalized results are opened through a multitemplate manager
 * to see which touches they hold.
 */
#include "qz/multitemplate_enroll.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "imaging/geometry.h"
#include "qz/multitemplate_manager.h"
#include "tests/algorithm/multitemplate/enroll_doubles.h"
#include "tests/support/failing_allocation.h"

namespace
{

using namespace enroll_doubles;

constexpr uint32_t kType = QZ_TEMPLATE_TYPE_EHM;

// Halves the distance to white, rounding down: 216 is 39 short of 255 and becomes 216 + 19 = 235.
int lightened_value(int p)
{
    return p + (255 - p) / 2;
}

// Engines are locals of the tests, so they are deleted before the session and the finger that the
// fixture holds.
class EnrollEngine : public ::testing::Test
{
protected:
    void SetUp() override
    {
        reset_doubles();
        reset_record();
    }

    // The defaults give an ordinary enrolment of twenty captures without a mosaic. The background
    // is only borrowed from the caller here.
    Engine create(uint16_t captures = 20, const guide *callbacks = &recording_guide, qz_image *background = nullptr,
                  uint32_t strict = 0, uint32_t lock = 1)
    {
        enroll_params params = enroll_params_default;
        params.captures = captures;
        params.strict = strict;
        params.lock = lock;
        params.background = background;
        return Engine(qz_multitemplate_enroll_create(session.get(), finger.get(), nullptr, &test_extractor,
                                                     &test_verifier, callbacks, kType, &params));
    }

    // Runs the touches and answers the last run's code.
    qz_rc run(struct qz_multitemplate_enroll *engine, const std::vector<Touch> &touches,
              uint8_t *coverage = nullptr)
    {
        // A failing touch does not stop the loop, and only the last code is returned, so a test
        // that cares about an earlier touch has to run it separately. An empty list answers
        // QZ_RC_OK.
        qz_rc rc = QZ_RC_OK;
        for (const Touch &touch : touches)
            rc = qz_multitemplate_enroll_run(engine, touch_image(touch).get(), coverage);
        return rc;
    }

    Session session{qz_session_create()};
    Finger finger{qz_finger_create(3, nullptr)};
};

// Some tests pass this record on unchanged, so a different default would also change what they
// enrol.
TEST_F(EnrollEngine, DefaultRecordAsksForHalfTheFinger)
{
    EXPECT_EQ(enroll_params_default.min_quality, 20u);
    EXPECT_EQ(enroll_params_default.coverage, 121u);
    EXPECT_EQ(enroll_params_default.min_area, 64u);
    EXPECT_EQ(enroll_params_default.stable_check, 1u);
    EXPECT_EQ(enroll_params_default.timeout, 30000u);
    EXPECT_EQ(enroll_params_default.captures, 20u);
    EXPECT_EQ(enroll_params_default.lock, 1u);
    EXPECT_EQ(enroll_params_default.strict, 0u);
    EXPECT_EQ(enroll_params_default.max_template_size, 0u);
    EXPECT_EQ(enroll_params_default.background, nullptr);
}

TEST_F(EnrollEngine, CreationRefusesWhatCannotEnrol)
{
    enroll_params params = enroll_params_default;
    // The slots are cleared in copies, since the recording guide is shared by the other tests.
    guide no_progress = recording_guide;
    no_progress.progress = nullptr;
    guide no_event = recording_guide;
    no_event.event = nullptr;
    // Each case spoils one argument and leaves the rest valid, so a refusal can only come from
    // that one.
    struct Case {
        const char *name;
        qz_session *session;
        const qz_extractor *extractor;
        const qz_verifier *verifier;
        const guide *callbacks;
        uint16_t captures;
    } cases[] = {
        {"no captures", session.get(), &test_extractor, &test_verifier, &recording_guide, 0},
        {"no session", nullptr, &test_extractor, &test_verifier, &recording_guide, 20},
        {"no extractor", session.get(), nullptr, &test_verifier, &recording_guide, 20},
        {"no verifier", session.get(), &test_extractor, nullptr, &recording_guide, 20},
        {"no guide", session.get(), &test_extractor, &test_verifier, nullptr, 20},
        {"no progress slot", session.get(), &test_extractor, &test_verifier, &no_progress, 20},
        {"no event slot", session.get(), &test_extractor, &test_verifier, &no_event, 20},
    };
    for (const Case &c : cases) {
        params.captures = c.captures;
        Engine engine(qz_multitemplate_enroll_create(c.session, finger.get(), nullptr, c.extractor,
                                                     c.verifier, c.callbacks, kType, &params));
        EXPECT_EQ(engine, nullptr) << c.name;
    }
    // A refused creation must leave nothing behind in the session, or a later reader would find an
    // engine that does not exist.
    EXPECT_EQ(qz_session_get_context(session.get(), QZ_CONTEXT_ENROLMENT), nullptr);
}

TEST_F(EnrollEngine, FirstCaptureIsKeptAndReported)
{
    Engine engine = create();
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(qz_session_get_context(session.get(), QZ_CONTEXT_ENROLMENT), engine.get());
    // The start value 99 shows that the run writes the coverage. The expected share, 921600 /
    // 87500 = 10.53, is cut to 10, not rounded.
    uint8_t coverage = 99;
    ASSERT_EQ(run(engine.get(), {{1, 0, 0}}, &coverage), QZ_RC_OK);
    EXPECT_EQ(qz_multitemplate_enroll_get_nbr_of_captures(engine.get()), 1);
    ASSERT_EQ(record().events.size(), 1u);
    EXPECT_EQ(record().events[0],
              std::make_pair(QZ_EVENT_ENROLL_PROCESSING, static_cast<void *>(finger.get())));
    // 144 x 64 = 9216 square pixels of 87500.
    EXPECT_EQ(coverage, 10);
    ASSERT_EQ(record().outlines.size(), 1u);
    ASSERT_EQ(record().outlines[0].size(), 1u);
    ASSERT_EQ(record().outlines[0][0].size(), 1u);
    const Rect &rect = record().outlines[0][0][0];
    EXPECT_EQ(rect.id, 1);
    EXPECT_EQ(rect.flags, QZ_ISLAND_RECT_CURRENT);
    // Corners are x, y pairs that go round the capture from its top left: (0, 0), (64, 0), (64,
    // 144), (0, 144). The first capture sets the frame, so it starts at the origin.
    EXPECT_EQ(rect.corners, (std::vector<int16_t>{0, 0, 64, 0, 64, 144, 0, 144}));
    EXPECT_EQ(record().progress, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 20}}));
    // There is no kept capture yet to compare with, so the verifier is not called.
    EXPECT_EQ(doubles().verifications, 0);
}

// The events of the last run of each sequence of touches, and what it kept.
TEST_F(EnrollEngine, EventsTellWhereTheCaptureLies)
{
    // Offsets are compared pairwise. (6, -4) off a kept capture counts as a repeat, while 11
    // columns off is kept. Touches 200 columns apart are beyond the verifier's reach of 48 and do
    // not match at all.
    struct Case {
        const char *name;
        std::vector<Touch> touches;
        std::vector<uint32_t> events;
        uint16_t kept;
    } cases[] = {
        {"on the last capture",
         {{1, 0, 0}, {2, 6, -4}},
         {QZ_EVENT_ENROLL_PROCESSING, QZ_EVENT_ENROLL_OVERLAP, QZ_EVENT_MOVE_MORE},
         1},
        {"on an earlier capture",
         {{1, 0, 0}, {2, 40, 0}, {3, 3, 3}},
         {QZ_EVENT_ENROLL_PROCESSING, QZ_EVENT_ENROLL_OVERLAP},
         2},
        {"just beyond the limit", {{1, 0, 0}, {2, 11, 0}}, {QZ_EVENT_ENROLL_PROCESSING}, 2},
        {"overlapping", {{1, 0, 0}, {2, 30, 20}}, {QZ_EVENT_ENROLL_PROCESSING}, 2},
        {"apart", {{1, 0, 0}, {2, 200, 0}}, {QZ_EVENT_ENROLL_PROCESSING, QZ_EVENT_MOVE_LESS}, 2},
        // Accepted by a kept capture that is not placed itself: not apart.
        {"beside an unplaced capture", {{1, 0, 0}, {2, 200, 0}, {3, 240, 0}}, {QZ_EVENT_ENROLL_PROCESSING}, 3},
    };
    for (const Case &c : cases) {
        reset_record();
        Engine engine = create();
        ASSERT_EQ(run(engine.get(), c.touches), QZ_RC_OK) << c.name;
        // Cuts off the events of the earlier touches. Each expected list begins with the
        // PROCESSING event that opens a run, so the tail is equal only if it is exactly the last
        // run.
        record().events.erase(record().events.begin(), record().events.end() - long(c.events.size()));
        EXPECT_EQ(take_events(), c.events) << c.name;
        EXPECT_EQ(qz_multitemplate_enroll_get_nbr_of_captures(engine.get()), c.kept) << c.name;
    }
}

TEST_F(EnrollEngine, DuplicateStaysInTheOutlineFlagged)
{
    Engine engine = create();
    ASSERT_EQ(run(engine.get(), {{1, 0, 0}, {2, 5, 5}}), QZ_RC_OK);
    ASSERT_EQ(record().outlines.size(), 2u);
    // Index 1 is the outline of the second run. A refused touch still produces one, so the guide
    // can show where it fell.
    const Outline &refused = record().outlines[1];
    ASSERT_EQ(refused.size(), 1u);
    ASSERT_EQ(refused[0].size(), 2u);
    EXPECT_EQ(refused[0][0].id, 1);
    EXPECT_EQ(refused[0][0].flags, 0);
    EXPECT_EQ(refused[0][1].id, 2);
    // It is current because this run took it, and a duplicate because it lies 5 pixels off the
    // first capture.
    EXPECT_EQ(refused[0][1].flags, QZ_ISLAND_RECT_CURRENT | QZ_ISLAND_RECT_DUPLICATE);
    // In the first capture's frame the refused one lies 5 pixels right and down.
    EXPECT_EQ(refused[0][1].corners, (std::vector<int16_t>{5, 5, 69, 5, 69, 149, 5, 149}));

    // A later capture: the refused one keeps its flag, the new one is this run's.
    ASSERT_EQ(run(engine.get(), {{3, 40, 0}}), QZ_RC_OK);
    const Outline &later = record().outlines[2];
    ASSERT_EQ(later.size(), 1u);
    // Kept captures come first and refused ones after them, so touch 2 stands behind touch 3
    // although it was taken earlier. CURRENT has moved on to touch 3.
    std::vector<std::pair<int, uint8_t>> flags;
    for (const Rect &rect : later[0])
        flags.emplace_back(rect.id, rect.flags);
    EXPECT_EQ(flags, (std::vector<std::pair<int, uint8_t>>{
                         {1, 0}, {3, QZ_ISLAND_RECT_CURRENT}, {2, QZ_ISLAND_RECT_DUPLICATE}}));
    EXPECT_EQ(qz_multitemplate_enroll_get_nbr_of_captures(engine.get()), 2);
}

TEST_F(EnrollEngine, UnplacedCaptureIsPlacedOnceLinked)
{
    Engine engine = create();
    uint8_t coverage = 0;
    ASSERT_EQ(run(engine.get(), {{1, 0, 0}, {2, 90, 0}}, &coverage), QZ_RC_OK);
    EXPECT_EQ(take_events(), (std::vector<uint32_t>{QZ_EVENT_ENROLL_PROCESSING, QZ_EVENT_ENROLL_PROCESSING,
                                                    QZ_EVENT_MOVE_LESS}));
    // Only the first capture is placed, and it has an island of its own beside the unplaced one.
    EXPECT_EQ(coverage, 10);
    // The placed island comes first and the unplaced capture follows as an island of its own. It
    // was kept, since it repeats nothing, but it adds no coverage.
    ASSERT_EQ(record().outlines.back().size(), 2u);
    EXPECT_EQ(record().outlines.back()[0].size(), 1u);
    EXPECT_EQ(record().outlines.back()[1][0].id, 2);
    EXPECT_EQ(record().outlines.back()[1][0].flags, QZ_ISLAND_RECT_CURRENT);

    // Between the two it reaches both: all three are placed, 0 to 90 + 64 wide.
    ASSERT_EQ(run(engine.get(), {{3, 45, 0}}, &coverage), QZ_RC_OK);
    // Touch 3 lies 45 columns from both others, within the reach of 48, so no MOVE_LESS is sent.
    EXPECT_EQ(take_events(), (std::vector<uint32_t>{QZ_EVENT_ENROLL_PROCESSING}));
    // 100 x 22176 / 87500 is 25.3, cut to 25.
    EXPECT_EQ(coverage, 100 * 154 * 144 / 87500);
    ASSERT_EQ(record().outlines.back().size(), 1u);
    const std::vector<Rect> &island = record().outlines.back()[0];
    ASSERT_EQ(island.size(), 3u);
    // The island keeps its top, the first capture, and maps the others into its frame.
    EXPECT_EQ(island[0].id, 1);
    // The captures are looked up by id, so the order of the two below the top does not matter.
    // Corner values 0 and 4 are the left and right x.
    for (const Rect &rect : island) {
        const int dx = rect.id == 1 ? 0 : rect.id == 2 ? 90 : 45;
        EXPECT_EQ(rect.corners[0], dx) << rect.id;
        EXPECT_EQ(rect.corners[4], dx + 64) << rect.id;
    }
}

// Touches turned on the finger, at poses in the first touch's frame; the verifier answers how the probe
// lies relative to the enrolled touch, for the pairs that are linked.
struct TurnedFinger {
    // Poses are keyed by touch id. A link holds the smaller id first, and both of its ids need an
    // entry in poses.
    std::map<int, Pose> poses;
    std::set<std::pair<int, int>> links;
};

TurnedFinger &turned_finger()
{
    // The verifier is a plain function with no argument for test data, so it finds its table
    // through this static object. A test fills the table before it creates its engine.
    static TurnedFinger finger;
    return finger;
}

qz_rc verify_turned(qz_session *, qz_template *enrolled, qz_template *probe, uint32_t, uint16_t *score,
                    uint32_t *decision, qz_alignment **alignment, qz_template **)
{
    const TurnedFinger &finger = turned_finger();
    // Only the ids are read from the templates; the offsets in the touch play no part with this
    // verifier.
    const int a = touch_of(enrolled).id, b = touch_of(probe).id;
    *score = 0;
    *decision = 0;
    *alignment = nullptr;
    // The pair is sorted first, so the link {1, 2} is found whichever of the two is the enrolled
    // one. Unlinked pairs end here as a valid answer without a match.
    if (!finger.links.count({std::min(a, b), std::max(a, b)}))
        return QZ_RC_OK;
    // Both poses are given in the first touch's frame, so their difference leaves just how one
    // touch lies against the other. A linked id without a pose would make at() throw.
    const Alignment from = make_alignment(finger.poses.at(a)), to = make_alignment(finger.poses.at(b));
    *alignment = qz_alignment_difference(to.get(), from.get());
    *score = 900;
    *decision = 1;
    return *alignment ? QZ_RC_OK : QZ_RC_OUT_OF_MEMORY;
}

const qz_verifier turned_verifier = {verify_turned, nullptr, nullptr, nullptr, nullptr, nullptr};

// The coverage of captures at these poses, as the hull of their corners.
uint8_t coverage_at(const std::vector<Pose> &poses)
{
    // Works out the expected value from the poses alone, without the engine's own placing. The
    // order of the corners is free, because only their hull is measured.
    std::vector<bal_point> corners;
    for (const Pose &pose : poses) {
        const Alignment alignment = make_alignment(pose);
        const int16_t xs[4] = {0, 0, kCols, kCols}, ys[4] = {0, kRows, 0, kRows};
        for (int k = 0; k < 4; ++k) {
            bal_point point;
            qz_alignment_transform_point(alignment.get(), xs[k], ys[k], &point.x, &point.y);
            corners.push_back(point);
        }
    }
    bal_polygon *hull = bal_polygon_create();
    bal_convex_hull_from_points(hull, corners.data(), uint32_t(corners.size()));
    // The area has to be read before the hull is deleted.
    const int64_t area = bal_polygon_area(hull);
    bal_polygon_delete(hull);
    // The cap is applied in 64 bits, before the value is narrowed to a byte. An area of 262500
    // would give 300, which a byte would turn into 44.
    return uint8_t(std::min<int64_t>(100 * area / 87500, 100));
}

// A capture placed through a turned one lies where the finger says, whether it is placed on its own run or
// later, when a capture links it. Quarter turns keep the arithmetic exact.
TEST_F(EnrollEngine, CapturesArePlacedThroughTurnedOnes)
{
    // Touches 1 and 3 are not linked, so touch 3 can reach the first frame only through touch 2,
    // which is itself shifted and turned.
    turned_finger() = {{{1, {0, 0, 0}}, {2, {40, 10, 64}}, {3, {70, -20, 128}}}, {{1, 2}, {2, 3}}};
    const uint8_t expected = coverage_at({{0, 0, 0}, {40, 10, 64}, {70, -20, 128}});
    // Makes sure touch 3 widens the hull. Otherwise the coverage would be the same with touch 3
    // left unplaced, and the test would show nothing.
    ASSERT_GT(expected, coverage_at({{0, 0, 0}, {40, 10, 64}}));
    // In the order 1, 2, 3 the third touch is placed on its own run. In the order 1, 3, 2 it waits
    // unplaced until touch 2 links it.
    for (const std::vector<int> &order : {std::vector<int>{1, 2, 3}, std::vector<int>{1, 3, 2}}) {
        SCOPED_TRACE(order[1]);
        enroll_params params = enroll_params_default;
        Engine engine(qz_multitemplate_enroll_create(session.get(), finger.get(), nullptr, &test_extractor,
                                                     &turned_verifier, &recording_guide, kType, &params));
        ASSERT_NE(engine, nullptr);
        uint8_t coverage = 0;
        for (int id : order)
            ASSERT_EQ(qz_multitemplate_enroll_run(engine.get(), touch_image({id, 0, 0}).get(), &coverage), QZ_RC_OK);
        EXPECT_EQ(qz_multitemplate_enroll_get_nbr_of_captures(engine.get()), 3);
        EXPECT_EQ(coverage, expected);
    }
}

TEST_F(EnrollEngine, CoverageGrowsWithTheHullOfPlacedCaptures)
{
    // Side by side, two captures span 104 x 144 = 14976 square pixels, or 17 %. Shifted by 40 both
    // ways, the hull is the 104 x 184 box less two corner triangles that together make 40 x 40:
    // 17536, or 20 %.
    struct Case {
        std::vector<Touch> touches;
        uint8_t coverage;
    } cases[] = {
        {{{1, 0, 0}}, 10},
        {{{1, 0, 0}, {2, 40, 0}}, 100 * 104 * 144 / 87500},
        {{{1, 0, 0}, {2, 40, 40}}, (100 * (104 * 184 - 40 * 40)) / 87500},
        // Far apart in a chain: the hull passes 87500 square pixels.
        {{{1, 0, 0},
          {2, 45, 45},
          {3, 90, 90},
          {4, 135, 135},
          {5, 180, 180},
          {6, 225, 225},
          {7, 270, 270},
          {8, 270, 0},
          {9, 225, 45},
          {10, 180, 90}},
         100},
    };
    // In the chain, touches 8 and 9 stay unplaced until touch 10 links touch 9 to touch 4. Touches
    // 1 to 7 alone give a hull of 65376, or 74 %; with touch 8 it is 334 x 414 - 270 x 270 / 2 =
    // 101826, which would be 116 % and is capped at 100.
    for (const Case &c : cases) {
        Engine engine = create();
        uint8_t coverage = 0;
        ASSERT_EQ(run(engine.get(), c.touches, &coverage), QZ_RC_OK);
        EXPECT_EQ(coverage, c.coverage) << c.touches.size();
    }
}

TEST_F(EnrollEngine, RunAfterTheLastCaptureTakesNothing)
{
    Engine engine = create(3);
    ASSERT_EQ(run(engine.get(), {{1, 0, 0}, {2, 30, 0}, {3, 0, 30}}), QZ_RC_OK);
    // The counts are taken before the extra run, because the limit has to be checked before any
    // extraction is spent on it. The coverage of 77 must survive the refusal too.
    const int extractions = doubles().extractions;
    reset_record();
    uint8_t coverage = 77;
    EXPECT_EQ(run(engine.get(), {{4, 30, 30}}, &coverage), QZ_RC_CAPACITY);
    EXPECT_EQ(doubles().extractions, extractions);
    EXPECT_EQ(coverage, 77);
    EXPECT_TRUE(record().events.empty());
    EXPECT_TRUE(record().progress.empty());
    EXPECT_EQ(qz_multitemplate_enroll_get_nbr_of_captures(engine.get()), 3);
}

TEST_F(EnrollEngine, BadImagesAreRefusedBeforeExtraction)
{
    Engine engine = create();
    EXPECT_EQ(qz_multitemplate_enroll_run(engine.get(), nullptr, nullptr), QZ_RC_INVALID_ARGUMENT);
    // One resolution at a time is zero, first the vertical and then the horizontal. The size in
    // square pixels depends on both, so neither may be missing.
    EXPECT_EQ(qz_multitemplate_enroll_run(engine.get(), touch_image({1, 0, 0}, 0, 500).get(), nullptr),
              QZ_RC_INVALID_ARGUMENT);
    EXPECT_EQ(qz_multitemplate_enroll_run(engine.get(), touch_image({1, 0, 0}, 500, 0).get(), nullptr),
              QZ_RC_INVALID_ARGUMENT);
    EXPECT_EQ(qz_multitemplate_enroll_run(nullptr, touch_image({1, 0, 0}).get(), nullptr),
              QZ_RC_INVALID_ARGUMENT);
    EXPECT_EQ(doubles().extractions, 0);

    doubles().extractor_rc = QZ_RC_INVALID_DATA;
    EXPECT_EQ(run(engine.get(), {{1, 0, 0}}), QZ_RC_INVALID_DATA);
    // An extraction that fails reports nothing at all, so even the PROCESSING event is sent only
    // once a template exists.
    EXPECT_TRUE(record().events.empty());
    EXPECT_TRUE(record().progress.empty());
    EXPECT_EQ(qz_multitemplate_enroll_get_nbr_of_captures(engine.get()), 0);
}

TEST_F(EnrollEngine, CaptureSizeFollowsTheResolution)
{
    Engine engine = create();
    uint8_t coverage = 0;
    // At 250 dpi the same pixels cover four times the area.
    ASSERT_EQ(qz_multitemplate_enroll_run(engine.get(), touch_image({1, 0, 0}, 250, 250).get(), &coverage),
              QZ_RC_OK);
    // 144 rows at 250 dpi become 288 at 500, and 64 columns become 128. That makes 36864 square
    // pixels, 42 % after cutting. The corners below are in the same 500 dpi units.
    EXPECT_EQ(coverage, 100 * 288 * 128 / 87500);
    EXPECT_EQ(record().outlines[0][0][0].corners, (std::vector<int16_t>{0, 0, 128, 0, 128, 288, 0, 288}));
}

TEST_F(EnrollEngine, VerifierErrorDiscardsTheCapture)
{
    Engine engine = create(3);
    // The knob looks at the probe, and the engine passes the new capture as the probe, so touch 2
    // fails against whichever kept capture it meets.
    doubles().fail_probe = 2;
    ASSERT_EQ(run(engine.get(), {{1, 0, 0}}), QZ_RC_OK);
    // Leaves only the failed run and those after it in the record, so the outlines counted below
    // start from zero.
    reset_record();
    EXPECT_EQ(run(engine.get(), {{2, 20, 0}}), QZ_RC_INVALID_DATA);
    EXPECT_EQ(qz_multitemplate_enroll_get_nbr_of_captures(engine.get()), 1);
    EXPECT_TRUE(record().outlines.empty());
    ASSERT_EQ(run(engine.get(), {{3, 30, 0}}), QZ_RC_OK);
    EXPECT_EQ(qz_multitemplate_enroll_get_nbr_of_captures(engine.get()), 2);
    // The failed capture is in no island: the islands hold the two kept ones only.
    ASSERT_EQ(record().outlines.size(), 1u);
    ASSERT_EQ(record().outlines[0].size(), 1u);
    ASSERT_EQ(record().outlines[0][0].size(), 2u);
    EXPECT_EQ(record().outlines[0][0][1].id, 3);
    // This touch fills the third and last place. Had the failed capture used one up, the engine
    // would answer QZ_RC_CAPACITY here.
    ASSERT_EQ(run(engine.get(), {{4, 0, 30}}), QZ_RC_OK);
    EXPECT_EQ(qz_multitemplate_enroll_get_nbr_of_captures(engine.get()), 3);

    // Finalizing sees the three kept captures and nothing of the failed one.
    qz_template *result = nullptr;
    ASSERT_EQ(qz_multitemplate_enroll_finalize_template(engine.get(), 30, &result), QZ_RC_OK);
    Template owned(result);
    qz_multitemplate_manager *manager = qz_multitemplate_manager_create_with_template(owned.get());
    ASSERT_NE(manager, nullptr);
    ASSERT_EQ(qz_multitemplate_manager_get_nbr_of_templates(manager), 3);
    std::vector<int> ids;
    // The extractor double copies the touch into the template, so the id can be read back from
    // each stored one.
    for (uint32_t k = 0; k < 3; ++k) {
        Template instance(qz_multitemplate_manager_get_template(manager, k, nullptr, nullptr));
        ids.push_back(touch_of(instance.get()).id);
    }
    // The order in which the manager hands the templates out is not part of the check, so the ids
    // are sorted first.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<int>{1, 3, 4}));
    qz_multitemplate_manager_delete(manager);
}

// The error comes after the capture was accepted by a kept one: that match is forgotten with the capture.
TEST_F(EnrollEngine, VerifierErrorAfterAnAcceptedMatchLeavesNoTrace)
{
    Engine engine = create(5);
    // The failure below is set relative to the count of verifications so far, so it does not
    // depend on how many these two runs used.
    ASSERT_EQ(run(engine.get(), {{1, 0, 0}, {2, 30, 0}}), QZ_RC_OK);
    // Capture 3 is accepted by capture 1, then its match with capture 2 fails.
    doubles().fail_verification = doubles().verifications + 2;
    EXPECT_EQ(run(engine.get(), {{3, 15, 0}}), QZ_RC_INVALID_DATA);
    EXPECT_EQ(qz_multitemplate_enroll_get_nbr_of_captures(engine.get()), 2);
    reset_record();
    // Touch 4 is 30 pixels from both kept captures in one or both directions and matches each. A
    // leftover of the failed capture's match would show as a fourth rectangle in this island.
    ASSERT_EQ(run(engine.get(), {{4, 0, 30}}), QZ_RC_OK);
    ASSERT_EQ(record().outlines.size(), 1u);
    ASSERT_EQ(record().outlines[0].size(), 1u);
    std::vector<int> ids;
    for (const Rect &rect : record().outlines[0][0])
        ids.push_back(rect.id);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<int>{1, 2, 4}));

    qz_template *result = nullptr;
    ASSERT_EQ(qz_multitemplate_enroll_finalize_template(engine.get(), 30, &result), QZ_RC_OK);
    Template owned(result);
    qz_multitemplate_manager *manager = qz_multitemplate_manager_create_with_template(owned.get());
    ASSERT_NE(manager, nullptr);
    // Three again means touches 1, 2 and 4: the failed capture is missing from the result as well
    // as from the outline.
    EXPECT_EQ(qz_multitemplate_manager_get_nbr_of_templates(manager), 3);
    qz_multitemplate_manager_delete(manager);
}

// Sixteen touches in a 4 x 4 grid, each overlapping its neighbours.
std::vector<Touch> grid_touches()
{
    std::vector<Touch> touches;
    // Ids run from 1 to 16, row by row: k = 5 is touch 6 at (30, 30). Steps of 30 are within the
    // reach of 48, and two steps, 60, are not, so the ends of a row are linked only through those
    // between.
    for (int k = 0; k < 16; ++k)
        touches.push_back({k + 1, 30 * (k % 4), 30 * (k / 4)});
    return touches;
}

TEST_F(EnrollEngine, FinalizeEnrolsTheWholeIslandWithinTheQuota)
{
    // The quota is the smallest of three values. For a limit of 30 they are 30, 16 and 31, so all
    // sixteen are enrolled; for a limit of 5 they are 5, 16 and 6, so five are.
    struct Case {
        uint8_t max_templates;
        uint32_t lock;
        uint8_t enrolled;
    } cases[] = {
        {30, 0, 16}, // quota min(30, 16, 30 x 16 / 16 + 1)
        {30, 1, 16},
        {5, 0, 5},
    };
    for (const Case &c : cases) {
        Engine engine = create(16, &recording_guide, nullptr, 0, c.lock);
        ASSERT_EQ(run(engine.get(), grid_touches()), QZ_RC_OK);
        ASSERT_EQ(qz_multitemplate_enroll_get_nbr_of_captures(engine.get()), 16);
        // The level of a match without strict; StrictMatchesAtTheHigherLevel expects 8 instead.
        EXPECT_EQ(doubles().far_level, 6u);
        qz_template *result = nullptr;
        ASSERT_EQ(qz_multitemplate_enroll_finalize_template(engine.get(), c.max_templates, &result), QZ_RC_OK);
        Template owned(result);
        qz_multitemplate_manager *manager = qz_multitemplate_manager_create_with_template(owned.get());
        ASSERT_NE(manager, nullptr);
        EXPECT_EQ(qz_multitemplate_manager_get_nbr_of_templates(manager), c.enrolled) << int(c.max_templates);
        // The lock set at creation ends up in the finished multitemplate, where it turns further
        // updates off.
        EXPECT_EQ(qz_multitemplate_manager_allows_further_updates(manager), c.lock ? 0 : 1);
        qz_multitemplate_manager_delete(manager);
        // Finalizing again gives the same.
        ASSERT_EQ(qz_multitemplate_enroll_finalize_template(engine.get(), c.max_templates, &result), QZ_RC_OK);
        // The first result already belongs to owned, so writing over the plain pointer loses
        // nothing. Finalizing must not use up the engine's captures.
        Template again(result);
        EXPECT_TRUE(qz_template_is_copy(owned.get(), again.get()));
    }
}

// Finalizing before every capture is taken, after a refused one: the kept captures' matches are read
// from the engine's square of all captures. A chain links them into one island.
TEST_F(EnrollEngine, FinalizeBeforeTheLastCaptureKeepsTheIsland)
{
    for (uint32_t strict : {0u, 1u}) {
        SCOPED_TRACE(strict);
        Engine engine = create(20, &recording_guide, nullptr, strict);
        // Touch 3 lies (2, 3) off touch 2 and is refused. Touch 4 reaches touch 2 at 40 columns
        // but not touch 1 at 80, so the three kept ones hang together through the middle one.
        ASSERT_EQ(run(engine.get(), {{1, 0, 0}, {2, 40, 0}, {3, 42, 3}, {4, 80, 0}}), QZ_RC_OK);
        ASSERT_EQ(qz_multitemplate_enroll_get_nbr_of_captures(engine.get()), 3);
        qz_template *result = nullptr;
        ASSERT_EQ(qz_multitemplate_enroll_finalize_template(engine.get(), 30, &result), QZ_RC_OK);
        Template owned(result);
        qz_multitemplate_manager *manager = qz_multitemplate_manager_create_with_template(owned.get());
        ASSERT_NE(manager, nullptr);
        EXPECT_EQ(qz_multitemplate_manager_get_nbr_of_templates(manager), 3);
        EXPECT_EQ(qz_multitemplate_manager_get_nbr_of_unenrolled_templates(manager), 0);
        for (uint32_t k = 0; k < 3; ++k) {
            // Starts at 99, so a call that does not report the island fails. All three have to be
            // in island 0.
            uint8_t island = 99;
            Template instance(qz_multitemplate_manager_get_template(manager, k, nullptr, &island));
            EXPECT_EQ(island, 0) << k;
        }
        qz_multitemplate_manager_delete(manager);
    }
}

TEST_F(EnrollEngine, FinalizePassesOnTheSelectionsCode)
{
    Engine engine = create();
    ASSERT_EQ(run(engine.get(), {{1, 0, 0}, {2, 30, 0}}), QZ_RC_OK);
    // An address that is never followed, only a value other than null. It shows that a failing
    // finalize clears the output, so a caller cannot delete a stale pointer.
    qz_template *result = reinterpret_cast<qz_template *>(1);
    EXPECT_EQ(qz_multitemplate_enroll_finalize_template(engine.get(), 0, &result), QZ_RC_CAPACITY);
    EXPECT_EQ(result, nullptr);
}

TEST_F(EnrollEngine, StrictMatchesAtTheHigherLevel)
{
    Engine engine = create(20, &recording_guide, nullptr, 1);
    // It takes two touches, since the level is noted by the verifier double and a first capture
    // has nothing to be verified against.
    ASSERT_EQ(run(engine.get(), {{1, 0, 0}, {2, 30, 0}}), QZ_RC_OK);
    EXPECT_EQ(doubles().far_level, 8u);
}

TEST_F(EnrollEngine, FinalizeNeedsAnOutput)
{
    Engine engine = create();
    ASSERT_EQ(run(engine.get(), {{1, 0, 0}}), QZ_RC_OK);
    EXPECT_EQ(qz_multitemplate_enroll_finalize_template(engine.get(), 30, nullptr), QZ_RC_INVALID_ARGUMENT);
    qz_template *result = reinterpret_cast<qz_template *>(1);
    // The output is cleared even when there is no engine to finalize.
    EXPECT_EQ(qz_multitemplate_enroll_finalize_template(nullptr, 30, &result), QZ_RC_INVALID_ARGUMENT);
    EXPECT_EQ(result, nullptr);
}

TEST_F(EnrollEngine, IslandsSlotIsOptionalAndItsAnswerDecidesWhoFrees)
{
    // Without the slot nothing is built; with an answer other than 1 the receiver frees (the recording
    // guide does), with 1 the engine does. LeakSanitizer judges both.
    for (int answer : {0, 1, 2}) {
        reset_record();
        // Has to follow the reset, which would put the answer back to 1.
        record().islands_answer = answer;
        Engine engine = create();
        // Touch 3 is a duplicate of touch 1, so outlines with a refused capture are handed over
        // and freed as well.
        ASSERT_EQ(run(engine.get(), {{1, 0, 0}, {2, 30, 0}, {3, 4, 0}}), QZ_RC_OK);
        EXPECT_EQ(record().outlines.size(), 3u);
    }
    reset_record();
    Engine engine = create(20, &guide_without_islands);
    ASSERT_EQ(run(engine.get(), {{1, 0, 0}, {2, 30, 0}}), QZ_RC_OK);
    EXPECT_TRUE(record().outlines.empty());
    // Progress is still told after each of the two runs; leaving out the islands slot silences the
    // outlines only.
    EXPECT_EQ(record().progress.size(), 2u);
}

TEST_F(EnrollEngine, DeleteWithdrawsOnlyItsOwnRegistration)
{
    Engine first = create();
    Engine second = create();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // The session has one place for an enrolment engine, and the second creation takes it over
    // from the first.
    EXPECT_EQ(qz_session_get_context(session.get(), QZ_CONTEXT_ENROLMENT), second.get());
    // The first engine is no longer the registered one, so deleting it must leave the entry of the
    // second alone.
    first.reset();
    EXPECT_EQ(qz_session_get_context(session.get(), QZ_CONTEXT_ENROLMENT), second.get());
    second.reset();
    EXPECT_EQ(qz_session_get_context(session.get(), QZ_CONTEXT_ENROLMENT), nullptr);
    qz_multitemplate_enroll_delete(nullptr);
}

TEST_F(EnrollEngine, EngineOutlivesTheCallersReferences)
{
    qz_session *own_session = qz_session_create();
    qz_finger *own_finger = qz_finger_create(1, nullptr);
    enroll_params params = enroll_params_default;
    struct qz_multitemplate_enroll *engine = qz_multitemplate_enroll_create(
        own_session, own_finger, nullptr, &test_extractor, &test_verifier, &recording_guide, kType, &params);
    // From here the engine's own hold on session and finger is all that keeps them alive; without
    // it the runs below would use freed memory.
    qz_session_delete(own_session);
    qz_finger_delete(own_finger);
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(run(engine, {{1, 0, 0}, {2, 30, 0}}), QZ_RC_OK);
    // The finger is told as the very object given at creation, not as a copy. The pointer is only
    // compared here.
    EXPECT_EQ(record().events[0].second, own_finger);
    qz_multitemplate_enroll_delete(engine);
}

TEST_F(EnrollEngine, MosaicRevealsPlacedCaptures)
{
    // A background of grey 100 with one darker row.
    std::vector<uint8_t> pixels(200 * 120, 100);
    // Row 60 of the background lands on canvas row 110, below the margin of 50. The test uses it
    // to see that the revealed picture is in the right place.
    for (int c = 0; c < 120; ++c)
        pixels[size_t(60) * 120 + size_t(c)] = 10;
    Image background(qz_image_create(200, 120, 500, 500, pixels.data(), 0));
    Engine engine = create(20, &recording_guide, background.get());
    ASSERT_NE(engine, nullptr);
    // The fresh canvas: a margin of 50, the background brightened by 75 %.
    ASSERT_EQ(record().images.size(), 1u);
    qz_image *canvas = record().images[0].get();
    // 200 + 2 x 50 rows and 120 + 2 x 50 columns.
    ASSERT_EQ(qz_image_get_rows(canvas), 300);
    ASSERT_EQ(qz_image_get_cols(canvas), 220);
    EXPECT_EQ(qz_image_get_impression_type(canvas), 29u);
    const uint8_t *fresh = qz_image_get_pixels(canvas);
    EXPECT_EQ(fresh[0], 255);
    // The first background pixel inside the margin. 75 x 155 / 100 is cut to 116, so grey 100
    // becomes 216.
    EXPECT_EQ(fresh[size_t(50) * 220 + 50], 100 + 75 * 155 / 100);

    ASSERT_EQ(run(engine.get(), {{1, 0, 0}}), QZ_RC_OK);
    ASSERT_EQ(record().images.size(), 2u);
    // The capture is centred: offset ((220 - 64) / 2, (300 - 144) / 2) = (78, 78).
    const uint8_t *shown = qz_image_get_pixels(record().images[1].get());
    // Takes the row first. The capture covers rows 78 to 221 and columns 78 to 141, so column 160
    // is already outside it.
    const auto at = [&](int row, int col) { return shown[size_t(row) * 220 + size_t(col)]; };
    EXPECT_EQ(at(78, 78), 0) << "outline";
    EXPECT_EQ(at(100, 100), 100) << "revealed background";
    EXPECT_EQ(at(110, 100), 10) << "revealed dark row";
    EXPECT_EQ(at(100, 160), lightened_value(100 + 75 * 155 / 100)) << "outside, lightened";

    // A placed capture shows a new picture, one that overlaps nothing does not.
    ASSERT_EQ(run(engine.get(), {{2, 30, 0}, {3, 200, 200}}), QZ_RC_OK);
    // Touch 2 adds the third picture. Touch 3 is out of reach of both placed captures, so it is
    // kept but nothing is drawn.
    EXPECT_EQ(record().images.size(), 3u);

    // The fifth kept capture moves the mosaic and shows itself; finalizing shows the last picture.
    ASSERT_EQ(run(engine.get(), {{4, 0, 30}, {5, 30, 30}}), QZ_RC_OK);
    // The unplaced touch 3 counts as kept, which makes touch 5 the fifth. Moving the mosaic does
    // not add a picture of its own: each of the two runs shows one.
    EXPECT_EQ(record().images.size(), 5u);
    qz_template *result = nullptr;
    ASSERT_EQ(qz_multitemplate_enroll_finalize_template(engine.get(), 30, &result), QZ_RC_OK);
    qz_template_delete(result);
    ASSERT_EQ(record().images.size(), 6u);
    const uint8_t *last = qz_image_get_pixels(record().images.back().get());
    // White stays white under lightened_value, so the margin is unchanged. The background's last
    // pixel is at row 50 + 199 and column 50 + 119, and goes from 216 to 235, lightened once and
    // not once per capture.
    EXPECT_EQ(last[0], 255) << "margin";
    // The background's far corner lies outside every capture: lightened once more.
    EXPECT_EQ(last[size_t(249) * 220 + 169], lightened_value(100 + 75 * 155 / 100));
}

TEST_F(EnrollEngine, RunsSurviveAllocationFailures)
{
    // The body answers true only if no step failed. It starts with a fresh record each time, as it
    // may be run again with an allocation failing at another point.
    expect_survives_out_of_memory([&] {
        reset_record();
        Engine engine = create();
        if (!engine)
            return false;
        uint8_t coverage;
        bool ok = true;
        // The touches lead through a first capture, an unplaced one, one that links both and a
        // duplicate. The run stands before ok in the condition, so after a failure the remaining
        // touches are still run on the same engine and not skipped.
        for (const Touch &touch : std::vector<Touch>{{1, 0, 0}, {2, 90, 0}, {3, 45, 0}, {4, 47, 2}})
            ok = qz_multitemplate_enroll_run(engine.get(), touch_image(touch).get(), &coverage) == QZ_RC_OK &&
                 ok;
        return ok;
    });
}

} // namespace
