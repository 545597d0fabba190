// Touches from the simulated sensor to the service's callback and the key events.
#include <atomic>
#include <thread>

#include "tests/hal/phone.h"

using namespace sim;

namespace
{

constexpr char kRight[] = "key 183 (swipe right)";
constexpr char kTap[] = "key 172 (tap)";
constexpr char kLongPress[] = "key 87 (long press)";
const Events kRejected = {kGood, kGood, kNotRecognised};

long count_requests(Phone &phone, const char *line)
{
    const Events trace = phone.sensor.take_trace();
    return std::count(trace.begin(), trace.end(), line);
}

void expect_navigation(Phone &phone, const Print &print)
{
    const std::pair<Touch, Events> cases[] = {
        {slide(print, 124, 20, 8), {kRight}},
        {slide(print, 20, 124, 8), {kLeft}},
        {hold(contact_of_area(print, 6), 4), {kTap}},
        // What follows a tap is measured from its own first frame, not from the tap's.
        {slide(print, 124, 20, 8), {kRight}},
        {slide(print, 20, 124, 16), {kLeft}},
        {hold(contact_of_area(print, 6), 14), {kLongPress}},
        {hold({&print}, 40), {kLongPress}},
        {hold({&print}, 1), {}},
    };
    for (const auto &[touch, expected] : cases)
        EXPECT_EQ(phone.touch(touch), expected) << touch.size() << " frames";
}

} // namespace

TEST(Idle, TouchesBecomeKeysAndNoMessages)
{
    Phone phone;
    phone.boot();
    expect_navigation(phone, some_finger());
}

TEST(Idle, RealPrintsNavigateToo)
{
    SKIP_WITHOUT_SHARED_FINGERS();
    Phone phone;
    phone.boot();
    for (const char *name :
         {"a001_03p.pgm", "a001_04p.pgm", "a001_05p.pgm", "a001_06p.pgm", "a001_07p.pgm"}) {
        SCOPED_TRACE(name);
        expect_navigation(phone, Print::load(shared_finger_path(name)).value());
    }
}

TEST(Idle, UnreadableFramesAreNoLiftAndNoEndlessLoop)
{
    Phone phone;
    phone.boot();
    Touch stroke = slide(some_finger(), 20, 124, 9);
    stroke[2].read_error = true;
    EXPECT_EQ(phone.touch(stroke), Events{kLeft});

    phone.sensor.fail("frame", 3);
    EXPECT_EQ(phone.touch(whole_finger(3)), Events{}) << "the sensor dies in mid-touch";
    phone.sensor.fail("", 0, 0);
    EXPECT_EQ(phone.touch(slide(some_finger(), 124, 20, 8)), Events{kRight});
}

TEST(Idle, AuthenticateTakesOverTheTouchButEnrollDoesNot)
{
    Phone phone;
    phone.boot();
    EXPECT_EQ(phone.touch(calling_at(whole_finger(8), 2, [&] { phone.authenticate(); })), kRejected);
    EXPECT_EQ(count_requests(phone, "wake_lock"), 1) << "one and the same touch";

    phone.device->cancel(phone.device);
    EXPECT_EQ(phone.touch(slide(some_finger(), 124, 20, 8)), Events{kRight})
        << "nothing left of that gesture";

    EXPECT_EQ(phone.touch(calling_at(whole_finger(3), 2, [&] { Service::enroll(phone.device, 0); })),
              Events{});
    EXPECT_EQ(phone.touch(whole_finger(3)), (Events{kGood, "enrolling group 0 finger FF000000, 15 to go"}));
}

TEST(Authentication, MessagesForEachKindOfTouch)
{
    const struct {
        const char *what;
        Touch touch;
        Events events;
    } cases[] = {
        {"whole", whole_finger(4), kRejected},
        {"lifted fast", whole_finger(1), {kTooFast}},
        {"tip only", finger_of_area(10, 24), {kPartial}},
        // The rating measures the area by blocks: this contact rates 14, the next larger ones 18.
        {"unrecognised and small", finger_of_area(13, 4), {kGood, kGood, kPartial}},
        {"unrecognised and just large enough", finger_of_area(17, 4), kRejected},
        {"read error", unreadable(whole_finger(1)) + whole_finger(3), {kInsufficient}},
        {"read error in a merge",
         with_ac_noise(whole_finger(2)) + unreadable(whole_finger(1)),
         {kInsufficient}},
        {"read errors while waiting for the lift",
         whole_finger(2) + unreadable(whole_finger(3)) + whole_finger(3), kRejected},
    };
    Phone phone;
    phone.boot();
    phone.authenticate();
    for (const auto &c : cases)
        EXPECT_EQ(phone.touch(c.touch), c.events) << c.what;
}

TEST(Authentication, StaysAwakeUntilTheFingerLeaves)
{
    Phone phone;
    phone.boot();
    phone.authenticate();
    EXPECT_EQ(phone.touch(whole_finger(20)), kRejected);

    Events power;
    for (const std::string &line : phone.sensor.take_trace())
        if (line == "frame" || line == "wake_lock" || line == "wake_unlock")
            power.push_back(line);
    Events expected(1 + 21 + 1, "frame");
    expected.front() = "wake_lock";
    expected.back() = "wake_unlock";
    EXPECT_EQ(power, expected);
}

