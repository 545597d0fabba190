// The capture helpers against a scripted reader and estimator. Every image of a script is made before the
// capture and keeps one reference of the script's own, so that a count other than 1 after the capture
// shows a leak or a double release.
#include "qz/capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "algorithm/front/recent_captures.h"
#include "tests/support/failing_allocation.h"

namespace
{

// A scripted image: its pixels carry the rating the estimator gives it and the finger it shows.
qz_image *make_image(uint8_t quality, uint16_t area, uint8_t finger = 1)
{
    // The area is split into two bytes, high one first: 150 is stored as 0 and 150, 300 would be 1
    // and 44. scripted_compute puts them together again, so the two functions must change
    // together.
    const uint8_t pixels[4] = {quality, static_cast<uint8_t>(area >> 8), static_cast<uint8_t>(area), finger};
    return qz_image_create(2, 2, 500, 500, pixels, 0);
}

// Quality 60 and area 150 pass the limits 15 and 100 that the tests use for the most part.
qz_image *good(uint8_t finger = 1)
{
    return make_image(60, 150, finger);
}

// A rating of 0 and 0 counts as no finger on the reader.
qz_image *absent()
{
    return make_image(0, 0);
}

// Both the script's settings and what it saw. The count of computes includes the one that fails.
// The image pointers hold no reference and are good for comparing only.
struct Estimator {
    int computes = 0;
    int compares = 0;
    int fail_compute = -1; // the number of the compute that fails
    std::vector<std::pair<qz_image *, qz_image *>> compared;
};
// The estimator's functions get no user data, so they find their state here. The fixture sets it
// before each test and clears it afterwards.
Estimator *estimator_state;

qz_rc scripted_compute(qz_session *, qz_image *image, qz_quality_value **quality)
{
    // The old count is compared, so 0 makes the first compute fail, and the -1 it starts with
    // matches none. A single compute fails; those after it work again.
    if (estimator_state->computes++ == estimator_state->fail_compute)
        return QZ_RC_INTERNAL;
    const uint8_t *p = qz_image_get_pixels(image);
    *quality = qz_quality_create(p[0], static_cast<uint16_t>(p[1] << 8 | p[2]), 0);
    if (!*quality)
        return QZ_RC_OUT_OF_MEMORY;
    // The value is also attached to the image, which is how a test can later read the quality 60
    // from the chosen image.
    qz_image_set_quality_values(image, *quality);
    return QZ_RC_OK;
}

// Compares the finger byte alone, and keeps the pair in the order it was given, so that a test can
// check which image came first.
qz_rc scripted_compare(qz_session *, qz_image *a, qz_image *b, uint32_t *same)
{
    estimator_state->compares++;
    estimator_state->compared.emplace_back(a, b);
    *same = qz_image_get_pixels(a)[3] == qz_image_get_pixels(b)[3];
    return QZ_RC_OK;
}

const qz_quality_estimator kEstimator = {scripted_compute, scripted_compare};

// What the guide saw.
struct Trace {
    std::vector<uint32_t> events;
    // Filled together with the events, so an index means the same call in both.
    std::vector<void *> arguments;
    std::vector<qz_image *> shown;
    std::vector<std::pair<uint32_t, uint32_t>> limits; // of each quality call
    std::vector<qz_image *> finals;
    std::vector<uint32_t> query_answers; // the answers to give, in turn; 1 when used up
    int queries = 0;
    qz_reader *cancel_on_round_end = nullptr;
};
Trace *trace;
// For a guide function written as a lambda: it has to convert to a plain function pointer and so
// cannot capture the reader.
qz_reader *cancel_target;

// The cancel is sent from inside the callback, at the end of a round. The scripted reader is idle
// at that moment and will have forgotten it when the next round starts.
uint32_t on_event(qz_session *session, uint32_t code, void *argument)
{
    trace->events.push_back(code);
    trace->arguments.push_back(argument);
    if (code == QZ_EVENT_CAPTURE_END && trace->cancel_on_round_end)
        qz_cancel_capture(session, trace->cancel_on_round_end);
    return 0;
}

// The answer arrives as 1, meaning accept, and stays so when the list is used up. With {0} the
// first image is refused and the second taken.
uint32_t on_query(qz_session *, uint32_t question, uint32_t *answer)
{
    EXPECT_EQ(question, QZ_GUIDE_QUERY_ACCEPT);
    EXPECT_EQ(*answer, 1u);
    const size_t n = static_cast<size_t>(trace->queries++);
    if (n < trace->query_answers.size())
        *answer = trace->query_answers[n];
    return 0;
}

// Stores the pointer without a reference, as on_final does. That is enough to count the images and
// to tell which one it was.
uint32_t on_image(qz_session *, qz_image *image)
{
    trace->shown.push_back(image);
    return 0;
}

uint32_t on_quality(qz_session *, qz_quality_value *, uint32_t min_quality, uint32_t min_area)
{
    trace->limits.emplace_back(min_quality, min_area);
    return 0;
}

uint32_t on_final(qz_session *, qz_image *image)
{
    trace->finals.push_back(image);
    return 0;
}

// The guide is emptied first, so a member that is not set here is null.
guide make_guide()
{
    guide g = {};
    g.event = on_event;
    g.query = on_query;
    g.image = on_image;
    g.quality = on_quality;
    g.final_image = on_final;
    return g;
}

// One event of a round. The script hands out an extra reference with each delivery and keeps its
// own until it is destroyed.
struct Step {
    uint32_t event;
    qz_image *image; // the script's reference; may be null
    int delay_ms;    // before the step, so that captures lie that far apart at least
};

// What the reader does in one call of its capture function. A copy of a round copies the pointers
// without new references, so the images belong to the copy in the script.
struct Round {
    std::vector<Step> steps;
    qz_rc result = QZ_RC_OK;     // when not cancelled
    bool until_cancel = false;   // after its steps, block until a cancel comes
    bool ignore_cancel = false;  // deliver every step even after a cancel
};

// The reader's own state; capture_cancel may come from another thread.
struct Script {
    std::vector<Round> rounds;
    size_t next_round = 0;
    std::vector<uint32_t> answers; // of the callback
    int cancels = 0;
    // Guards the cancel count and the two flags, which another thread may touch. The rounds, the
    // position in them and the answers are used by the capturing thread without it.
    std::mutex mutex;
    std::condition_variable changed;
    bool cancelled = false;
    // Tells a cancelling thread that the round has played its steps and is now waiting.
    bool blocked = false;

