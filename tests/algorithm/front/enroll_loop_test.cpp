// The enrolment's capture loop against a scripted reader, and the forms that take an algorithm object.
#include "qz/multitemplate_enroll_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

#include "algorithm/multitemplate/enroll_engine.h"
#include "qz/multitemplate.h"
#include "qz/multitemplate_manager.h"
#include "tests/algorithm/multitemplate/enroll_doubles.h"

namespace
{

using namespace enroll_doubles;
using Reader = Owned<qz_reader, qz_reader_delete>;
using Algorithm = Owned<qz_algorithm, qz_algorithm_delete>;

// Each round shows an empty sensor first, then the next touch; a round that nothing ends stops the
// reader, as does running out of touches.
struct Script {
    // Consumed from the front, one touch for each round that gets past the empty sensor.
    std::deque<Touch> touches;
    // Set by scripted_cancel, read by deliver after each image and cleared when a round starts, so
    // a cancel from one round does not carry into the next.
    bool cancelled = false;
    // Stays set once a test puts it there: later rounds answer it too, until SetUp replaces the
    // script.
    qz_rc failure = QZ_RC_OK; // answered by the next round instead
    int rounds = 0;
};

// The reader callbacks ignore their qz_reader argument, so the script lives in one static object
// that they and the tests share. It outlasts a single test, which is why SetUp has to reset it.
Script &script()
{
    static Script state;
    return state;
}

// Shows one image and reports whether the callback asked for a cancel while it ran. The image is
// not freed here: both callers pass a raw pointer they have given up, so it belongs to the
// receiving side.
qz_rc deliver(qz_reader_callback callback, void *user_data, qz_image *image)
{
    callback(QZ_READER_EVENT_IMAGE, image, user_data);
    return script().cancelled ? QZ_RC_CANCELLED : QZ_RC_OK;
}

// Plays one round synchronously: the empty sensor, then up to three showings of the next touch. A
// cancel during any of them ends the round at once with QZ_RC_CANCELLED; a round that nobody
// cancels ends with QZ_RC_STOPPED.
qz_rc scripted_capture(qz_reader *, qz_reader_callback callback, void *user_data, uint32_t)
{
    Script &s = script();
    s.rounds++;
    s.cancelled = false;
    if (s.failure != QZ_RC_OK)
        return s.failure;
    // All pixels are 255, so the pixel at kFingerMark is not 0 and rate sees no finger.
    std::vector<uint8_t> empty(size_t(kRows) * kCols, 255);
    // A cancel here leaves the touch in the queue. That is how a round that waits for the finger
    // to be lifted uses up no touch: four touches can serve seven rounds.
    if (deliver(callback, user_data, qz_image_create(kRows, kCols, 500, 500, empty.data(), 0)))
        return QZ_RC_CANCELLED;
    if (s.touches.empty())
        return QZ_RC_STOPPED;
    // Three times, so that a stable image can be told.
    const Touch touch = s.touches.front();
    // Removed before it is shown, so a cancel on the first showing still uses the touch up and the
    // next capture round gets a new one.
    s.touches.pop_front();
    for (int shown = 0; shown < 3; ++shown)
        if (deliver(callback, user_data, touch_image(touch).release()))
            return QZ_RC_CANCELLED;
    return QZ_RC_STOPPED;
}

// Only raises the flag. The round ends when the callback returns and deliver looks at it, so the
// cancel may come from inside the callback itself.
qz_rc scripted_cancel(qz_reader *)
{
    script().cancelled = true;
    return QZ_RC_OK;
}

const qz_reader_ops kReaderOps = {nullptr, nullptr, scripted_capture, scripted_cancel};

// A touch is rated good, an empty sensor shows no finger.
qz_rc rate(qz_session *, qz_image *image, qz_quality_value **quality)
{
    // The finger mark is a single pixel: 0 means a finger is there, anything else an empty sensor.
    const bool finger = qz_image_get_pixels(image)[kFingerMark] == 0;
    *quality = qz_quality_create(finger ? 60 : 0, finger ? 150 : 0, 0);
    if (!*quality)
        return QZ_RC_OUT_OF_MEMORY;
    // The image and the caller are given the same quality object, not two copies.
    qz_image_set_quality_values(image, *quality);
    return QZ_RC_OK;
}

// Calls any two images the same, so stability never depends on the pixels.
qz_rc compare(qz_session *, qz_image *, qz_image *, uint32_t *same)
{
    *same = 1;
    return QZ_RC_OK;
}

const qz_quality_estimator kEstimator = {rate, compare};

// Records what the enrolment hands over. Like the script it is one static object, because
// take_result gets no pointer to the test.
struct Sink {
    std::vector<Template> delivered;
    // What take_result returns. 0 accepts the template; the tests use 1 for a refusal.
    uint32_t answer = 0;
};

Sink &sink()
{
    static Sink state;
    return state;
}

uint32_t take_result(qz_session *, qz_template *templ, qz_finger *)
{
    // Takes a reference of its own, so that the template can still be decoded after the enrolment
    // has returned. The Template wrapper gives it back when the sink is reset.
    sink().delivered.emplace_back(qz_template_retain(templ));
    return sink().answer;
}

enroll_result_sink make_sink()
{
    // Zeroed first, so each entry other than result stays null.
    enroll_result_sink table = {};
    table.result = take_result;
    return table;
}

const enroll_result_sink kSink = make_sink();

class EnrollLoop : public ::testing::Test
{
protected:
    // Some tests also call this directly to start each case of a loop afresh. It resets the shared
    // doubles, record, script and sink and three of the parameters; the session, finger and reader
    // carry on, which lets those loops reuse one session for several enrolments.
    void SetUp() override
    {
        reset_doubles();
        reset_record();
        script() = Script{};
        sink() = Sink{};
        params.captures = 3;
        // No coverage is asked for, so three kept captures are enough unless a test raises this.
        params.coverage = 0;
        params.stable_check = 0;
    }

