// Loading the module, and its device operations.
#include <dlfcn.h>
#include <sys/stat.h>

#include <atomic>

#include "platform/clock.h"
#include "tests/hal/phone.h"
#include "tests/hal/template_files.h"

using sim::Service;

namespace
{

constexpr char kUnableToRemove[] = "error 6 (unable to remove)";

// Replaces the module's wall clock while it lives. The time is static because the hook captures
// nothing, and atomic because another thread may read it. Two instances would share one time, and
// a new one starts with whatever the previous one left.
class FakeClock
{
public:
    FakeClock()
    {
        platform_set_wall_clock([] { return now.load(); });
    }
    ~FakeClock() { platform_set_wall_clock(nullptr); }
    static inline std::atomic<int64_t> now;
};

// File numbers start at 1 and slots at 0: fp3.bin belongs to slot 2, whose finger id is FF002222.
std::string template_file(int gid, int number)
{
    return "/data/system/users/" + std::to_string(gid) + "/fpdata/fp" + std::to_string(number) + ".bin";
}

void store_fingers(const Phone &phone, int gid, std::initializer_list<int> numbers)
{
    for (const int number : numbers)
        phone.root.write(template_file(gid, number), template_file_bytes(number - 1));
}

std::vector<int> stored_fingers(const Phone &phone, int gid)
{
    std::vector<int> numbers;
    for (int number = 1; number <= 5; number++)
        if (phone.root.exists(template_file(gid, number)))
            numbers.push_back(number);
    return numbers;
}

template <typename Function>
Function *exported(const Phone &phone, const char *name)
{
    // The lookup gives null for a name that is not exported, and callers call the result straight
    // away.
    return reinterpret_cast<Function *>(dlsym(phone.service.module()->dso, name));
}

} // namespace

TEST(Loader, RefusesWhatIsNotTheModuleAskedFor)
{
    LogCapture log;
    // Left unset on purpose: the check for null below shows that a refused load clears it.
    const hw_module_t *module;
    EXPECT_EQ(hw_load_module("/nowhere.so", "fingerprint", &module), -EINVAL);
    EXPECT_EQ(hw_load_module(PLATFORM_LIBRARY_FILE, "fingerprint", &module), -EINVAL);
    EXPECT_EQ(hw_load_module(TARQ_MODULE_FILE, "gps", &module), -EINVAL);
    EXPECT_EQ(module, nullptr);
    EXPECT_EQ(log.count("cannot load"), 3);
}

TEST(Module, RecordsAreWhatThePlatformExpects)
{
    Phone phone;
    const hw_module_t *module = phone.service.module();
    EXPECT_EQ(std::tuple(module->module_api_version, module->hal_api_version), std::tuple(0x0200, 0x0100));
    EXPECT_STREQ(module->name, "TARQ Fingerprint HAL");
    EXPECT_STREQ(module->author, "TARQ Ostrel");

    // Refused before the driver is touched, which the empty trace confirms.
    EXPECT_EQ(hw_open_device(module, nullptr), 255);
    EXPECT_EQ(phone.sensor.take_trace(), Events{});

    phone.boot();
    fingerprint_device_t *device = phone.device;
    EXPECT_EQ(std::tuple(device->common.tag, device->common.version, device->common.module),
              std::tuple(HARDWARE_DEVICE_TAG, 0x0200, module));
    EXPECT_EQ(device->enumerate, nullptr);
    EXPECT_THAT(device->reserved, testing::Each(nullptr));
    // Reads a function pointer that lies directly behind the public structure, so the module must
    // allocate more than fingerprint_device_t.
    const auto further_word = *reinterpret_cast<int (**)(fingerprint_device_t *)>(device + 1);
    EXPECT_EQ(further_word(device), 0);
    EXPECT_EQ(device->common.close(nullptr), -1);
    EXPECT_EQ(phone.log.count("Version HAL = 2.030"), 1);
    EXPECT_EQ(phone.log.count("DriverPath = /dev/tarq_fp"), 1);
}

TEST(Module, SecondOpenSharesTheThreadAndTheFingers)
{
    Phone phone;
    store_fingers(phone, 0, {1, 2, 3, 4, 5});
    phone.boot();
    // Opened without a callback, so a refused enrolment has nowhere to send its message and must
    // cope with that.
    fingerprint_device_t *second = phone.service.open(false);
    EXPECT_NE(second, phone.device);
    EXPECT_EQ(Service::enroll(second, 0), -1) << "no slot became free, and there is no callback to call";

    // The request goes in through the second device and the result comes out through the callback
    // of the first, so both work on one state. The trace was emptied at boot, so an "open" in it
    // would mean that the driver was opened again.
    second->authenticate(second, 1, 0);
    EXPECT_EQ(phone.touch(whole_finger(1)), Events{kTooFast}) << "through the first device";
    EXPECT_THAT(phone.sensor.take_trace(), testing::Not(testing::Contains("open")));
}