    // Gives up the script's references. A reader that uses this script as its context must be gone
    // or idle by then.
    ~Script()
    {
        for (const Round &round : rounds)
            for (const Step &step : round.steps)
                qz_image_delete(step.image);
    }

    // Every image is back to the script's own reference, except those in `kept` with one more.
    void expect_released(const std::vector<qz_image *> &kept = {}) const
    {
        for (const Round &round : rounds)
            for (const Step &step : round.steps)
                if (step.image) {
                    // A kept image has two references, the script's and the one its receiver got.
                    // Null in the list is harmless, since steps without an image are not checked.
                    const bool is_kept = std::find(kept.begin(), kept.end(), step.image) != kept.end();
                    EXPECT_EQ(qz_image_get_num_refs(step.image), is_kept ? 2u : 1u);
                }
    }
};

// Plays the next round. Each step passes the callback a reference of its own, which the callback's
// side has to release even for an image it does not want.
qz_rc script_capture_image(qz_reader *reader, qz_reader_callback callback, void *user_data, uint32_t)
{
    auto *script = static_cast<Script *>(qz_reader_get_context(reader));
    // A capture that asks for more rounds than the script has fails the test here. Tests rely on
    // this to show that no further round was started.
    if (script->next_round >= script->rounds.size()) {
        ADD_FAILURE() << "no round left";
        return QZ_RC_STOPPED;
    }
    const Round &round = script->rounds[script->next_round++];
    {
        std::lock_guard<std::mutex> lock(script->mutex);
        script->cancelled = false; // a cancel between rounds is not remembered
    }
    for (const Step &step : round.steps) {
        {
            // The lock is held for the look at the flag and not during the callback. The callback
            // may cancel the reader, which takes the same mutex and would block forever.
            std::lock_guard<std::mutex> lock(script->mutex);
            if (script->cancelled && !round.ignore_cancel)
                break;
        }
        if (step.delay_ms)
            std::this_thread::sleep_for(std::chrono::milliseconds(step.delay_ms));
        // The answer of the callback is kept so that tests can count the deliveries and see a
        // failed rating reported.
        script->answers.push_back(callback(step.event, qz_image_retain(step.image), user_data));
    }
    std::unique_lock<std::mutex> lock(script->mutex);
    if (round.until_cancel) {
        // Set under the lock and before the wait, which then gives the lock up. A thread that sees
        // it set can therefore cancel and be sure that this round gets it. A cancel that came
        // earlier ends the wait at once.
        script->blocked = true;
        script->changed.notify_all();
        script->changed.wait(lock, [script] { return script->cancelled; });
    }
    // A cancel outweighs the result written in the round, including the stop the helper sends
    // itself once it has what it needs.
    return script->cancelled ? QZ_RC_CANCELLED : round.result;
}

qz_rc script_capture_cancel(qz_reader *reader)
{
    auto *script = static_cast<Script *>(qz_reader_get_context(reader));
    std::lock_guard<std::mutex> lock(script->mutex);
    script->cancels++;
    script->cancelled = true;
    script->changed.notify_all();
    // A code of its own, so a test can tell that the reader's answer to a cancel is passed on.
    return 5;
}

// The slots are start, stop, capture image and cancel, in that order. The capture helpers under
// test get by with the last two.
const qz_reader_ops kOps = {nullptr, nullptr, script_capture_image, script_capture_cancel};

// Ties the global pointers to the members of the current test. The reader is made by each test,
// since some need a swipe reader. Script is a member and so lives until after TearDown has deleted
// the reader.
class CaptureHelper : public ::testing::Test
{
protected:
    void SetUp() override
    {
        estimator_state = &estimator;
        trace = &seen;
        callbacks = make_guide();
    }

    void TearDown() override
    {
        // Tests that delete their reader themselves set the member to null, so that this does not
        // release it again.
        qz_reader_delete(reader);
        estimator_state = nullptr;
        trace = nullptr;
    }

    // Remembers the reader for TearDown. A second call replaces the pointer, so the earlier reader
    // has to be deleted first.
    qz_reader *make_reader(bool swipe = false)
    {
        reader = qz_reader_create("id", "name", swipe, 2, 2, 500, 500, &kOps, &script);
        return reader;
    }

