// The cameras and the flash, with the simulated camera library in place of the platform's.

#include <filesystem>

#include "sim/factory/camera_library.h"
#include "sim/factory/sysfs.h"
#include "tests/plantcheck/running_phone.h"

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::IsEmpty;

namespace
{
// Part of the library's file name: the program has to find camera.tq7731.so through this property.
constexpr char kPlatform[] = "tq7731";
constexpr char kFlash[] = "/sys/class/flash_test/flash_test/flash_value";

// A phone whose camera library starts properly and whose flash attribute exists. Tests swap the
// library, its answer or the platform property to make a camera fail.
struct Cameras : RunningPhone {
    Cameras()
    {
        root.set_property("ro.board.platform", kPlatform);
        install(CAMERA_LIBRARY, std::string("/system/lib/hw/camera.") + kPlatform + ".so");
        root.write(kFlash, "0x00\n");
        fs::create_directories(root.host_path("/sim"));
    }

    void install(const std::string &library, const std::string &path) const
    {
        fs::create_directories(fs::path(root.host_path(path)).parent_path());
        // create_symlink fails if the path exists, so an earlier link goes first. Removing it
        // leaves the library it points to alone.
        fs::remove(root.host_path(path));
        fs::create_symlink(library, root.host_path(path));
    }

    // What the simulated library's init returns; the tests use negative numbers for a failure.
    void answer_init(int answer) const { root.write(sim::kCameraAnswer, std::to_string(answer)); }

    std::string journal() const { return root.read(sim::kCameraJournal); }

    // Its bars in order, left to right, half way down.
    void wait_for_preview(int facing)
    {
        phone->wait_for_picture("the preview of camera " + std::to_string(facing), [&](const sim::Screen &screen) {
            for (int bar = 0; bar < sim::kCameraBars; bar++) {
                // The middle of each bar, clear of its edges. With four bars on a screen 480 wide
                // this would be 60, 180, 300 and 420.
                const int x = (2 * bar + 1) * screen.mode.width / (2 * sim::kCameraBars);
                if (screen.pixel(x, screen.mode.height / 2) != sim::kCameraBarColours[facing][bar])
                    return false;
            }
            return true;
        });
    }
};

TEST_F(Cameras, EachCameraShowsItsPreviewAndTakesTheVerdict)
{
    start({6, 7, 8});
    run_single("前置摄像头");
    wait_for_preview(1);
    question("成功");
    phone->press(KEY_VOLUMEDOWN);
    back_at_menu();
    // No verdict yet, because cases 7 and 8 are enabled and still untested.
    EXPECT_EQ(stored_results(), phone_results({{6, 1}}));
    EXPECT_EQ(journal(), "init 1\ndeinit\nunload\n");
    EXPECT_TRUE(phone->has_logged("ui_show_button_thread stop")) << "the button thread has ended";

    // Leaves the journal with the back camera's calls alone for the check below.
    fs::remove(root.host_path(sim::kCameraJournal));
    phone->choose("后置摄像头");
    wait_for_preview(0);
    question("失败");
    EXPECT_THAT(sim::written_values(root, kFlash), ElementsAre("0x02")) << "on while the operator looks";
    phone->press(KEY_POWER);
    back_at_menu();
    // The flash gets 0x02 for the preview and 0x10 once the answer is in.
    EXPECT_THAT(sim::written_values(root, kFlash), ElementsAre("0x02", "0x10"));
    // One answer settles both the back camera and the flash, cases 7 and 8. With all three cases
    // tested, the verdict is written.
    EXPECT_EQ(stored_results(), phone_results({{6, 1}, {7, 2}, {8, 2}, {kVerdict, 2}}));
    EXPECT_EQ(journal(), "init 0\ndeinit\nunload\n");
    EXPECT_TRUE(phone->has_logged("ui_show_bcamera_button_thread stop"));
}

TEST_F(Cameras, AFrontCameraThatCannotStartFailsAtOnce)
{
    const struct {
        const char *what;
        std::function<void(Cameras &)> arrange;
        // The library calls expected, in order. A front camera whose init fails is unloaded
        // without a deinit; an empty journal means that the library was never entered.
        std::string journal;
    } cases[] = {
        {"no library", [](Cameras &c) { fs::remove(c.root.host_path("/system/lib/hw/camera.tq7731.so")); }, ""},
        {"init fails", [](Cameras &c) { c.answer_init(-5); }, "init 1\nunload\n"},
        {"no init", [](Cameras &c) { c.install(CAMERA_LIBRARY_WITHOUT_INIT, "/system/lib/hw/camera.tq7731.so"); },
         "unload\n"},
        {"no platform", [](Cameras &c) { c.root.set_property("ro.board.platform", ""); }, ""},
        // A library elsewhere that would start perfectly well.
        {"a path for a platform",
         [](Cameras &c) {
             // The folder camera.a must exist for the path to resolve:
             // /system/lib/hw/camera.a/../../evil.so leads to /system/lib/evil.so. The journal
             // stays empty if the platform name is refused.
             fs::create_directories(c.root.host_path("/system/lib/hw/camera.a"));
             c.install(CAMERA_LIBRARY, "/system/lib/evil.so");
             c.root.set_property("ro.board.platform", "a/../../evil");
         },
         ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        // Results, journal and init answer of the last round would otherwise leak into this one.
        for (const char *left : {sim::kCameraJournal, sim::kCameraAnswer, kPhoneFile})
            fs::remove(root.host_path(left));
        // Undoes what the previous arrange did to the library and the platform before the next one
        // changes them.
        install(CAMERA_LIBRARY, "/system/lib/hw/camera.tq7731.so");
        root.set_property("ro.board.platform", kPlatform);
        c.arrange(*this);
        start({6});
        run_single("前置摄像头");
        back_at_menu();
        // The failure is stored without waiting for a key.
        EXPECT_FALSE(phone->has_logged("waite key"));
        EXPECT_EQ(stored_results(), phone_results({{6, 2}, {kVerdict, 2}}));
        EXPECT_EQ(journal(), c.journal);
    }
}

TEST_F(Cameras, ABackCameraThatCannotStartIsStillJudgedAndTheFlashOnlyWhenEnabled)
{
    answer_init(-1);
    start({7});
    run_single("后置摄像头");
    question("成功");
    phone->press(KEY_VOLUMEDOWN);
    back_at_menu();
    EXPECT_EQ(stored_results(), phone_results({{7, 1}, {kVerdict, 1}}));
    // Unlike the front camera, the back one is deinitialised even after a failed init.
    EXPECT_EQ(journal(), "init 0\ndeinit\nunload\n");
    EXPECT_THAT(sim::written_values(root, kFlash), IsEmpty()) << "never switched";

    // A library that has no init at all is worse than one whose init fails: the back camera is
    // then not put to the operator but fails at once.
    install(CAMERA_LIBRARY_WITHOUT_INIT, "/system/lib/hw/camera.tq7731.so");
    TearDown();
    fs::remove(root.host_path(kPhoneFile));
    start({7, 8});
    run_single("后置摄像头");
    back_at_menu();
    // The flash fails along with its camera, although it was never switched on.
    EXPECT_EQ(stored_results(), phone_results({{7, 2}, {8, 2}, {kVerdict, 2}}));
    EXPECT_THAT(sim::written_values(root, kFlash), IsEmpty());
}
} // namespace
