// The eMMC, SD card and OTG tests on simulated block devices, attributes and mounts.

#include <stdlib.h>

#include "sim/factory/mount.h"
#include "sim/factory/sysfs.h"
#include "tests/plantcheck/running_phone.h"

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::IsSupersetOf;

namespace
{
constexpr char kCard[] = "/dev/block/mmcblk1p1";
constexpr char kCardSize[] = "/sys/block/mmcblk1/size";
// The single test mounts the card through this path, whereas the background check mounts kCard
// itself; the journal tells the two apart.
constexpr char kCardByPlatform[] = "/dev/block/platform/sdio_sd/mmcblk1p1";
constexpr char kMountPoint[] = "/storage/sdcard0";
constexpr char kTestFile[] = "/storage/sdcard0/test.txt";
constexpr char kOtgSupport[] = "/sys/bus/platform/drivers/dwc_otg/is_support_otg";
// The attribute reads "hign" without a cable and "low" with one.
constexpr char kOtgStatus[] = "/sys/devices/20200000.usb/otg_status";
constexpr char kOtgMode[] = "/sys/devices/20200000.usb/mode";
constexpr char kDiskSize[] = "/sys/block/sda/size";

// The folder variables are set in this process and reach the program when it starts, so a test
// that changes them has to start the phone afterwards.
struct Storage : RunningPhone {
    Storage()
    {
        root.write("/sim/.keep", "");
        unsetenv("EXTERNAL_STORAGE");
        setenv("SECONDARY_STORAGE", kMountPoint, 1);
    }
    // The environment outlives the fixture, so the variable must not leak into later tests.
    ~Storage() override { unsetenv("SECONDARY_STORAGE"); }

    void insert_card() const
    {
        root.write(kCard, "");
        // Counted in sectors of 512 bytes: 3911680 / 2048 = 1910, the megabytes shown on the
        // screen.
        root.write(kCardSize, "3911680\n");
        root.write(kCardByPlatform, "");
        fs::create_directories(root.host_path(kMountPoint));
    }

    std::string mounts() const { return root.read(sim::kMountJournal); }