    Script script;
    Estimator estimator;
    Trace seen;
    // Used by the tests as the guide, except where a null guide or a changed one is what is being
    // tested.
    guide callbacks;
    qz_reader *reader = nullptr;
    qz_image *out[4] = {};
    int finger = 0; // its address is the event argument
};

Step image_step(qz_image *image, int delay_ms = 0)
{
    return {QZ_READER_EVENT_IMAGE, image, delay_ms};
}

TEST_F(CaptureHelper, RefusesACountOfZeroAndMissingArgumentsWithoutCallingAnything)
{
    make_reader();
    // The members are the lowest quality, the lowest area, the stability test and the query, in
    // that order.
    const capture_params params = {15, 100, 0, 0};
    // Each call leaves out one thing, or asks for 0 images, with the rest in order. The session is
    // null in all of them, which is allowed.
    EXPECT_EQ(qz_capture_image(nullptr, reader, nullptr, &kEstimator, &callbacks, 0, 100, &params, out),
              QZ_RC_INVALID_ARGUMENT);
    EXPECT_EQ(qz_capture_image(nullptr, nullptr, nullptr, &kEstimator, &callbacks, 1, 100, &params, out),
              QZ_RC_INVALID_ARGUMENT);
    EXPECT_EQ(qz_capture_image(nullptr, reader, nullptr, nullptr, &callbacks, 1, 100, &params, out),
              QZ_RC_INVALID_ARGUMENT);
    EXPECT_EQ(qz_capture_image(nullptr, reader, nullptr, &kEstimator, nullptr, 1, 100, &params, out),
              QZ_RC_INVALID_ARGUMENT);
    EXPECT_EQ(qz_capture_image(nullptr, reader, nullptr, &kEstimator, &callbacks, 1, 100, &params, nullptr),
              QZ_RC_INVALID_ARGUMENT);
    EXPECT_EQ(qz_capture_raw_image(nullptr, reader, nullptr, &kEstimator, &callbacks, 0, out),
              QZ_RC_INVALID_ARGUMENT);
    EXPECT_EQ(qz_capture_raw_image(nullptr, reader, nullptr, nullptr, &callbacks, 1, out), QZ_RC_INVALID_ARGUMENT);
    EXPECT_EQ(qz_wait_for_finger_present(nullptr, reader, nullptr, nullptr, 100), QZ_RC_INVALID_ARGUMENT);
    EXPECT_EQ(qz_wait_for_finger_absent(nullptr, nullptr, &kEstimator, nullptr, 100), QZ_RC_INVALID_ARGUMENT);
    // The reader was not asked for a round, and no event was sent before the refusal.
    EXPECT_EQ(script.next_round, 0u);
    EXPECT_TRUE(seen.events.empty());
}

TEST_F(CaptureHelper, ReportsEachImageAndAcceptsTheFirstGoodOne)
{
    make_reader();
    qz_image *chosen = good();
    // A round with each kind of refusal before the good image. An image that misses both limits
    // brings two complaints, the quality first. The notice that carries a good image does not
    // offer it for selection.
    script.rounds.push_back({{{QZ_READER_EVENT_NOTICE_1, nullptr, 0},
                              image_step(make_image(10, 50)), // both too low
                              image_step(make_image(10, 150)),
                              image_step(make_image(60, 99)),
                              image_step(absent()), // no finger: no complaint
                              {QZ_READER_EVENT_NOTICE_2, make_image(60, 150), 0},
                              {QZ_READER_EVENT_NOTICE_3, nullptr, 0},
                              image_step(chosen),
                              image_step(good())},
                             QZ_RC_OK});
    ASSERT_EQ(qz_capture_image(nullptr, reader, &finger, &kEstimator, &callbacks, 1, 100, nullptr, out), QZ_RC_OK);

    const std::vector<uint32_t> expected = {
        QZ_EVENT_CAPTURE_BEGIN, QZ_EVENT_READER_NOTICE_1, QZ_EVENT_IMAGE,         QZ_EVENT_LOW_QUALITY,
        QZ_EVENT_SMALL_AREA,    QZ_EVENT_IMAGE,           QZ_EVENT_LOW_QUALITY,   QZ_EVENT_IMAGE,
        QZ_EVENT_SMALL_AREA,    QZ_EVENT_IMAGE,           QZ_EVENT_READER_NOTICE_2, QZ_EVENT_READER_NOTICE_3,
        QZ_EVENT_IMAGE,         QZ_EVENT_CAPTURE_END};
    EXPECT_EQ(seen.events, expected);
    // The caller's argument comes with the begin and end events, while a notice has null in its
    // place.
    EXPECT_EQ(seen.arguments.front(), &finger);
    EXPECT_EQ(seen.arguments[1], nullptr);
    EXPECT_EQ(seen.arguments.back(), &finger);
    EXPECT_EQ(out[0], chosen);
    EXPECT_EQ(seen.finals, std::vector<qz_image *>{chosen});
    // Five deliveries with the image event were shown: four refused ones and the chosen one. The
    // image that came with the notice is not among them.
    EXPECT_EQ(seen.shown.size(), 5u);
    EXPECT_EQ(seen.limits.front(), std::make_pair(15u, 100u)); // the default record
    EXPECT_EQ(script.cancels, 1);
    // The script has nine steps, but the choice of the eighth cancels the reader before the ninth.
    EXPECT_EQ(script.answers, std::vector<uint32_t>(8, 0)); // the last image never came
    EXPECT_EQ(estimator.compares, 0);
    EXPECT_EQ(qz_image_get_quality(out[0]), 60);
    script.expect_released({chosen});
    qz_image_delete(out[0]);
}

TEST_F(CaptureHelper, ComparesQualityAsEightBits)
{
    make_reader();
    qz_image *chosen = make_image(45, 150);
    script.rounds.push_back({{image_step(make_image(44, 150)), image_step(chosen)}, QZ_RC_OK});
    // 256 + 45 is 301, of which the low 8 bits are 45. The image with 44 is refused and the one
    // with 45 passes. Compared in full, neither could reach 301.
    const capture_params params = {256 + 45, 100, 0, 0};
    ASSERT_EQ(qz_capture_image(nullptr, reader, nullptr, &kEstimator, &callbacks, 1, 100, &params, out), QZ_RC_OK);
    EXPECT_EQ(out[0], chosen);
    script.expect_released({chosen});
    qz_image_delete(out[0]);
}

TEST_F(CaptureHelper, WaitsForTheFingerToLeaveBetweenRoundsOfAnAreaReader)
{
    make_reader();
    qz_image *first = good(), *second = good();
    // Two captures take three rounds: the first image, the wait for the finger to leave, the
    // second image. The wait ends at the absent image, so the good one behind it is not delivered.
    script.rounds.push_back({{image_step(first)}, QZ_RC_OK});
    script.rounds.push_back({{image_step(good()), image_step(absent()), image_step(good())}, QZ_RC_OK});
    script.rounds.push_back({{image_step(second)}, QZ_RC_OK});
    ASSERT_EQ(qz_capture_image(nullptr, reader, &finger, &kEstimator, &callbacks, 2, 100, nullptr, out), QZ_RC_OK);

    EXPECT_EQ(out[0], first);
    EXPECT_EQ(out[1], second);
    const std::vector<uint32_t> expected = {QZ_EVENT_CAPTURE_BEGIN, QZ_EVENT_IMAGE, QZ_EVENT_CAPTURE_END,
                                            QZ_EVENT_CAPTURE_BEGIN, QZ_EVENT_IMAGE, QZ_EVENT_CAPTURE_END};
    // The round in the middle sends no events, so a user of the guide sees two plain captures.
    EXPECT_EQ(seen.events, expected);
    // The wait shows its two images until the finger left, with the default limits.
    EXPECT_EQ(seen.shown.size(), 4u);
    EXPECT_EQ(seen.limits[1], std::make_pair(15u, 100u));
    // One stop for each round: two for a chosen image and one for the finger that left.
    EXPECT_EQ(script.cancels, 3);
    script.expect_released({first, second});
    qz_image_delete(out[0]);
    qz_image_delete(out[1]);
}

TEST_F(CaptureHelper, ASwipeReaderIsAskedAgainAfterEachRefusedImageAndNeverWaits)
{
    make_reader(true);
    qz_image *first = good(), *second = good();
    // The refused image and the good one come in the same round. The script has no round for a
    // wait in between, so a swipe reader that waited would run out of rounds.
    script.rounds.push_back({{image_step(make_image(5, 150)), image_step(first)}, QZ_RC_OK});
    script.rounds.push_back({{image_step(second)}, QZ_RC_OK});
    const capture_params params = {15, 100, 1, 0}; // no stability test for a swipe
    ASSERT_EQ(qz_capture_image(nullptr, reader, &finger, &kEstimator, &callbacks, 2, 100, &params, out), QZ_RC_OK);
    const std::vector<uint32_t> expected = {
        QZ_EVENT_CAPTURE_BEGIN, QZ_EVENT_SWIPE_AGAIN, QZ_EVENT_IMAGE,       QZ_EVENT_LOW_QUALITY,
        QZ_EVENT_SWIPE_AGAIN,   QZ_EVENT_IMAGE,       QZ_EVENT_CAPTURE_END, QZ_EVENT_CAPTURE_BEGIN,
        QZ_EVENT_SWIPE_AGAIN,   QZ_EVENT_IMAGE,       QZ_EVENT_CAPTURE_END};
    EXPECT_EQ(seen.events, expected);
    // The second request to swipe, sent after the refusal, carries the caller's argument as well.
    EXPECT_EQ(seen.arguments[4], &finger);
    EXPECT_EQ(out[0], first);
    EXPECT_EQ(out[1], second);
    // The parameters ask for the stability test, yet no images were compared.
    EXPECT_EQ(estimator.compares, 0);
    script.expect_released({first, second});
    qz_image_delete(out[0]);
    qz_image_delete(out[1]);
}

TEST_F(CaptureHelper, AStableCaptureSkipsTheFirstImageAndComparesWithAnOlderOne)
{
    const capture_params params = {15, 100, 1, 0};
    for (const bool same_finger : {true, false}) {
        SCOPED_TRACE(same_finger);
        // A script for each pass, declared in the loop so that its images and counts start afresh.
        // The reader is deleted before the script goes out of scope.
        Script run;
        reader = qz_reader_create("", "", 0, 2, 2, 500, 500, &kOps, &run);
        estimator = {};
        qz_image *older = good(1), *newer = good(same_finger ? 1 : 2);
        // The second image comes more than the stability gap after the first.
        run.rounds.push_back({{image_step(older), image_step(newer, kStableGapMs + 8)}, QZ_RC_OK});
        const qz_rc rc = qz_capture_image(nullptr, reader, nullptr, &kEstimator, &callbacks, 1, 100, &params, out);
        // One comparison for two images: the first had no older partner and was passed over
        // without one.
        ASSERT_EQ(estimator.compared.size(), 1u);
        EXPECT_EQ(estimator.compared[0], std::make_pair(older, newer));
        if (same_finger) {
            EXPECT_EQ(rc, QZ_RC_OK);
            EXPECT_EQ(out[0], newer);
        } else {
            // With another finger the second image is refused as well. The reader ends its round
            // normally, but nothing was accepted, so the answer is not success.
            EXPECT_EQ(rc, QZ_RC_STOPPED);
            // The first pass left a pointer here, so null shows that the capture clears its places
            // at the start.
            EXPECT_EQ(out[0], nullptr);
        }
        run.expect_released({out[0]});
        qz_image_delete(out[0]);
        qz_reader_delete(reader);
    }
    reader = nullptr;
}

TEST(RecentCaptures, TheStabilityPartnerIsTheNewestOlderThanTheGapElseTheOldestOfThree)
{
    // Ages in milliseconds before the newest capture, newest first.
    const struct {
        // The first age is the newest capture itself, for which the partner is sought.
        std::vector<int> ages;
        int partner; // index, -1 for none
    } cases[] = {
        {{0}, -1},
        {{0, 32}, -1},
        {{0, 33}, 1},
        {{0, 10, 20}, 2},
        {{0, 10}, -1},
        {{0, 40, 80}, 1},
        {{0, 10, 50}, 2},
        {{0, 5, 33}, 2},
    };
    // An age of 32 is not enough and 33 is. With 0, 40, 80 the newer of the two old ones is taken,
    // index 1. With 0, 10, 20 none is old enough, but there are three, so the oldest serves. With
    // just 0 and 10 there is no partner.
    for (const auto &c : cases) {
        // Sized before the links are set, because the entries point at each other and must not
        // move.
        std::vector<recent_capture> entries(c.ages.size());
        recent_list list = {};
        for (size_t i = 0; i < entries.size(); i++) {
            // All within one second, whose borrow rounds the difference otherwise.
            const int64_t micros = 10500000 - int64_t{c.ages[i]} * 1000;
            // An age of 80 gives 10420000 microseconds, which is 10 seconds and 420000
            // microseconds.
            entries[i].stamp = {static_cast<int32_t>(micros / 1000000), static_cast<int32_t>(micros % 1000000)};
            // The list runs from newest to oldest, so previous leads to the newer capture and next
            // to the older one.
            entries[i].previous = i ? &entries[i - 1] : nullptr;
            entries[i].next = i + 1 < entries.size() ? &entries[i + 1] : nullptr;
        }
        list.first = &entries.front();
        list.last = &entries.back();
        list.count = static_cast<uint32_t>(entries.size());
        const recent_capture *partner = recent_stable_partner(&list);
        EXPECT_EQ(partner, c.partner < 0 ? nullptr : &entries[static_cast<size_t>(c.partner)])
            << testing::PrintToString(c.ages);
    }
}

TEST_F(CaptureHelper, TheQueryCanRefuseAnImage)
{
    make_reader();
    qz_image *refused = good(), *chosen = good();
    script.rounds.push_back({{image_step(refused), image_step(chosen)}, QZ_RC_OK});
    // The first question is answered with a refusal; the second finds the list used up and
    // accepts.
    seen.query_answers = {0};
    const capture_params params = {15, 100, 0, 1};
    ASSERT_EQ(qz_capture_image(nullptr, reader, nullptr, &kEstimator, &callbacks, 1, 100, &params, out), QZ_RC_OK);
    EXPECT_EQ(seen.queries, 2);
    EXPECT_EQ(out[0], chosen);
    // The refused image was not announced as final, though it had passed both limits.
    EXPECT_EQ(seen.finals, std::vector<qz_image *>{chosen});
    script.expect_released({chosen});
    qz_image_delete(out[0]);
}

TEST_F(CaptureHelper, ARoundWithoutAnAcceptedImageEndsTheCapture)
{
    // What the reader answers after a round in which nothing was accepted.
    const struct {
        qz_rc reader;
        qz_rc expected;
    } cases[] = {
        {QZ_RC_OK, QZ_RC_STOPPED}, // a time-out: no empty place may pass as success
        {QZ_RC_CANCELLED, QZ_RC_STOPPED},
        {QZ_RC_STOPPED, QZ_RC_STOPPED},
        {QZ_RC_INTERNAL, QZ_RC_INTERNAL},
    };
    for (const auto &c : cases) {
        Script run;
        reader = qz_reader_create("", "", 0, 2, 2, 500, 500, &kOps, &run);
        qz_image *first = good();
        // The first round succeeds, the second is the empty wait between captures, and the third
        // brings an image of quality 3, which is below the limit.
        run.rounds.push_back({{image_step(first)}, QZ_RC_OK});
        run.rounds.push_back({{}, QZ_RC_OK}); // the finger left at once
        run.rounds.push_back({{image_step(make_image(3, 150))}, c.reader});
        EXPECT_EQ(qz_capture_image(nullptr, reader, nullptr, &kEstimator, &callbacks, 2, 100, nullptr, out),
                  c.expected);
        // The image taken before the failure is still handed over, so the caller has to release it
        // even when the answer is an error.
        EXPECT_EQ(out[0], first);
        EXPECT_EQ(out[1], nullptr);
        run.expect_released({first});
        qz_image_delete(out[0]);
        qz_reader_delete(reader);
    }
    reader = nullptr;
}

TEST_F(CaptureHelper, AFailingWaitEndsTheCapture)
{
    make_reader();
    qz_image *first = good();
    script.rounds.push_back({{image_step(first)}, QZ_RC_OK});
    // The wait ends with an error while the finger is still on the reader. The script has no third
    // round, so going on to the second capture would fail the test.
    script.rounds.push_back({{image_step(good())}, QZ_RC_STOPPED});
    EXPECT_EQ(qz_capture_image(nullptr, reader, nullptr, &kEstimator, &callbacks, 2, 100, nullptr, out),
              QZ_RC_STOPPED);
    EXPECT_EQ(out[0], first);
    EXPECT_EQ(out[1], nullptr);
    script.expect_released({first});
    qz_image_delete(out[0]);
}

TEST_F(CaptureHelper, ACancelFromAnotherThreadAnswersCancelledAndKeepsWhatWasTaken)
{
    make_reader();
    // The stability test holds the first good image in the recent list while the round blocks.
    const capture_params params = {15, 100, 1, 0};
    script.rounds.push_back({{image_step(good())}, QZ_RC_OK, true});

    qz_rc cancel_rc = 0;
    std::thread canceller([&] {
        {
            std::unique_lock<std::mutex> lock(script.mutex);
            // Waiting for the blocked flag makes sure that the round is running. The reader clears
            // its flag at the start of a round, so a cancel sent too early would be lost there.
            // The braces end the lock before the cancel, which takes the same mutex.
            script.changed.wait(lock, [&] { return script.blocked; });
        }
        cancel_rc = qz_cancel_capture(nullptr, reader);
    });
    const qz_rc rc = qz_capture_image(nullptr, reader, nullptr, &kEstimator, &callbacks, 3, 100, &params, out);
    // The join comes before cancel_rc is read, as the other thread writes it.
    canceller.join();
    EXPECT_EQ(rc, QZ_RC_CANCELLED);
    EXPECT_EQ(cancel_rc, 5u); // the reader's answer
    EXPECT_EQ(out[0], nullptr);
    EXPECT_EQ(script.cancels, 1);
    // The good image was waiting for a partner in the recent list. It must be released on a cancel
    // as well, and it is not handed out as a result.
    script.expect_released();
}

TEST_F(CaptureHelper, ACancelDuringALaterRoundKeepsTheImagesTakenBefore)
{
    make_reader();
    qz_image *first = good();
    script.rounds.push_back({{image_step(first)}, QZ_RC_OK});
    // The wait between the captures, which the absent image ends at once.
    script.rounds.push_back({{image_step(absent())}, QZ_RC_OK});
    // A poor image that is refused, after which the round blocks until the other thread cancels.
    script.rounds.push_back({{image_step(make_image(3, 150))}, QZ_RC_OK, true});
    std::thread canceller([&] {
        {
            std::unique_lock<std::mutex> lock(script.mutex);
            script.changed.wait(lock, [&] { return script.blocked; });
        }
        qz_cancel_capture(nullptr, reader);
    });
    const qz_rc rc = qz_capture_image(nullptr, reader, nullptr, &kEstimator, &callbacks, 3, 100, nullptr, out);
    canceller.join();
    EXPECT_EQ(rc, QZ_RC_CANCELLED);
    // Two of three images are missing, but the one already taken stays with the caller and is
    // released by the test.
    EXPECT_EQ(out[0], first);
    EXPECT_EQ(out[1], nullptr);
    script.expect_released({first});
    qz_image_delete(out[0]);
}

TEST_F(CaptureHelper, ImagesAfterTheChoiceOrACancelAreReleasedAndNeverChosen)
{
    make_reader();
    qz_image *chosen = good();
    // A reader that goes on delivering after it was asked to stop.
    Round late = {{image_step(chosen), image_step(good()), image_step(good())}, QZ_RC_OK};
    late.ignore_cancel = true;
    // Copies the round into the script, pointers and all. The script alone releases the images;
    // the local round does not.
    script.rounds.push_back(late);
    ASSERT_EQ(qz_capture_image(nullptr, reader, nullptr, &kEstimator, &callbacks, 1, 100, nullptr, out), QZ_RC_OK);
    EXPECT_EQ(out[0], chosen);
    EXPECT_EQ(seen.finals.size(), 1u);
    // The late images were dropped before they were rated.
    EXPECT_EQ(estimator.computes, 1);
    script.expect_released({chosen});
    qz_image_delete(out[0]);

    // A cancel from the guide in the middle of a round: what comes after it is not taken.
    Script run;
    qz_reader *other = qz_reader_create("", "", 0, 2, 2, 500, 500, &kOps, &run);
    // The first image has a quality of 3. Its quality callback cancels, and the reader still
    // delivers the good second image, which must not be taken.
    Round cancelled = {{image_step(make_image(3, 150)), image_step(good())}, QZ_RC_OK};
    cancelled.ignore_cancel = true;
    run.rounds.push_back(cancelled);
    seen = {};
    // The lambda below finds the reader here.
    cancel_target = other;
    guide cancelling = make_guide();
    cancelling.quality = [](qz_session *session, qz_quality_value *, uint32_t, uint32_t) -> uint32_t {
        qz_cancel_capture(session, cancel_target);
        return 0;
    };
    EXPECT_EQ(qz_capture_image(nullptr, other, nullptr, &kEstimator, &cancelling, 1, 100, nullptr, out),
              QZ_RC_CANCELLED);
    EXPECT_EQ(out[0], nullptr);
    run.expect_released();
    qz_reader_delete(other);
}

TEST_F(CaptureHelper, ACancelBetweenRoundsIsNoticedBeforeTheNextRound)
{
    make_reader();
    script.rounds.push_back({{image_step(good())}, QZ_RC_OK});
    seen.cancel_on_round_end = reader; // the reader is between rounds and forgets it
    EXPECT_EQ(qz_capture_image(nullptr, reader, nullptr, &kEstimator, &callbacks, 2, 100, nullptr, out),
              QZ_RC_CANCELLED);
    // Neither the wait nor the second capture was started. As the scripted reader does not
    // remember the cancel, the helper must have noticed it on its own.
    EXPECT_EQ(script.next_round, 1u);
    script.expect_released({out[0]});
    qz_image_delete(out[0]);
}

TEST_F(CaptureHelper, AFailedAllocationOrRatingDropsOnlyThatImage)
{
    make_reader();
    qz_image *a = good(), *b = good(), *c = good();
    script.rounds.push_back({{image_step(a), image_step(b), image_step(c)}, QZ_RC_OK});
    estimator.fail_compute = 0; // b's rating, the first one, fails
    qz_rc rc;
    {
        FailingAllocation failing(0); // a's recent entry
        // Image a loses its entry in the recent list to the failed allocation and is dropped
        // unrated. That makes the rating of b the first compute, which is set to fail. Image c
        // goes through and is chosen, so neither error ends the capture.
        rc = qz_capture_image(nullptr, reader, nullptr, &kEstimator, &callbacks, 1, 100, nullptr, out);
        // Makes sure the allocation really failed; otherwise the test would not have covered a.
        EXPECT_TRUE(failing.happened());
    }
    EXPECT_EQ(rc, QZ_RC_OK);
    EXPECT_EQ(out[0], c);
    script.expect_released({c});
    qz_image_delete(out[0]);
}

TEST_F(CaptureHelper, RawCaptureKeepsTheFirstImagesOfOneRoundAndReleasesTheRest)
{
    make_reader(true);
    // Ratings that a normal capture would refuse. A raw capture takes images in the order they
    // come.
    qz_image *a = make_image(0, 0), *b = make_image(1, 1);
    Round round = {{image_step(a), {QZ_READER_EVENT_NOTICE_1, nullptr, 0}, image_step(b), image_step(good())},
                   QZ_RC_OK};
    // Lets the third image arrive although two were enough, to show that it is released and not
    // stored.
    round.ignore_cancel = true;
    script.rounds.push_back(round);
    ASSERT_EQ(qz_capture_raw_image(nullptr, reader, &finger, &kEstimator, &callbacks, 2, out), QZ_RC_OK);
    EXPECT_EQ(out[0], a);
    EXPECT_EQ(out[1], b);
    const std::vector<uint32_t> expected = {QZ_EVENT_CAPTURE_BEGIN, QZ_EVENT_IMAGE, QZ_EVENT_SWIPE_AGAIN,
                                            QZ_EVENT_IMAGE, QZ_EVENT_CAPTURE_END};
    // A swipe reader is asked again between the two images, but not before the first or after the
    // last. The notice is not reported here.
    EXPECT_EQ(seen.events, expected);
    // The guide is shown limits of 0, since a raw capture refuses nothing for its rating.
    EXPECT_EQ(seen.limits, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 0}, {0, 0}}));
    EXPECT_EQ(script.cancels, 1);
    script.expect_released({a, b});
    qz_image_delete(out[0]);
    qz_image_delete(out[1]);
}