TEST(Module, CloseInMidTouchIsSafeAndTheNextOpenTakesOver)
{
    Phone phone;
    phone.boot();
    phone.authenticate();
    // The close comes from another thread just before the second frame is read, while the work
    // thread is in the middle of the touch. The touch must then end without any message.
    EXPECT_EQ(phone.touch(calling_at(whole_finger(4), 1, [&] { phone.service.close(phone.device); })),
              Events{});

    // The old pointer is dead after the close and has to be replaced before the next request.
    phone.device = phone.service.open();
    phone.authenticate();
    EXPECT_EQ(phone.touch(whole_finger(1)), Events{kTooFast});
}

TEST(Module, FailedInitialisationIsReportedOnceAndNotRetried)
{
    // Each step of the start-up fails on a phone of its own, because the failure sticks to the
    // loaded module.
    for (const char *failing : {"open", "reset", "set", "frame"}) {
        Phone phone;
        phone.sensor.fail(failing);
        phone.service.open();
        // Waiting for the thread to end makes sure that the failure has been reported before the
        // events are read.
        phone.service.end_work_thread();
        EXPECT_EQ(phone.service.take_events(), Events{kUnavailable}) << failing;

        phone.sensor.take_trace();
        phone.service.open();
        EXPECT_EQ(phone.service.take_events(), Events{});
        EXPECT_EQ(phone.sensor.take_trace(), Events{});
    }
}

TEST(Module, FailureBeforeTheCallbackIsSetIsNotLost)
{
    Phone phone;
    phone.sensor.fail("open");
    fingerprint_device_t *device = phone.service.open(false);
    // The failure happens while no callback is set. It has to be kept until the first set_notify,
    // and the second one must not deliver it again.
    phone.service.end_work_thread();
    device->set_notify(device, Service::callback);
    device->set_notify(device, Service::callback);
    EXPECT_EQ(phone.service.take_events(), Events{kUnavailable});
}

TEST(Module, BringUpEntriesWorkWithoutADevice)
{
    Phone phone;
    // Starts the work without any device being opened; a stroke must still give its key.
    exported<void()>(phone, "woe_thread_create")();
    EXPECT_TRUE(phone.is_idle());
    phone.sensor.end_driver_thread();

    EXPECT_EQ(exported<int()>(phone, "spi_test")(), 0);
    EXPECT_EQ(phone.log.count("[fingerprint] 02:8f "), 1);
    phone.sensor.fail("open");
    EXPECT_EQ(exported<int()>(phone, "spi_test")(), -1);
}

TEST(Enroll, NeedsTheCurrentChallenge)
{
    Phone phone;
    phone.boot();
    fingerprint_device_t *device = phone.device;
    const auto enroll_with = [&](uint64_t challenge) {
        hw_auth_token_t token = {};
        token.challenge = challenge;
        return device->enroll(device, &token, 0, 60);
    };
    // Zero must not pass for a challenge that was never issued; the same is checked again after
    // post_enroll.
    EXPECT_LT(enroll_with(0), 0) << "before any pre_enroll";

    // Seeding the C library's generator alike must not repeat the challenge.
    srand48(1);
    const uint64_t stale = device->pre_enroll(device);
    srand48(1);
    const uint64_t current = device->pre_enroll(device);
    // A stale value and single flips of the lowest and the highest bit are refused, so the whole
    // 64-bit number has to be compared.
    for (const uint64_t wrong : {stale, current ^ 1, current ^ uint64_t(1) << 63})
        EXPECT_LT(enroll_with(wrong), 0);
    EXPECT_LT(device->enroll(device, nullptr, 0, 60), 0);
    // A stroke must yield its key and nothing else, so a message left over from the refusals would
    // fail this too.
    EXPECT_TRUE(phone.is_idle()) << "and no message";

    EXPECT_EQ(enroll_with(current), 0);
    EXPECT_EQ(enroll_with(current), 0) << "one challenge serves several fingers";
    EXPECT_EQ(device->post_enroll(device), 0);
    EXPECT_LT(enroll_with(current), 0);
    EXPECT_LT(enroll_with(0), 0);
    // The refusals after post_enroll do not end the enrolment that was accepted before it.
    EXPECT_FALSE(phone.is_idle());
}

