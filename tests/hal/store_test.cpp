// The template store and the adaptor's blobs, called from the test's own thread.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include <gmock/gmock.h>

#include "hal/enroll_verify_lib.h"
#include "hal/tarq_env_settings.h"
#include "hal/tarq_fp_adaptor.h"
#include "hal/tarq_fp_adaptor_state.h"
#include "sim/temp_root.h"
#include "tests/hal/template_files.h"
#include "tests/support/log_capture.h"
#include "tests/support/pgm.h"
#include "tests/support/shared_data.h"

namespace
{

// The templates sit behind free functions, so they outlive this object and each test has to start
// from and leave an empty store. Members are built before the constructor body runs, so the
// temporary root and the log capture are in place when the parameters are loaded.
struct Store {
    sim::TempRoot root;
    LogCapture log;
    Store()
    {
        LoadParametersFromSettingH();
        initializeParameter_tarq_enroll_verify_handler();
    }
    // Empties the shared store so that the next test does not find this one's fingers. Members are
    // destroyed after this body, so the temporary root and the log capture still exist during the
    // call.
    ~Store() { Enroll_RemoveAll(); }

    // Which slots hold a finger after the group was loaded.
    std::vector<int> load(uint32_t gid)
    {
        template_Initialize(gid);
        std::vector<int> slots;
        uint8_t occupied[kAdaptorFingers];
        Enroll_GetOccupy(occupied);
        for (int slot = 0; slot < 5; slot++)
            if (occupied[slot])
                slots.push_back(slot);
        // Cross-checks two views of the store: a finger that is counted but lies in none of the
        // five slots read above fails here. EXPECT rather than ASSERT, because a fatal assertion
        // needs a function returning void.
        EXPECT_EQ(int(slots.size()), Lib_getEnrolledFingerprintNum());
        return slots;
    }
};

std::string blob_of(int finger)
{
    // Asks for the size first, then fills a buffer of exactly that size. An empty slot reports 0,
    // so the copy must return 0 as well and the result is an empty string.
    const uint32_t size = Enroll_GetTemplateSize(finger);
    std::string blob(size, '\0');
    EXPECT_EQ(Enroll_GetTemplateInfo(reinterpret_cast<uint8_t *>(blob.data()), size, finger), int32_t(size));
    return blob;
}

// Gives 1 when the blob was taken and 0 when it was refused; the tests compare with these values.
int set_blob(const std::string &blob, int finger)
{
    return Enroll_SetTemplateInfo(reinterpret_cast<const uint8_t *>(blob.data()), uint32_t(blob.size()),
                                  finger);
}

} // namespace

TEST(PassScore, FloorGrowsWithTheTemplateAndStopsAtTheMaximum)
{
    // The expected floors fit 5800 + 0.6 * k * k, where k is the size in thousands and the
    // fraction is dropped. For 25000 that adds 375; for 44000 it adds 1161.6, giving 6961; for
    // 44800 it would add 1204.2, which the maximum of 7000 cuts off. At 1000 the addition is 0.6
    // and vanishes.
    const std::pair<int32_t, int32_t> cases[] = {
        {0, 5800}, {999, 5800}, {1000, 5800}, {25000, 6175}, {44000, 6961}, {44800, 7000}, {100000, 7000},
    };
    for (const auto &[size, floor] : cases)
        EXPECT_EQ(Lib_PassScoreFloor(size), floor) << size;
}