TEST_F(CaptureHelper, RawCaptureOfTooFewImagesIsNoSuccess)
{
    make_reader();
    qz_image *a = good();
    script.rounds.push_back({{image_step(a)}, QZ_RC_OK});
    // The reader's round ends normally with one image of three. That is answered as a stop, with
    // the one image handed over and the other places null.
    EXPECT_EQ(qz_capture_raw_image(nullptr, reader, nullptr, &kEstimator, &callbacks, 3, out), QZ_RC_STOPPED);
    EXPECT_EQ(out[0], a);
    EXPECT_EQ(out[1], nullptr);
    EXPECT_EQ(out[2], nullptr);
    script.expect_released({a});
    qz_image_delete(out[0]);
}

TEST_F(CaptureHelper, TheWaitsEndOnTheFingerTheyWaitFor)
{
    enum Kind { PRESENT, ABSENT };
    const struct {
        Kind kind;
        std::vector<std::pair<uint8_t, uint16_t>> ratings; // quality and area of each image
        size_t shown;                                       // until the round ends
    } cases[] = {
        {PRESENT, {{0, 0}, {4, 10}, {3, 11}, {4, 11}, {60, 150}}, 4},
        {ABSENT, {{60, 150}, {4, 11}, {4, 10}, {0, 0}}, 3},
        {ABSENT, {{60, 150}, {3, 11}}, 2},
    };
    // A finger is present from quality 4 together with area 11. The ratings 4, 10 and 3, 11 each
    // miss one of the two, so both count as absent: they do not end the wait for a finger, but do
    // end the wait for its leaving.
    for (const auto &c : cases) {
        Script run;
        reader = qz_reader_create("", "", 0, 2, 2, 500, 500, &kOps, &run);
        seen = {};
        Round round;
        for (const auto &[quality, area] : c.ratings)
            round.steps.push_back(image_step(make_image(quality, area)));
        run.rounds.push_back(round);
        const qz_rc rc = c.kind == PRESENT ? qz_wait_for_finger_present(nullptr, reader, &kEstimator, &callbacks, 100)
                                           : qz_wait_for_finger_absent(nullptr, reader, &kEstimator, &callbacks, 100);
        EXPECT_EQ(rc, QZ_RC_OK);
        EXPECT_EQ(seen.shown.size(), c.shown);
        // The helper stops the reader once the awaited image has come, so the images after it are
        // not shown.
        EXPECT_EQ(run.cancels, 1);
        EXPECT_TRUE(seen.events.empty());
        run.expect_released();
        qz_reader_delete(reader);
    }
    reader = nullptr;
}