TEST(Authentication, ResultCarriesAnEmptyFingerprintToken)
{
    Phone phone;
    phone.boot();
    std::vector<uint8_t> token;
    phone.service.on_message = [&](const fingerprint_msg_t &message) {
        const auto *bytes = reinterpret_cast<const uint8_t *>(&message.data.authenticated.hat);
        token.assign(bytes, bytes + sizeof(hw_auth_token_t));
    };
    Service::enroll(phone.device, 0);
    phone.touch(whole_finger(3)); // leaves a count where the token will be
    phone.authenticate();
    phone.touch(whole_finger(3));

    std::vector<uint8_t> expected(69);
    expected[28] = 2;
    EXPECT_EQ(token, expected);
}

TEST(Enrolment, NoisyTouchIsMergedAndNotEnhanced)
{
    Phone phone;
    phone.boot();
    Service::enroll(phone.device, 0);
    EXPECT_EQ(phone.touch(with_ac_noise(whole_finger(12))),
              (Events{kGood, "enrolling group 0 finger FF000000, 15 to go"}));
    EXPECT_GT(phone.log.count("after ImageACProcessing_Single"), 1);
    EXPECT_EQ(phone.log.count("QZ enhance start"), 0);

    EXPECT_EQ(phone.touch(whole_finger(3)), (Events{kGood, "enrolling group 0 finger FF000000, 14 to go"}));
    EXPECT_EQ(phone.log.count("QZ enhance start"), 1);
    EXPECT_EQ(phone.touch(finger_of_area(11, 3)), Events{kPartial});
}

TEST(Cancel, IsNeverLostAndSuppressesTheResult)
{
    Phone phone;
    phone.boot();
    const auto cancel = [&] { EXPECT_EQ(phone.device->cancel(phone.device), 0); };

    Service::enroll(phone.device, 0);
    EXPECT_EQ(phone.touch(calling_at(whole_finger(4), 1, cancel)), Events{kGood}) << "during the capture";
    EXPECT_TRUE(phone.is_idle());

    phone.authenticate();
    phone.service.on_message = [&](const fingerprint_msg_t &) { cancel(); };
    EXPECT_EQ(phone.touch(whole_finger(4)), Events{kGood}) << "while a message is being sent";
    EXPECT_TRUE(phone.is_idle());
}

TEST(Outage, IsReportedOnceAndTheThreadRecovers)
{
    Phone phone;
    phone.boot();
    phone.authenticate();
    phone.sensor.answer_polls(std::vector<short>(25, POLLHUP));
    EXPECT_EQ(phone.settle(), Events{kUnavailable});
    EXPECT_EQ(phone.touch(whole_finger(3)), kRejected);

    phone.sensor.fail("set 2A=5F", 0, 2);
    EXPECT_EQ(phone.touch(whole_finger(3)), (Events{kUnavailable, kGood, kGood, kNotRecognised}));

    // The wait for the lift gives up long before these frames run out, and the finger wakes it again.
    EXPECT_EQ(phone.touch(unreadable(whole_finger(30))), (Events{kInsufficient, kInsufficient}));
}

TEST(Outage, InterruptThatNeverComesBlocksNoOperation)
{
    Phone phone;
    phone.sensor.set_interrupt_connected(false);
    phone.boot();
    phone.authenticate();
    EXPECT_EQ(phone.touch(whole_finger(3)), Events{});
    EXPECT_EQ(phone.device->remove(phone.device, 0, 0), 0);
    EXPECT_EQ(phone.service.take_events(), Events{"removed group 0 finger 0"});
    EXPECT_EQ(count_requests(phone, "wake_lock"), 0);
}

// Any interleaving must give well-formed messages; ThreadSanitizer checks the rest.
TEST(Concurrency, OperationsAndReopeningDuringTouches)
{
    Phone phone;
    phone.boot();
    std::atomic<bool> done{false};
    std::thread service([&] {
        fingerprint_device_t *device = phone.device;
        while (!done) {
            device->authenticate(device, 7, 0);
            device->remove(device, 0, 42);
            std::this_thread::sleep_for(std::chrono::microseconds(700));
            Service::enroll(device, 0);
            std::this_thread::sleep_for(std::chrono::microseconds(700));
            device->set_active_group(device, 0, "");
            device->remove(device, 0, 0);
            device->cancel(device);
            phone.service.close(std::exchange(device, phone.service.open()));
        }
        phone.device = device;
    });
    // One touch at a time: each is a step of its own, with its own deadline.
    Events events;
    for (int i = 0; i < 25; i++)
        for (const std::string &event : phone.touch(whole_finger(5)))
            events.push_back(event);
    done = true;
    service.join();

    EXPECT_THAT(events, testing::Each(testing::Not(testing::HasSubstr("unknown"))));
    phone.service.take_events();
    EXPECT_TRUE(phone.is_idle());
}