TEST(PassScore, LearnsFromPassesAndFailuresWithinFloorAndMaximum)
{
    // In these rows mode 0 raises the pass score and mode 1 lowers it, and the step loses its
    // fraction before it is applied. First row: 1004.28 + 0.34 = 1004.6, so 5800 + 1004 = 6804.
    // Second row: 6.8 + 50 = 56.8, so 6000 - 56 = 5944. At the maximum with score 6000: 0.3 *
    // (6000 - 5500) = 150, so 7000 - 150 = 6850.
    const struct {
        int32_t pass, floor;
        uint16_t score;
        int mode;
        int32_t learned;
    } cases[] = {
        {5800, 5800, 2000, 0, 6804},  // 50 e^3 + 50 e^-5
        {6000, 5800, 8000, 1, 5944},  // 50 e^-2 + 50 e^0
        {6000, 5800, 1000, 1, 5800},  // a large step stops at the floor
        {5800, 5800, 0, 0, 7000},     // and at the maximum
        {6500, 6000, 65535, 0, 7000}, // e^58 fits no integer
        {6500, 6000, 65535, 1, 6000},
        {7000, 5800, 6000, 1, 6850}, // at the maximum, a score below it: 0.3 of its distance to 5500
        {7000, 5800, 7000, 1, 6550},
        {7000, 6500, 6400, 1, 6932}, // a score below the floor takes the other formula: 50 e^-1 + 50 e^0
    };
    for (const auto &c : cases)
        EXPECT_EQ(Lib_LearnPassScore(c.pass, c.floor, c.score, c.mode), c.learned)
            << c.pass << " " << c.floor << " " << c.score << " " << c.mode;
}