TEST_F(CaptureHelper, TheAbsentWaitAlsoEndsWithTheRoundAndNeedsNoGuide)
{
    make_reader();
    script.rounds.push_back({{image_step(good()), {QZ_READER_EVENT_END, nullptr, 0}}, QZ_RC_OK});
    script.rounds.push_back({{image_step(absent()), {QZ_READER_EVENT_END, nullptr, 0}}, QZ_RC_OK});
    // The finger is still there when the end event comes, and the wait succeeds all the same. A
    // null guide is allowed in both waits.
    EXPECT_EQ(qz_wait_for_finger_absent(nullptr, reader, &kEstimator, nullptr, 100), QZ_RC_OK);
    EXPECT_EQ(script.cancels, 1);
    // The present-wait does not stop at the end event; the reader ends the round.
    EXPECT_EQ(qz_wait_for_finger_present(nullptr, reader, &kEstimator, nullptr, 100), QZ_RC_OK);
    EXPECT_EQ(script.cancels, 1);
    script.expect_released();
}

TEST_F(CaptureHelper, TheWaitsAnswerAtOnceForASwipeReaderAndPassOnTheReadersCodes)
{
    make_reader(true);
    EXPECT_EQ(qz_wait_for_finger_absent(nullptr, reader, &kEstimator, &callbacks, 100), QZ_RC_OK);
    EXPECT_EQ(qz_wait_for_finger_present(nullptr, reader, &kEstimator, &callbacks, 100), QZ_RC_OK);
    // No round was asked for: on a swipe reader both waits succeed without touching it.
    EXPECT_EQ(script.next_round, 0u);
    qz_reader_delete(reader);

    make_reader();
    estimator.fail_compute = 0;
    script.rounds.push_back({{image_step(good())}, QZ_RC_STOPPED});
    script.rounds.push_back({{}, QZ_RC_CANCELLED}); // the helper's own stop, as far as it knows
    // The failed rating does not end the wait. The reader does, and its code is passed on.
    EXPECT_EQ(qz_wait_for_finger_present(nullptr, reader, &kEstimator, &callbacks, 100), QZ_RC_STOPPED);
    EXPECT_EQ(script.answers, std::vector<uint32_t>{QZ_RC_INTERNAL}); // the failed rating
    // A cancelled round is taken as the normal end of a wait, so it becomes success.
    EXPECT_EQ(qz_wait_for_finger_absent(nullptr, reader, &kEstimator, &callbacks, 100), QZ_RC_OK);
    script.expect_released();
}