    // Starts afresh with the case enabled, and runs its test from the whole phone's menu.
    void run_alone(int id, const std::string &item)
    {
        // Ends a phone left from an earlier round, checking its exit, before the files below are
        // removed. With no phone yet it does nothing.
        TearDown();
        fs::remove(root.host_path(kPhoneFile));
        // Without this the journal would still list the mounts of the previous run.
        fs::remove(root.host_path(sim::kMountJournal));
        start({id});
        run_single(item);
    }
};

// Gives 512 bytes, the values 0 to 255 twice over, since the conversion to char keeps the low
// eight bits. This is the content the card test is expected to leave in its file.
std::string counting_bytes()
{
    std::string bytes;
    for (int i = 0; i < 512; i++)
        bytes += char(i);
    return bytes;
}

TEST_F(Storage, TheEmmcShowsItsSizeOrFails)
{
    // 15269888 sectors / 2097152 = 7.28 GB. 2048 sectors are one megabyte, shown as 0.00 GB and
    // still a pass. The folder alone decides whether a card is reported; without a size the test
    // fails either way.
    const struct {
        const char *size; // null: no eMMC
        bool folder;
        std::vector<std::string> lines;
        int result;
    } cases[] = {
        {"15269888\n", true, {"卡状态:有内部存储卡", "内部存储容量: 7.28 GB", "测试成功!"}, 1},
        {"2048", true, {"内部存储容量: 0.00 GB", "测试成功!"}, 1},
        {nullptr, true, {"卡状态:有内部存储卡", "测试失败!"}, 2},
        {nullptr, false, {"卡状态:无内部存储卡", "测试失败!"}, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lines.front());
        // Removes the attribute of the previous row, or the rows without a size would find it.
        fs::remove_all(root.host_path("/sys/block/mmcblk0"));
        if (c.folder)
            fs::create_directories(root.host_path("/sys/block/mmcblk0"));
        if (c.size)
            root.write("/sys/block/mmcblk0/size", c.size);
        run_alone(45, "EMMC");
        const sim::Screen &screen = phone->wait_for_screen(c.lines.back());
        EXPECT_THAT(screen.lines(), IsSupersetOf(c.lines));
        EXPECT_EQ(screen.find(c.lines.back())->colour, c.result == 1 ? kGreen : kRed);
        back_at_menu();
        // Just the case's own entry is stored here, whereas the card test below also brings a
        // kVerdict entry.
        EXPECT_EQ(stored_results(), phone_results({{45, c.result}}));
    }
}

TEST_F(Storage, TheCardIsFoundMeasuredMountedWrittenAndReadBack)
{
    insert_card();
    run_alone(14, "存储卡");
    EXPECT_THAT(phone->wait_for_screen("测试成功!").lines(),
                IsSupersetOf({"检测到存储卡", "存储卡容量:", "1910 MB", "读写测试成功!", "测试成功!"}));
    back_at_menu();
    EXPECT_EQ(stored_results(), phone_results({{14, 1}, {kVerdict, 1}}));
    EXPECT_EQ(root.read(kTestFile), counting_bytes());
    EXPECT_EQ(mounts(), std::string(kCardByPlatform) + " " + kMountPoint + " vfat 0\n");

    // The file must be written anew by the second run, which finds its folder through
    // EXTERNAL_STORAGE once SECONDARY_STORAGE is unset.
    fs::remove(root.host_path(kTestFile));
    unsetenv("SECONDARY_STORAGE");
    setenv("EXTERNAL_STORAGE", kMountPoint, 1);
    run_alone(14, "存储卡");
    phone->wait_for_screen("读写测试成功!");
    back_at_menu();
    EXPECT_EQ(root.read(kTestFile), counting_bytes()) << "the second choice of folder";
}

TEST_F(Storage, ACardTestFailsWithoutWritingElsewhere)
{
    // Each row spoils one condition. For the failed mount the capacity is still shown, so the test
    // got past measuring. "a way out" begins with the mount point but resolves to /data/media, so
    // comparing the start of the path would not be enough to refuse it.
    const struct {
        const char *what;
        std::function<void(Storage &)> arrange;
        std::string shown;
    } cases[] = {
        {"no card", [](Storage &s) { fs::remove(s.root.host_path(kCard)); }, "未检测到存储卡"},
        {"no size", [](Storage &s) { fs::remove(s.root.host_path(kCardSize)); }, "存储卡容量检测失败!"},
        {"not mounted", [](Storage &s) { s.root.write(sim::kMountError, "19"); }, "1910 MB"},
        {"another folder", [](Storage &) { setenv("SECONDARY_STORAGE", "/data/media", 1); }, "读写测试失败!"},
        {"a way out", [](Storage &) { setenv("SECONDARY_STORAGE", "/storage/sdcard0/../../data/media", 1); },
         "读写测试失败!"},
        {"no folder", [](Storage &) { unsetenv("SECONDARY_STORAGE"); }, "读写测试失败!"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        insert_card();
        // The other folder exists, so a stray write there would succeed and be noticed below.
        fs::create_directories(root.host_path("/data/media"));
        fs::remove(root.host_path(sim::kMountError));
        setenv("SECONDARY_STORAGE", kMountPoint, 1);
        // Comes after the resets above, which would otherwise undo what the row arranges.
        c.arrange(*this);
        run_alone(14, "存储卡");
        const sim::Screen &screen = phone->wait_for_screen("测试失败!");
        EXPECT_TRUE(screen.find(c.shown));
        EXPECT_EQ(screen.find("测试失败!")->colour, kRed);
        back_at_menu();
        EXPECT_EQ(stored_results(), phone_results({{14, 2}, {kVerdict, 2}}));
        EXPECT_FALSE(root.exists(kTestFile));
        EXPECT_FALSE(root.exists("/data/media/test.txt"));
    }
}

TEST_F(Storage, TheBackgroundCheckMountsTheCardAndOpensIt)
{
    insert_card();
    start({14});
    phone->choose("整机自动测试");
    const sim::Screen &shown = phone->wait_for_question("重测失败项");
    ASSERT_TRUE(shown.find("存储卡: 成功"));
    EXPECT_EQ(shown.find("存储卡: 成功")->colour, kGreen);
    // This check mounts the plain device node at /sdcard and does not use the folder variables'
    // mount point.
    EXPECT_EQ(mounts(), std::string(kCard) + " /sdcard vfat 0\n");
    phone->tap("返回");
    phone->wait_for_screen(kRootTitle);
    EXPECT_EQ(stored_results(), phone_results({{14, 1}, {kVerdict, 1}}));
}

// Starts with OTG supported, a cable plugged in and no disk; each test changes what it needs
// before it starts the phone.
struct Otg : Storage {
    Otg()
    {
        root.write(kOtgSupport, "1\n");
        root.write(kOtgStatus, "low\n");
        root.write(kOtgMode, "Mode = 0x1\n");
        board.display.width = 720; // the longest line fits
    }

    void run_otg()
    {
        start({25});
        phone->choose("建议抽测项");
        phone->wait_for_menu();
        phone->choose("OTG测试");
    }

    // The same results under the board's heading, 1 instead of 0, as expected in kPcbaFile.
    std::string board_results(const std::map<int, int> &results) const
    {
        return result_file(1, enabled, results);
    }
};

TEST_F(Otg, ACableAndThenADiskLetTheOperatorPass)
{
    // 2048000 sectors / 2048 = 1000 MB.
    root.write(kDiskSize, "2048000\n");
    // The first reading finds no cable and later ones do, so the screen passes through both states
    // without the test having to time a change.
    sim::set_sequence(root, kOtgStatus, {"hign", "low"});
    run_otg();
    EXPECT_EQ(question("请在30s内插入OTG线及U盘, 30s").find("OTG线未插入")->colour, kRed);
    EXPECT_THAT(phone->wait_for_screen("U盘容量: 1000 MB").lines(),
                IsSupersetOf({"OTG线已插入", "HOST端", "检测到U盘", "U盘容量: 1000 MB"}));
    phone->press(KEY_VOLUMEDOWN);
    back_at_menu();
    EXPECT_EQ(stored_results(), phone_results({{25, 1}}));
    EXPECT_EQ(root.read(kPcbaFile), board_results({{25, 1}}));
}

TEST_F(Otg, WithoutADiskThePassIsRefusedUntilOneComes)
{
    run_otg();
    EXPECT_EQ(question("正在检测U盘..., 10s").find("正在检测U盘")->colour, kRed);
    phone->press(KEY_VOLUMEDOWN);
    // The log shows that the first press was handled while the disk was still absent. Were the
    // disk written earlier, that press might pass the test and the refusal would go unchecked.
    phone->wait_for_log("zozaviz key=114");
    root.write(kDiskSize, "4096\n");
    phone->wait_for_screen("检测到U盘");
    phone->press(KEY_VOLUMEDOWN);
    back_at_menu();
    EXPECT_EQ(stored_results(), phone_results({{25, 1}}));
}

TEST_F(Otg, TheOperatorMayFailItWithoutACable)
{
    root.write(kOtgStatus, "hign\n");
    run_otg();
    question("OTG线未插入");
    phone->press(KEY_POWER);
    back_at_menu();
    EXPECT_EQ(stored_results(), phone_results({{25, 2}}));
    EXPECT_EQ(root.read(kPcbaFile), board_results({{25, 2}}));
}

TEST_F(Otg, AnAnswerBeforeTheUnsupportedTestEndsLeavesPassOpenToTheNext)
{
    // Without this attribute the test counts as unsupported and would end by itself, so the key
    // has to come first.
    fs::remove(root.host_path(kOtgSupport));
    start({25, 44});
    phone->choose("建议抽测项");
    phone->wait_for_menu();
    phone->choose("OTG测试");
    // Before the test gives up by itself.
    question("不支持OTG功能");
    phone->press(KEY_POWER);
    back_at_menu();
    phone->tap("返回");
    phone->wait_for_screen(kRootTitle);

    // Passing is refused during the OTG test. A pass here shows that the refusal did not outlive
    // it.
    run_single("LED指示灯");
    question("请观察LED指示灯");
    phone->press(KEY_VOLUMEDOWN);
    back_at_menu();
    // The verdict is 1 although case 25 failed: it follows case 44, and a result for case 25
    // brings no verdict of its own in the tests above either.
    EXPECT_EQ(stored_results(), phone_results({{25, 2}, {44, 1}, {kVerdict, 1}}));
}

TEST_F(Otg, WithoutSupportTheTestGoesBackByItself)
{
    // Support is denied either by the value 0 or by a missing attribute. The list's type is
    // spelled out because a string and nullptr have no common type to deduce.
    for (const char *support : std::initializer_list<const char *>{"0\n", nullptr}) {
        SCOPED_TRACE(support ? support : "none");
        TearDown();
        if (support)
            root.write(kOtgSupport, support);
        else
            fs::remove(root.host_path(kOtgSupport));
        run_otg();
        EXPECT_EQ(phone->wait_for_screen("不支持OTG功能").find("不支持OTG功能")->colour, kRed);
        back_at_menu();
        // Going back by itself stores neither a pass nor a fail.
        EXPECT_EQ(stored_results(), phone_results({}));
    }
}
} // namespace