    // Replaces just the touches of the script, so a failure or sink answer set by the test
    // beforehand stays in force.
    qz_rc enrol(const std::vector<Touch> &touches, uint8_t max_templates = 30)
    {
        script().touches.assign(touches.begin(), touches.end());
        return qz_multitemplate_enroll(session.get(), finger.get(), reader.get(), &kEstimator,
                                       &test_extractor, &test_verifier, &kSink, &recording_guide,
                                       max_templates, QZ_TEMPLATE_TYPE_EHM, &params);
    }

    size_t count_of(uint32_t code) const
    {
        return size_t(std::count_if(record().events.begin(), record().events.end(),
                                    [&](const auto &event) { return event.first == code; }));
    }

    // Declared first and therefore destroyed last, after the finger and the reader.
    Session session{qz_session_create()};
    Finger finger{qz_finger_create(2, nullptr)};
    Reader reader{qz_reader_create("r", "scripted", 0, kCols, kRows, 500, 500, &kReaderOps, nullptr)};
    enroll_params params = enroll_params_default;
};

TEST(EnrollCoverage, RequiredCoverageIsAPercentageOfTheValue)
{
    // The percentage is 38800 * value / 87500, cut to a whole number and limited to 100. For
    // example 2 gives 0.89 and so 0, 225 gives 99.77 and so 99, and 226 is the first value to
    // reach 100. For 200000 the product no longer fits in 32 bits, and the answer must still be
    // 100.
    const std::pair<uint32_t, uint8_t> cases[] = {
        {0, 0},     {2, 0},      {3, 1},        {121, 53},         {225, 99},
        {226, 100}, {1000, 100}, {200000, 100}, {UINT32_MAX, 100},
    };
    for (const auto &[value, percent] : cases)
        EXPECT_EQ(enroll_required_coverage(value), percent) << value;
}

TEST_F(EnrollLoop, CapturesUntilTheCapturesAreKeptAndDeliversTheResult)
{
    // The third touch lies just 3 and 2 pixels from the first. It is refused as an overlap, so a
    // fourth is needed to reach three kept captures.
    ASSERT_EQ(enrol({{1, 0, 0}, {2, 40, 0}, {3, 3, 2}, {4, 0, 40}}), QZ_RC_OK);
    // The refused touch was taken again: four capture rounds and three waits between them.
    EXPECT_EQ(script().rounds, 7);
    // The refused touch is extracted as well; the overlap shows only afterwards.
    EXPECT_EQ(doubles().extractions, 4);
    ASSERT_EQ(sink().delivered.size(), 1u);
    qz_multitemplate *multitemplate = nullptr;
    ASSERT_EQ(qz_multitemplate_decode(sink().delivered[0].get(), &multitemplate), QZ_RC_OK);
    EXPECT_EQ(qz_multitemplate_get_nbr_of_instances(multitemplate), 3);
    qz_multitemplate_delete(multitemplate);

    EXPECT_EQ(count_of(QZ_EVENT_CAPTURE_BEGIN), 4u);
    EXPECT_EQ(count_of(QZ_EVENT_CAPTURE_END), 4u);
    EXPECT_EQ(count_of(QZ_EVENT_IMAGE), 8u); // the empty sensor and the touch of each round
    EXPECT_EQ(count_of(QZ_EVENT_ENROLL_PROCESSING), 4u);
    EXPECT_EQ(count_of(QZ_EVENT_ENROLL_OVERLAP), 1u);
    EXPECT_EQ(record().events.front(),
              std::make_pair(QZ_EVENT_CAPTURE_BEGIN, static_cast<void *>(finger.get())));
    // The cast gives the expected pair a void pointer like the recorded one, instead of the type
    // of nullptr itself.
    EXPECT_EQ(record().events.back(), std::make_pair(QZ_EVENT_ENROLL_DONE, static_cast<void *>(nullptr)));
    // The engine is gone from the session again.
    EXPECT_EQ(qz_session_get_context(session.get(), QZ_CONTEXT_ENROLMENT), nullptr);
}

TEST_F(EnrollLoop, SinkThatRefusesGetsNoFinishedEvent)
{
    // A refusal by the sink does not fail the enrolment: the code is still QZ_RC_OK and the
    // template was handed over, but the closing event is left out.
    sink().answer = 1;
    ASSERT_EQ(enrol({{1, 0, 0}, {2, 40, 0}, {3, 0, 40}}), QZ_RC_OK);
    EXPECT_EQ(sink().delivered.size(), 1u);
    EXPECT_EQ(count_of(QZ_EVENT_ENROLL_DONE), 0u);
}

TEST_F(EnrollLoop, TooLittleCoverageStopsWithoutAResult)
{
    // 53 % asked for; three touches close together cover about a fifth.
    params.coverage = 121;
    EXPECT_EQ(enrol({{1, 0, 0}, {2, 20, 0}, {3, 0, 20}}), QZ_RC_STOPPED);
    EXPECT_TRUE(sink().delivered.empty());
    EXPECT_EQ(count_of(QZ_EVENT_CAPTURE_END), 3u);
    EXPECT_EQ(count_of(QZ_EVENT_ENROLL_DONE), 0u);
}

// Three captures in a row, 40 pixels apart, cover 144 x 144 pixels: 23 %. A coverage value of 52 asks
// for 23 % (38800 * 52 / 87500 = 23.06), 55 for 24 %.
TEST_F(EnrollLoop, CoverageThatEqualsTheRequiredOneIsEnough)
{
    const std::vector<Touch> row = {{1, 0, 0}, {2, 40, 0}, {3, 80, 0}};
    const struct {
        uint32_t value;
        qz_rc rc;
    } cases[] = {{52, QZ_RC_OK}, {54, QZ_RC_OK}, {55, QZ_RC_STOPPED}};
    for (const auto &c : cases) {
        // Has to come before the coverage is set, since it puts params.coverage back to 0. It also
        // empties the sink, so the count below belongs to this case alone.
        SetUp();
        params.coverage = c.value;
        EXPECT_EQ(enrol(row), c.rc) << c.value;
        EXPECT_EQ(sink().delivered.size(), c.rc == QZ_RC_OK ? 1u : 0u) << c.value;
    }
}

TEST_F(EnrollLoop, CodesOfTheCaptureAndTheRunEndTheEnrolment)
{
    struct Case {
        const char *name;
        std::vector<Touch> touches;
        qz_rc failure;
        qz_rc extractor_rc;
        qz_rc expected;
    } cases[] = {
        {"reader runs out", {{1, 0, 0}}, QZ_RC_OK, QZ_RC_OK, QZ_RC_STOPPED},
        {"reader fails", {{1, 0, 0}}, QZ_RC_INVALID_DATA, QZ_RC_OK, QZ_RC_INVALID_DATA},
        {"extractor fails", {{1, 0, 0}}, QZ_RC_OK, QZ_RC_INVALID_INPUT, QZ_RC_INVALID_INPUT},
    };
    for (const Case &c : cases) {
        SetUp();
        // Set after SetUp, which would clear both codes. Each is expected back from the enrolment
        // unchanged.
        script().failure = c.failure;
        doubles().extractor_rc = c.extractor_rc;
        EXPECT_EQ(enrol(c.touches), c.expected) << c.name;
        EXPECT_TRUE(sink().delivered.empty()) << c.name;
        // The engine must leave the session on failure too, not just after a finished run.
        EXPECT_EQ(qz_session_get_context(session.get(), QZ_CONTEXT_ENROLMENT), nullptr) << c.name;
    }
}

TEST_F(EnrollLoop, RefusesTooFewTemplatesAndUnusableArguments)
{
    // One template is too few, although the other arguments are usable.
    EXPECT_EQ(enrol({{1, 0, 0}}, 1), QZ_RC_INVALID_ARGUMENT);
    params.captures = 0;
    EXPECT_EQ(enrol({{1, 0, 0}}), QZ_RC_INVALID_ARGUMENT);
    // Both refusals come before the reader is started or the guide hears of anything.
    EXPECT_EQ(script().rounds, 0);
    EXPECT_TRUE(record().events.empty());
}

// Cancels from inside the guide, as another thread would during the capture.
TEST_F(EnrollLoop, CancelEndsTheEnrolment)
{
    // Static, because a lambda that becomes a plain function pointer cannot capture; a static
    // local can be used without that.
    static qz_reader *running = nullptr;
    running = reader.get();
    guide callbacks = recording_guide;
    callbacks.event = [](qz_session *s, uint32_t code, void *argument) -> uint32_t {
        // Still passes the event to the recorder, since the condition below counts recorded
        // events.
        on_event(s, code, argument);
        // Waits for more than six events, so the cancel does not fall on the very first image.
        if (code == QZ_EVENT_IMAGE && record().events.size() > 6)
            qz_multitemplate_cancel_enroll(s, running);
        return 0;
    };
    script().touches = {{1, 0, 0}, {2, 40, 0}, {3, 0, 40}};
    EXPECT_EQ(qz_multitemplate_enroll(session.get(), finger.get(), reader.get(), &kEstimator, &test_extractor,
                                      &test_verifier, &kSink, &callbacks, 30, QZ_TEMPLATE_TYPE_EHM, &params),
              QZ_RC_CANCELLED);
    EXPECT_TRUE(sink().delivered.empty());
}

TEST_F(EnrollLoop, AlgorithmFormsTakeTheConfiguration)
{
    // max templates 2, no lock, not strict, no size limit, 3 captures, min area 64, coverage 0, quality 20.
    const uint32_t config[QZ_ALGORITHM_CONFIG_WORDS] = {2, 0, 0, 0, 3, 64, 0, 20};
    Algorithm algorithm(qz_algorithm_create(session.get(), &test_extractor, &test_verifier,
                                            QZ_TEMPLATE_TYPE_EHM, 1, 8, nullptr, 0, nullptr, 0, config));
    ASSERT_NE(algorithm, nullptr);
    // Three captures are kept but the configuration allows two templates, so the result below
    // holds two instances.
    script().touches = {{1, 0, 0}, {2, 40, 0}, {3, 0, 40}};
    qz_template *result = nullptr;
    ASSERT_EQ(qz_multitemplate_enroll_algorithm(algorithm.get(), finger.get(), reader.get(), &kEstimator,
                                                &recording_guide, nullptr, &result),
              QZ_RC_OK);
    Template owned(result);
    ASSERT_NE(owned, nullptr);
    qz_multitemplate *multitemplate = nullptr;
    ASSERT_EQ(qz_multitemplate_decode(owned.get(), &multitemplate), QZ_RC_OK);
    EXPECT_EQ(qz_multitemplate_get_nbr_of_instances(multitemplate), 2);
    qz_multitemplate_delete(multitemplate);

    // A failed enrolment hands nothing back, also not the earlier result.
    script().touches = {{1, 0, 0}};
    // A marker that is not null and is never dereferenced. It shows that the failing call itself
    // clears the output.
    result = reinterpret_cast<qz_template *>(1);
    EXPECT_EQ(qz_multitemplate_enroll_algorithm(algorithm.get(), finger.get(), reader.get(), &kEstimator,
                                                &recording_guide, nullptr, &result),
              QZ_RC_STOPPED);
    EXPECT_EQ(result, nullptr);

    // The engine form: the configuration's captures, then finalize with its max templates.
    reset_record();
    Engine engine(
        qz_multitemplate_enroll_create_algorithm(algorithm.get(), finger.get(), &recording_guide, nullptr));
    ASSERT_NE(engine, nullptr);
    // The engine form only borrows the image: the temporary frees it at the end of the statement,
    // unlike the reader callback, which is given the image for good.
    for (const Touch &touch : std::vector<Touch>{{1, 0, 0}, {2, 40, 0}, {3, 0, 40}})
        ASSERT_EQ(qz_multitemplate_enroll_run(engine.get(), touch_image(touch).get(), nullptr), QZ_RC_OK);
    EXPECT_EQ(record().progress.back(), std::make_pair(3u, 3u));
    // A fourth image is refused because the three captures are used up. The limit of two templates
    // is not what stops it; that one takes effect in finalize, which still works after this
    // refusal.
    EXPECT_EQ(qz_multitemplate_enroll_run(engine.get(), touch_image({4, 40, 40}).get(), nullptr),
              QZ_RC_CAPACITY);
    ASSERT_EQ(qz_multitemplate_enroll_finalize_template_algorithm(algorithm.get(), engine.get(), &result),
              QZ_RC_OK);
    Template finalized(result);
    ASSERT_EQ(qz_multitemplate_decode(finalized.get(), &multitemplate), QZ_RC_OK);
    EXPECT_EQ(qz_multitemplate_get_nbr_of_instances(multitemplate), 2);
    qz_multitemplate_delete(multitemplate);
    qz_multitemplate_manager *open = qz_multitemplate_manager_create_with_template(finalized.get());
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(qz_multitemplate_manager_allows_further_updates(open), 1);
    qz_multitemplate_manager_delete(open);

    // Locked and strict: the capture loop matches strictly but leaves its result open to updates; the engine
    // form takes the lock too.
    const uint32_t strict_config[QZ_ALGORITHM_CONFIG_WORDS] = {2, 1, 1, 0, 3, 64, 0, 20};
    algorithm.reset(); // one algorithm object per session
    Algorithm strict(qz_algorithm_create(session.get(), &test_extractor, &test_verifier, QZ_TEMPLATE_TYPE_EHM, 1, 8,
                                         nullptr, 0, nullptr, 0, strict_config));
    ASSERT_NE(strict, nullptr);
    // Both forms run on the same strict algorithm object and must agree on everything but the
    // lock.
    for (bool engine_form : {false, true}) {
        SCOPED_TRACE(engine_form ? "engine" : "capture loop");
        // Cleared on each pass, so that the level checked below was set by this form and not left
        // over from the one before.
        doubles().far_level = 0;
        // The old value points to a template that finalized already owns; keeping it could lead to
        // a second owner.
        result = nullptr;
        if (engine_form) {
            // The engine is gone at the end of this branch, so the checks below also show that the
            // finalized template does not depend on it.
            Engine locked(
                qz_multitemplate_enroll_create_algorithm(strict.get(), finger.get(), &recording_guide, nullptr));
            ASSERT_NE(locked, nullptr);
            for (const Touch &touch : std::vector<Touch>{{1, 0, 0}, {2, 40, 0}, {3, 0, 40}})
                ASSERT_EQ(qz_multitemplate_enroll_run(locked.get(), touch_image(touch).get(), nullptr), QZ_RC_OK);
            ASSERT_EQ(qz_multitemplate_enroll_finalize_template_algorithm(strict.get(), locked.get(), &result),
                      QZ_RC_OK);
        } else {
            script().touches = {{1, 0, 0}, {2, 40, 0}, {3, 0, 40}};
            ASSERT_EQ(qz_multitemplate_enroll_algorithm(strict.get(), finger.get(), reader.get(), &kEstimator,
                                                        &recording_guide, nullptr, &result),
                      QZ_RC_OK);
        }
        Template made(result);
        EXPECT_EQ(doubles().far_level, 8u);
        qz_multitemplate_manager *manager = qz_multitemplate_manager_create_with_template(made.get());
        ASSERT_NE(manager, nullptr);
        // Two of the three captures remain, whichever form was used.
        EXPECT_EQ(qz_multitemplate_manager_get_nbr_of_templates(manager), 2);
        EXPECT_EQ(qz_multitemplate_manager_allows_further_updates(manager), engine_form ? 0 : 1);
        qz_multitemplate_manager_delete(manager);
    }

    EXPECT_EQ(qz_multitemplate_enroll_create_algorithm(nullptr, finger.get(), &recording_guide, nullptr),
              nullptr);
    EXPECT_EQ(qz_multitemplate_enroll_algorithm(nullptr, finger.get(), reader.get(), &kEstimator,
                                                &recording_guide, nullptr, &result),
              QZ_RC_INVALID_ARGUMENT);
}

} // namespace