// Puts both arguments and the context into one number: 3 and 4 with a context give 3 * 10 + 4 +
// 100 = 134, while swapped arguments would give 143.
qz_rc record_start(qz_reader *reader, uintptr_t a, uintptr_t b)
{
    return static_cast<qz_rc>(a * 10 + b + (qz_reader_get_context(reader) ? 100 : 0));
}

TEST(Reader, KeepsItsDescriptionAndForwardsToTheHost)
{
    const qz_reader_ops ops = {record_start, nullptr, nullptr, nullptr};
    const std::string long_name(200, 'n');
    int context = 0;
    qz_reader *reader = qz_reader_create(nullptr, long_name.c_str(), 1, 64, 144, 500, 508, &ops, &context);
    ASSERT_NE(reader, nullptr);
    // A missing id becomes an empty string, and a name that is too long is cut at the limit, as
    // the next check shows.
    EXPECT_STREQ(qz_reader_get_id(reader), "");
    EXPECT_EQ(std::string(qz_reader_get_name(reader)), long_name.substr(0, QZ_READER_MAX_STRING));
    EXPECT_EQ(qz_reader_is_swipe(reader), 1u);
    EXPECT_EQ(qz_reader_get_width(reader), 64);
    EXPECT_EQ(qz_reader_get_height(reader), 144);
    EXPECT_EQ(qz_reader_get_horizontal_resolution(reader), 500);
    EXPECT_EQ(qz_reader_get_vertical_resolution(reader), 508);
    EXPECT_EQ(qz_reader_get_context(reader), &context);

    EXPECT_EQ(qz_reader_capture_start(reader, 3, 4), 134u);
    // An empty slot is reported as not supported, whereas a missing reader is an invalid argument.
    EXPECT_EQ(qz_reader_capture_stop(reader, 3, 4), QZ_RC_NOT_SUPPORTED);
    EXPECT_EQ(qz_reader_capture_image(reader, nullptr, nullptr, 0), QZ_RC_NOT_SUPPORTED);
    EXPECT_EQ(qz_reader_capture_cancel(reader), QZ_RC_NOT_SUPPORTED);
    EXPECT_EQ(qz_cancel_capture(nullptr, reader), QZ_RC_NOT_SUPPORTED);
    EXPECT_EQ(qz_reader_capture_start(nullptr, 3, 4), QZ_RC_INVALID_ARGUMENT);
    EXPECT_EQ(qz_cancel_capture(nullptr, nullptr), QZ_RC_INVALID_ARGUMENT);

    // Adds a reference, which the first of the two deletes gives back; the second frees the
    // reader.
    EXPECT_EQ(qz_reader_retain(reader), reader);
    qz_reader_delete(reader);
    qz_reader_delete(reader);
    qz_reader_delete(nullptr);
    // A reader cannot be made without its record of operations, though the slots in it may be
    // empty.
    EXPECT_EQ(qz_reader_create("a", "b", 0, 1, 1, 500, 500, nullptr, nullptr), nullptr);
}