TEST(PassScore, QuarterTurnsAreForgivenALittle)
{
    // The pass score is 6000 throughout. A turn of 76 to 104 degrees, in either sense, lets a
    // score of 5800 through, which is 200 less; 75 and 105 lie just outside and 5799 is just too
    // low. Without a known rotation there is no allowance, but a full 6000 still passes.
    const struct {
        uint16_t score;
        int rotation;
        bool recognised;
    } cases[] = {
        {6000, 0, true},   {5999, 0, false},           {5800, 76, true},          {5800, 75, false},
        {5800, 104, true}, {5800, 105, false},         {5800, -76, true},         {5800, -90, true},
        {5799, 90, false}, {5800, kNoRotation, false}, {6000, kNoRotation, true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Lib_IsRecognised(c.score, 6000, c.rotation), c.recognised)
            << c.score << " at " << c.rotation;
}

TEST(Adaptor, RotationsReadAlikeInBothSenses)
{
    // A byte covers the full turn in 256 steps, rounded to the nearest degree: 54 * 360 / 256 =
    // 75.9 gives 76. Values above 128 count backwards, so 202, which is 256 - 54, gives -76. The
    // mirrored pairs would differ if rounding went one way only.
    const std::pair<uint8_t, int> cases[] = {{0, 0},     {54, 76},   {64, 90},  {128, 180},
                                             {192, -90}, {202, -76}, {255, -1}, {1, 1}};
    for (const auto &[rotation, degrees] : cases)
        EXPECT_EQ(RotationDegrees(rotation), degrees) << int(rotation);
}

TEST(Adaptor, SensorSettingFollowsTheSmallerSide)
{
    // Rows come in pairs around the steps: the id changes between 65 and 66, 80 and 81, 119 and
    // 120, 190 and 191 of the smaller side. The first two rows swap the sides and must agree.
    const struct {
        int width, height, id;
    } cases[] = {{64, 144, 6},  {144, 64, 6},  {65, 300, 6},  {66, 300, 5},  {80, 80, 5},  {81, 81, 4},
                 {119, 200, 3}, {120, 200, 2}, {141, 141, 1}, {190, 400, 1}, {191, 191, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(SensorSettingIdOf(c.width, c.height), c.id) << c.width << " x " << c.height;
}

TEST(Adaptor, SettingsAreBoundedAndTheStoresChoiceIsKept)
{
    initializeParameter_tarq_fp_adaptor();
    EXPECT_EQ(std::tuple(Enroll_GetCount(), Enroll_GetCoverageGoal(), Enroll_GetMaxTemplates()),
              std::tuple(16, uint8_t(0), uint8_t(30)));
    // The three bytes are the count, the coverage goal and the number of templates. Values too
    // high are cut to 50, 100 and 50, and 19 templates are raised to 20. A count of 0 selects 18,
    // and a coverage of 10 becomes 0 rather than being raised to a minimum.
    const struct {
        uint8_t settings[3];
        int count, coverage, templates;
    } cases[] = {
        {{0, 10, 60}, 18, 0, 50},
        {{16, 0, 30}, 16, 0, 30},
        {{51, 101, 19}, 50, 100, 20},
        {{1, 20, 20}, 1, 20, 20},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(FingerAlg_SetSetting(c.settings), 1);
        EXPECT_EQ(std::tuple(Enroll_GetCount(), int(Enroll_GetCoverageGoal()), int(Enroll_GetMaxTemplates())),
                  std::tuple(c.count, c.coverage, c.templates));
    }
    EXPECT_EQ(FingerAlg_SetSetting(nullptr), 0);
    EXPECT_EQ(Enroll_GetCount(), 1) << "unchanged";
    // The settings outlive this test, so the starting values are put back; the enrolment test
    // expects 16 from Enroll_Init.
    const uint8_t stores_choice[] = {16, 0, 30};
    FingerAlg_SetSetting(stores_choice);
}

TEST(Adaptor, EnrolmentThatCannotStartOrIsNotRunningRefusesAndLeavesTheLockFree)
{
    Store store;
    const uint8_t image[64 * 144] = {};
    uint8_t coverage = 7;
    // The first two rows fail on the finger number, the last on the image size, with a finger
    // number that is otherwise fine.
    const struct {
        int width, height, finger;
    } refused[] = {{64, 144, 10}, {64, 144, -1}, {200, 200, 0}};
    for (const auto &c : refused) {
        EXPECT_EQ(Enroll_Init(c.width, c.height, c.finger), 0)
            << c.width << " x " << c.height << " #" << c.finger;
        // Doubles as a probe: it needs the lock, which a refused start must already have released.
        EXPECT_EQ(Enroll_GetTemplateSize(0), 0u) << "the lock is free";
        EXPECT_EQ(Enroll_AddFinger(image, &coverage), 0) << "no enrolment runs";
        EXPECT_EQ(Enroll_Stop(1), 0);
    }
    ASSERT_EQ(Enroll_Init(64, 144, 2), 16);
    EXPECT_EQ(Enroll_AddFinger(nullptr, &coverage), 0);
    // Stopping returns 0 because nothing was captured, yet it still ends the enrolment, as the
    // refused capture below shows.
    EXPECT_EQ(Enroll_Stop(1), 0) << "no capture, no template";
    EXPECT_EQ(Enroll_GetTemplateSize(2), 0u);
    EXPECT_EQ(Enroll_AddFinger(image, &coverage), 0) << "that enrolment is over";
}

TEST(Adaptor, RatesAndEnhancesSensorImagesInPlace)
{
    SKIP_WITHOUT_SHARED_FINGERS();
    const grey_image whole = load_pgm(shared_finger_path("a001_07p.pgm")).value();
    // A window of 144 rows by 64 columns around the centre. crop takes rows before columns,
    // whereas the adaptor's functions take the width first.
    const grey_image touch = whole.crop(whole.rows / 2 - 72, whole.cols / 2 - 32, 144, 64);
    uint8_t quality = 0, condition = 0;
    uint16_t area = 0;
    ASSERT_EQ(Image_infomation(touch.pixels.data(), 64, 144, &quality, &area, &condition), 0);
    EXPECT_GT(quality, 20);
    // The window is 23 square millimetres, all of it print.
    EXPECT_GE(area, 20);
    EXPECT_LE(area, 24);

    const std::vector<uint8_t> blank(64 * 144, 255);
    // A blank image is a valid input that rates 0, not an error; only the missing image below
    // returns -1.
    ASSERT_EQ(Image_infomation(blank.data(), 64, 144, &quality, &area, &condition), 0);
    EXPECT_EQ(std::tuple(quality, area, condition), std::tuple(0, 0, 0)) << "no finger";
    EXPECT_EQ(Image_infomation(nullptr, 64, 144, &quality, &area, &condition), -1);
    EXPECT_EQ(Image_infomation(blank.data(), 64, 144, nullptr, nullptr, nullptr), 0)
        << "every place is optional";

    for (const int mode : {0, 1, 2}) {
        // Enhancing overwrites its input, so each mode gets a fresh copy and the original stays
        // available for the comparison.
        std::vector<uint8_t> pixels = touch.pixels;
        EXPECT_EQ(Image_enhance_qulity(pixels.data(), 64, 144, mode), 0) << mode;
        EXPECT_NE(pixels, touch.pixels) << mode;
    }
    std::vector<uint8_t> pixels = blank;
    EXPECT_EQ(Image_enhance_qulity(pixels.data(), 64, 144, 2), 0);
    // The blank input was 255 throughout, so 254 shows that the image was written even though no
    // finger was found.
    EXPECT_EQ(pixels, std::vector<uint8_t>(64 * 144, 254)) << "no finger";
    EXPECT_EQ(Image_enhance_qulity(nullptr, 64, 144, 0), -1);
}

TEST(Blob, RoundTripsAndRefusesWhatIsNotAFingersTemplate)
{
    Store store;
    const std::string data = some_multitemplate();
    const std::string good = template_file_bytes(3, data);
    ASSERT_EQ(set_blob(good, 3), 1);
    EXPECT_EQ(blob_of(3), good);
    EXPECT_EQ(Enroll_GetTemplateSize(3), good.size());

    const auto size = uint32_t(data.size());
    // Most rows spoil one property of an acceptable blob. The header takes 14 bytes, so in the
    // wrapping row 14 + 0xFFFFFFF5 is 3 in 32 bits, which would pass a plain comparison with the
    // blob's length. The last row has a matching size, so only decoding can refuse it.
    const struct {
        const char *what;
        std::string blob;
        int finger;
    } refused[] = {
        {"another header id", "tr" + good.substr(2), 3},
        {"version 3", template_header(3, size, 80, 3) + data, 3},
        {"data size beyond the blob", template_header(3, size + 1) + data, 3},
        {"data size short of the blob", template_header(3, size - 1) + data, 3},
        {"data size that wraps past 2^32", template_header(3, 0xFFFFFFF5u) + data, 3},
        {"header only", template_header(3, 0), 3},
        {"shorter than a header", good.substr(0, 13), 3},
        {"another finger's", good, 2},
        {"a finger id beyond the table", template_file_bytes(10, data), 10},
        {"not a multitemplate", template_header(3, size, QZ_TEMPLATE_TYPE_EHM) + data, 3},
        {"a multitemplate that does not decode", template_header(3, 16) + std::string(16, 'x'), 3},
    };
    for (const auto &c : refused) {
        EXPECT_EQ(set_blob(c.blob, c.finger), 0) << c.what;
        // Slot 3 is read back after each refusal, so a blob has to be checked completely before it
        // replaces the stored template.
        EXPECT_EQ(blob_of(3), good) << c.what << " replaced the template";
    }
    EXPECT_EQ(set_blob(template_header(3, size, 80, 0) + data, 3), 1) << "older versions are read";

    std::string small(good.size() - 1, '\0');
    // One byte too few gives -1, distinct from the 0 that an empty slot returns below.
    EXPECT_EQ(Enroll_GetTemplateInfo(reinterpret_cast<uint8_t *>(small.data()), uint32_t(small.size()), 3),
              -1);
    EXPECT_EQ(small, std::string(good.size() - 1, '\0')) << "nothing written past or into a small buffer";
    uint8_t none[16];
    EXPECT_EQ(Enroll_GetTemplateInfo(none, sizeof none, 4), 0);
    EXPECT_EQ(Enroll_GetTemplateSize(4), 0u);
    EXPECT_EQ(Enroll_GetTemplateSize(11), 0u);

    Enroll_RemoveFinger(3);
    EXPECT_EQ(Enroll_GetTemplateSize(3), 0u);
}

TEST(TemplateFiles, UnusableFilesLeaveTheirSlotEmpty)
{
    const std::string good = template_file_bytes(1);
    const struct {
        const char *what;
        std::string bytes;
    } cases[] = {
        {"zero length", ""},
        {"header only", template_header(1, 0)},
        {"truncated", good.substr(0, good.size() - 1)},
        {"one byte more", good + "x"},
        {"oversized", template_header(1, kMaxTemplateBlob) + std::string(kMaxTemplateBlob, 'x')},
        {"of another slot", template_file_bytes(2)},
        {"corrupt", good.substr(0, 14) + std::string(good.size() - 14, '\xA5')},
        {"no header", good.substr(14)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Store store;
        // Good files on both sides of slot 1 show that loading goes on past an unusable file
        // instead of stopping there.
        store.root.write(finger_file(4, 0), template_file_bytes(0));
        store.root.write(finger_file(4, 2), template_file_bytes(2));
        store.root.write(finger_file(4, 1), c.bytes);
        EXPECT_EQ(store.load(4), (std::vector<int>{0, 2}));
        EXPECT_EQ(getNextEmptyFingerprintIndex(), 1) << "the next enrolment takes that slot";
    }
}

TEST(TemplateFiles, GroupsAreKeptApart)
{
    Store store;
    store.root.write(finger_file(0, 0), template_file_bytes(0));
    store.root.write(finger_file(7, 3), template_file_bytes(3));
    // Groups are loaded one after another without clearing in between, so each load itself must
    // drop the previous group's fingers.
    EXPECT_EQ(store.load(7), std::vector<int>{3});
    EXPECT_EQ(store.load(0), std::vector<int>{0}) << "no finger of group 7 stays recognisable";
    EXPECT_EQ(store.load(5), std::vector<int>{});
    EXPECT_EQ(getActiveGID(), 5u);
    struct stat status;
    // The test writes nothing for group 5, so its directory has to come from loading the group.
    ASSERT_EQ(stat(store.root.host_path("/data/system/users/5/fpdata").c_str(), &status), 0);
}

TEST(TemplateFiles, RemovalUsesTheGroupGivenAndForgetsTheFinger)
{
    Store store;
    // Both groups hold the same slots and therefore the same finger ids, so only the group
    // argument can tell which file to remove.
    for (const int gid : {0, 7})
        for (const int slot : {0, 1})
            store.root.write(finger_file(gid, slot), template_file_bytes(slot));
    ASSERT_EQ(store.load(0), (std::vector<int>{0, 1}));

    EXPECT_EQ(RemoveTemplateFromStorage_and_RemoveFromQZ(7, 0xFF001111), 0);
    EXPECT_FALSE(store.root.exists(finger_file(7, 1)));
    EXPECT_TRUE(store.root.exists(finger_file(0, 1))) << "the active group keeps its finger";
    EXPECT_EQ(Enroll_GetTemplateSize(1), blob_of(1).size());
    // The comparison above would also hold for an empty slot, 0 against 0; this line rules that
    // out.
    EXPECT_NE(Enroll_GetTemplateSize(1), 0u);

    EXPECT_EQ(RemoveTemplateFromStorage_and_RemoveFromQZ(0, 0xFF001111), 0);
    EXPECT_FALSE(store.root.exists(finger_file(0, 1)));
    EXPECT_EQ(Enroll_GetTemplateSize(1), 0u);
    EXPECT_EQ(std::tuple(getRemovedGID(), getRemovedFID()), std::tuple(0u, 0xFF001111u));

    // Ids of the table's upper half have no record and no file.
    EXPECT_EQ(RemoveTemplateFromStorage_and_RemoveFromQZ(0, 0xFF009999), -1);
    // 5 is one past the last slot, and the id of that index is 0.
    EXPECT_EQ(Lib_getFpIndexByFID(0xFF009999), 5);
    EXPECT_EQ(Lib_getFID(5), 0u);
    // Loading again from the files shows that the removed finger does not come back.
    EXPECT_EQ(store.load(0), std::vector<int>{0});

    EXPECT_EQ(removeAll(0), 0);
    EXPECT_EQ(std::tuple(getRemovedGID(), getRemovedFID()), std::tuple(0u, 0u));
    EXPECT_EQ(store.load(0), std::vector<int>{});
    EXPECT_TRUE(store.root.exists(finger_file(7, 0)));
}

TEST(TemplateFiles, WritesAreWholeAndPrivate)
{
    Store store;
    store.root.write(finger_file(0, 0), "old");
    const std::string path = store.root.host_path(finger_file(0, 0));
    const std::string bytes = template_file_bytes(0);
    ASSERT_EQ(WriteFileToStorage(path.c_str(), reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()),
              0);
    EXPECT_EQ(sim::read_file(path), bytes);
    struct stat status;
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    // The mask strips the file type from the mode and leaves the permission bits.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_FALSE(store.root.exists(finger_file(0, 0) + ".tmp"));

    // A write that cannot complete leaves the old file as it was.
    store.root.write(finger_file(0, 0) + ".tmp/in the way", "");
    // The temporary name is now a directory with something in it, so the new bytes cannot be
    // written there and the call must fail before touching the real file.
    EXPECT_EQ(WriteFileToStorage(path.c_str(), reinterpret_cast<const uint8_t *>("new"), 3), -1);
    EXPECT_EQ(sim::read_file(path), bytes);
}

// A process killed in the middle of rewriting a finger's file leaves the old template or the new one.
TEST(TemplateFiles, KillDuringAnUpdateNeverLeavesAFingerUnreadable)
{
    Store store;
    // Two different templates for the same slot, so the bytes left behind tell which write
    // finished last.
    const std::string versions[] = {template_file_bytes(0, some_multitemplate(1)),
                                    template_file_bytes(0, some_multitemplate(2) + std::string())};
    store.root.write(finger_file(0, 0), versions[0]);
    const std::string path = store.root.host_path(finger_file(0, 0));
    // The fixed seed repeats the same delays on each run, though not the exact moment the child is
    // hit.
    std::mt19937 random(29);
    int killed = 0;
    for (int round = 0; round < 50; round++) {
        SCOPED_TRACE(round);
        // Through this pipe the child reports its first finished write, so the parent's delay
        // starts once the child is busy rewriting.
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(ready[0]);
            // Bounded, in case the kill never comes.
            for (int i = 0; i < 2000; i++) {
                const std::string &bytes = versions[i % 2];
                WriteFileToStorage(path.c_str(), reinterpret_cast<const uint8_t *>(bytes.data()),
                                   bytes.size());
                // Sends the string's terminating zero as the single byte. The child leaves through
                // _exit, which skips destructors; otherwise its copy of the store would clean up
                // what the parent still uses.
                if (i == 0 && write(ready[1], "", 1) != 1)
                    _exit(1);
            }
            _exit(0);
        }
        // With the parent's write end closed, a child that dies early makes the read below return
        // 0 instead of blocking.
        close(ready[1]);
        char byte;
        EXPECT_EQ(read(ready[0], &byte, 1), 1) << "the child wrote";
        close(ready[0]);
        // Waits 0 to 1999 microseconds, so the kill lands at varying points of the loop.
        usleep(random() % 2000);
        kill(child, SIGKILL);
        int status;
        // Waits until the child is really gone, so that nothing changes the file while it is read.
        // A child that got through all its writes exits normally and is not counted as killed.
        ASSERT_EQ(waitpid(child, &status, 0), child);
        killed += WIFSIGNALED(status);

        const std::string left = sim::read_file(path);
        EXPECT_TRUE(left == versions[0] || left == versions[1]) << left.size() << " bytes";
        // The store must also accept what is left, whatever else the killed child left beside the
        // file.
        EXPECT_EQ(store.load(0), std::vector<int>{0});
    }
    EXPECT_GT(killed, 0) << "no child was killed while it was writing";
}