TEST(Enroll, ChecksTheSlotAndThenTheTimeWindowAndKeepsTheModeWhenItRefuses)
{
    constexpr int64_t k2038 = INT32_MAX;
    const struct {
        int64_t start, elapsed;
        bool full;
        int result;
        Events events;
    } cases[] = {
        {1000000, 0, false, 0, {}},
        {1000000, 600, false, 0, {}},
        {k2038 - 5, 600, false, 0, {}},
        {1000000, 601, false, -2, {"error 3 (time-out)"}},
        {1000000, -1, false, -2, {"error 3 (time-out)"}},
        {1000000, 0, true, -1, {"error 4 (no space)"}},
        {1000000, 601, true, -1, {"error 4 (no space)"}},
    };
    FakeClock clock;
    Phone phone;
    store_fingers(phone, 1, {1, 2, 3, 4, 5});
    phone.boot();
    fingerprint_device_t *device = phone.device;
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.elapsed << " s, full " << c.full);
        // The flag doubles as the group: group 1 holds five fingers, group 0 none.
        const uint32_t gid = c.full;
        device->set_active_group(device, gid, "");
        // Sets a mode that can be told from enrolment, so that the touch at the end shows whether
        // a refusal left it in force.
        phone.authenticate();
        hw_auth_token_t token = {};
        clock.now = c.start;
        token.challenge = device->pre_enroll(device);
        // Only the time between pre_enroll and enroll counts, so the clock moves after the
        // challenge is issued.
        clock.now += c.elapsed;

        EXPECT_EQ(device->enroll(device, &token, gid, 0), c.result);
        EXPECT_EQ(phone.service.take_events(), c.events);
        EXPECT_THAT(phone.touch(whole_finger(3)),
                    testing::Contains(testing::StartsWith(c.result == 0 ? "enrolling" : "authenticated")));
    }
}

TEST(Enroll, TakesTheFirstFreeSlotOfTheGroup)
{
    Phone phone;
    store_fingers(phone, 10, {1, 2, 4});
    phone.boot();
    phone.device->set_active_group(phone.device, 10, nullptr);
    ASSERT_EQ(Service::enroll(phone.device, 10), 0);
    // Files 1, 2 and 4 are taken, so the gap at file 3 is used, which is slot 2.
    EXPECT_EQ(phone.touch(whole_finger(3)), (Events{kGood, "enrolling group 10 finger FF002222, 15 to go"}));
}

TEST(Enroll, IntoAnotherGroupLoadsItFirstAndKeepsItsFingers)
{
    Phone phone;
    store_fingers(phone, 10, {1});
    phone.boot();
    // Group 0 is active here and empty. Had group 10 not been loaded before the slot was chosen,
    // the enrolment would have got FF000000 and written over the stored finger.
    ASSERT_EQ(Service::enroll(phone.device, 10), 0);
    EXPECT_EQ(phone.touch(whole_finger(3)), (Events{kGood, "enrolling group 10 finger FF001111, 15 to go"}));
    EXPECT_EQ(stored_fingers(phone, 10), std::vector<int>{1});
}

TEST(Enroll, EndsWhenAnotherGroupBecomesActive)
{
    Phone phone;
    store_fingers(phone, 10, {1});
    phone.boot();
    ASSERT_EQ(Service::enroll(phone.device, 0), 0);
    // Naming the group that is already active leaves the enrolment running; only a real change
    // ends it.
    phone.device->set_active_group(phone.device, 0, "");
    EXPECT_EQ(phone.touch(whole_finger(3)), (Events{kGood, "enrolling group 0 finger FF000000, 15 to go"}));

    phone.device->set_active_group(phone.device, 10, "");
    EXPECT_EQ(phone.touch(whole_finger(3)), Events{"key 172 (tap)"}) << "that slot is taken in this group";

    phone.authenticate();
    phone.device->set_active_group(phone.device, 0, "");
    EXPECT_THAT(phone.touch(whole_finger(3)), testing::Contains(kNotRecognised)) << "authentication goes on";
}