TEST(Reader, ImageAreaInSquareMillimetres)
{
    const qz_reader_ops ops = {};
    const struct {
        uint16_t width, height, hres, vres;
        uint32_t area;
    } cases[] = {
        {64, 144, 500, 500, 24},
        {64, 144, 0, 500, 24},   // a width taken as it is
        {64, 144, 250, 500, 48}, // the width doubles at 500 dpi
        {64, 144, 500, 0, 24},
        {0, 144, 500, 500, 0},
        {1, 1, 500, 500, 0},
        {20, 20, 500, 500, 1}, // (800 + 387) / 775
        {65535, 65535, 1, 1, UINT32_MAX},
    };
    // At 500 dpi a square millimetre holds 387.5 pixels, so the pixel count is doubled and divided
    // by 775, with 387 added for rounding. For 64 x 144 that is (18432 + 387) / 775 = 24, for a
    // single pixel 389 / 775 = 0. A resolution of 0 leaves that side unscaled, and an area too
    // large for 32 bits stops at the maximum.
    for (const auto &c : cases) {
        qz_reader *reader = qz_reader_create("", "", 0, c.width, c.height, c.hres, c.vres, &ops, nullptr);
        EXPECT_EQ(qz_reader_get_image_area(reader), c.area) << c.width << " x " << c.height;
        qz_reader_delete(reader);
    }
}

} // namespace