TEST(Operations, AuthenticatorIdIsTheSignExtendedLowHalfOfTheOperationId)
{
    Phone phone;
    phone.boot();
    fingerprint_device_t *device = phone.device;
    EXPECT_EQ(device->get_authenticator_id(device), 0u);
    // Bit 31 decides the upper half: 0x12345678 has it clear and keeps zeros, 0x80000001 has it
    // set and is filled with ones.
    const std::pair<uint64_t, uint64_t> cases[] = {{0xAAAAAAAA12345678, 0x12345678},
                                                   {0x80000001, 0xFFFFFFFF80000001}};
    for (const auto &[operation_id, expected] : cases) {
        device->authenticate(device, operation_id, 0);
        EXPECT_EQ(device->get_authenticator_id(device), expected);
    }
}

TEST(Operations, SetActiveGroupCreatesAPrivateFolder)
{
    Phone phone;
    phone.boot();
    // The path that the caller passes is not used; the folder follows from the group number alone.
    EXPECT_EQ(phone.device->set_active_group(phone.device, 10, "/elsewhere"), 0);
    struct stat status;
    ASSERT_EQ(stat(phone.root.host_path("/data/system/users/10/fpdata").c_str(), &status), 0);
    // Compares type and permissions together, so any access for others would fail.
    EXPECT_EQ(status.st_mode, S_IFDIR | 0700u);
    EXPECT_FALSE(phone.root.exists("/elsewhere"));
}

TEST(Remove, DeletesOnlyWhatIsNamedAndSaysSo)
{
    const struct {
        uint32_t gid, fid;
        int result;
        const char *message;
        std::vector<int> left_in_0, left_in_7;
    } steps[] = {
        {0, 42, -1, kUnableToRemove, {1, 2, 3, 4, 5}, {2, 3}},
        {0, 0xFF005555, -1, kUnableToRemove, {1, 2, 3, 4, 5}, {2, 3}},
        {7, 0xFF001111, 0, "removed group 7 finger FF001111", {1, 2, 3, 4, 5}, {3}},
        {0, 0xFF002222, 0, "removed group 0 finger FF002222", {1, 2, 4, 5}, {3}},
        // The service must be able to forget a finger whose file is gone.
        {0, 0xFF002222, 0, "removed group 0 finger FF002222", {1, 2, 4, 5}, {3}},
        {0, 0, 0, "removed group 0 finger 0", {}, {3}},
        {9, 0, 0, "removed group 9 finger 0", {}, {3}},
    };
    Phone phone;
    store_fingers(phone, 0, {1, 2, 3, 4, 5});
    store_fingers(phone, 7, {2, 3});
    phone.boot();
    for (const auto &step : steps) {
        SCOPED_TRACE(step.message);
        phone.authenticate();
        EXPECT_EQ(phone.device->remove(phone.device, step.gid, step.fid), step.result);
        EXPECT_EQ(phone.service.take_events(), Events{step.message});
        EXPECT_EQ(stored_fingers(phone, 0), step.left_in_0);
        EXPECT_EQ(stored_fingers(phone, 7), step.left_in_7);
        // A successful removal ends the authentication, a failed one leaves it running.
        EXPECT_EQ(phone.is_idle(), step.result == 0);
        // Shows that the slots in memory agree with the files: enrolment in group 0 works as soon
        // as one of the five is free. Its message, if any, is dropped so that the next step starts
        // with none.
        EXPECT_EQ(Service::enroll(phone.device, 0) == 0, step.left_in_0.size() < 5);
        phone.service.take_events();
    }
}

TEST(Remove, FingerThatStaysOnDiskIsNotReportedAsRemoved)
{
    Phone phone;
    // Writing a file below the template's path turns that path into a folder, so the unlink fails
    // both for the named finger and for the whole group.
    phone.root.write(template_file(0, 1) + "/a folder cannot be unlinked", "");
    phone.boot();
    for (const uint32_t fid : {0xFF000000, 0u}) {
        EXPECT_EQ(phone.device->remove(phone.device, 0, fid), -1);
        EXPECT_EQ(phone.service.take_events(), Events{kUnableToRemove});
    }
}

TEST(Remove, RequestMadeFromItsMessageStands)
{
    Phone phone;
    phone.boot();
    // The request is made while remove is still running. Were the mode reset after the message
    // instead of before it, this authentication would be lost.
    phone.service.on_message = [&](const fingerprint_msg_t &message) {
        if (message.type == FINGERPRINT_TEMPLATE_REMOVED)
            phone.authenticate();
    };
    phone.device->remove(phone.device, 0, 0);
    EXPECT_THAT(phone.touch(whole_finger(3)), testing::Contains(kNotRecognised));
}
