// The program as a child process, seen only through its screen, its files and its log.

#include <sys/stat.h>

#include <filesystem>
#include <numeric>

#include "platform/system.h"
#include "sim/factory/harness.h"
#include "sim/factory/modem.h"
#include "sim/factory/radios.h"
#include "tests/plantcheck/fixtures.h"

using sim::Text;
using testing::ElementsAre;
using testing::EndsWith;
using testing::IsSupersetOf;

namespace
{
using Lines = std::vector<std::string>;

constexpr char kRootTitle[] = " Vexor工厂测试模式";
constexpr char kRecoveryCommand[] = "/cache/recovery/command";

// Each test sets up a root folder and a board, then starts the program on them. Starting again
// ends the earlier program but keeps its files, which is how a second switch-on of the same phone
// is tested.
struct Plantcheck : testing::Test {
    void TearDown() override { switch_off(); }

    // A crash or a sanitizer's report ends the program, which otherwise only a reboot does.
    void switch_off()
    {
        // A program that is still running is ended with its harness and has no exit code to check.
        if (phone && !phone->running()) {
            EXPECT_EQ(phone->wait_for_exit(), 0) << phone->report();
        }
        phone.reset();
    }

    // The configuration must be in place before the program starts, and the earlier program must
    // be gone before its files change. The result files are left as they are.
    void switch_on(const std::vector<int> &enabled)
    {
        switch_off();
        root.write("/productinfo/PCBA.conf", sim::case_lines(enabled));
        phone.emplace(root, board);
    }

    const sim::Screen &start(const std::vector<int> &enabled = {})
    {
        switch_on(enabled);
        return phone->wait_for_screen(kRootTitle);
    }

    // Opens a submenu of the root menu, or runs the item and waits until a menu is back.
    const sim::Screen &open_menu(const std::string &item)
    {
        phone->choose(item);
        return phone->wait_for_menu();
    }

    void go_back()
    {
        phone->press(KEY_POWER);
        phone->wait_for_screen(kRootTitle);
    }

    void answer(const std::string &question, int key)
    {
        // Waiting for the question first keeps the key from reaching the screen before it.
        phone->wait_for_question(question);
        phone->press(key);
    }

    // Between the title and the two buttons.
    static Lines items_of(const sim::Screen &screen)
    {
        const Lines lines = screen.lines();
        // Needs a screen of at least three lines; with fewer the range would be invalid.
        return {lines.begin() + 1, lines.end() - 2};
    }

    // Collects a submenu's items over all its pages, starting and ending at the root menu. A first
    // page with fewer than 8 items is the whole list. Otherwise it turns pages until the first one
    // comes round again, so a list of 24 takes three pages and one more turn. This relies on a
    // display with room for 8 items a page.
    Lines all_items_of(const std::string &menu)
    {
        const Lines first_page = items_of(open_menu(menu));
        Lines items = first_page;
        while (first_page.size() == 8) {
            phone->tap("下一页");
            const Lines page = items_of(phone->wait_for_menu());
            if (page == first_page)
                break;
            items.insert(items.end(), page.begin(), page.end());
        }
        go_back();
        return items;
    }

    mode_t mode_of(const std::string &path) const
    {
        return mode_t(std::filesystem::status(root.host_path(path)).permissions());
    }

    sim::TempRoot root;
    sim::Board board;
    // Declared last and so destroyed first, while the root folder it works in still exists.
    std::optional<sim::Harness> phone;
};

// The same program with tests that the operator can pass and fail.
struct Judged : Plantcheck {
    Judged() { board.program = JUDGED_PROGRAM; }
};

TEST_F(Plantcheck, TheFirstStartMakesTheResultFilesAndLaterOnesKeepThem)
{
    root.write("/productinfo/PCBA.conf", "");
    // Wider than the 0775 expected below, so the program has to correct the folder's mode.
    chmod(root.host_path("/productinfo").c_str(), 0777);
    // The child inherits the mask. With none set, the file modes checked below are the program's
    // own doing.
    const mode_t usual_mask = umask(0);
    start({0, 1, 45, 63});
    umask(usual_mask);
    EXPECT_EQ(root.read(kPhoneFile), result_file(0, {0, 1, 45, 63}));
    // The screen, case 0, belongs to the phone's file but not to the board's.
    EXPECT_EQ(root.read(kPcbaFile), result_file(1, {1, 45, 63}));
    EXPECT_EQ(mode_of("/productinfo"), 0775u);
    EXPECT_EQ(mode_of(kPhoneFile), 0644u);
    EXPECT_EQ(mode_of(kPcbaFile), 0644u);

    // Lists other cases than the next start enables and holds the odd value 7, so a file that was
    // rebuilt or tidied would differ.
    const std::string used = result_file(0, {0, 1}, {{0, 1}, {1, 7}, {kVerdict, 2}});
    root.write(kPhoneFile, used);
    start({2});
    EXPECT_EQ(root.read(kPhoneFile), used);
    EXPECT_EQ(root.read(kPcbaFile), result_file(1, {1, 45, 63}));
}

TEST_F(Plantcheck, TheRootMenuLooksRight)
{
    const sim::Screen &screen = start();
    // Each text has its position and colour. The items are 80 apart, the first is highlighted, and
    // eight of them fill the page.
    EXPECT_THAT(screen.texts,
                ElementsAre(Text{kRootTitle, 0, 57, kTitleText},
                            Text{"- PCBA自动测试", 0, 137, kHighlightText},
                            Text{"- 整机自动测试", 0, 217, kWhite}, Text{"- PCBA单项测试", 0, 297, kWhite},
                            Text{"- 整机单项测试", 0, 377, kWhite}, Text{"- 建议抽测项", 0, 457, kWhite},
                            Text{"- 手机信息", 0, 537, kWhite}, Text{"- PCBA测试结果", 0, 617, kWhite},
                            Text{"- 整机测试结果", 0, 697, kWhite}, Text{"返回", 398, 818, kWhite},
                            Text{"下一页", 197, 818, kWhite}));
    // Sampled at x 470, to the right of the texts. The rows on both sides of each edge pin it
    // down: the title bar ends at 79 and the highlight runs from 80 to 160.
    expect_pixels(screen, {{470, 79, kTitleBar}, {470, 80, kHighlight}, {470, 160, kHighlight}});
    expect_pixels(screen, {{470, 161, kBackground}, {470, 720, kWhite}, {50, 760, kBackground}});
    expect_pixels(screen, {{240, 760, kBlue}, {430, 760, kRed}});
}

TEST_F(Plantcheck, KeysAndTapsWalkTheMenusOnAnotherDisplay)
{
    board.display = {540, 640, 16};
    // The lower display holds six items a page instead of eight.
    EXPECT_EQ(items_of(start()).size(), 6u);
    // The power key has nowhere to go back to from the first page. Five times volume down moves
    // the highlight from the first item to the sixth, and volume up opens it.
    for (const int key : {KEY_POWER, KEY_VOLUMEDOWN, KEY_VOLUMEDOWN, KEY_VOLUMEDOWN, KEY_VOLUMEDOWN,
                          KEY_VOLUMEDOWN, KEY_VOLUMEUP})
        phone->press(key);
    EXPECT_THAT(items_of(phone->wait_for_screen("RF CALI")),
                ElementsAre("- RF CALI测试", "- 软件版本信息", "- 手机信息测试"));
    phone->tap("返回");
    // The highlight is still on the item that was opened.
    EXPECT_EQ(phone->wait_for_screen(kRootTitle).find("手机信息")->colour, kHighlightText);

    EXPECT_THAT(items_of(open_menu("抽测项结果")), testing::IsEmpty());
    phone->press(KEY_POWER);
    EXPECT_TRUE(phone->wait_for_screen(kRootTitle).find("重启")) << "back on the page it left";
    phone->tap("返回");
    EXPECT_TRUE(phone->wait_for_screen(kRootTitle).find("PCBA自动测试"));
}

TEST_F(Plantcheck, TheMenusListTheEnabledCases)
{
    start({0, 4, 8, 23, 25});
    // Cases 8 and 25 have no item here: the flash is tested with the back camera, which is not
    // enabled, and the OTG test is listed among the suggested ones.
    EXPECT_THAT(all_items_of("整机单项测试"), ElementsAre("- 屏幕", "- 震动和背光", "- GPS定位"));
    EXPECT_THAT(all_items_of("PCBA单项测试"), ElementsAre("- 震动和背光", "- GPS定位"));
    EXPECT_THAT(all_items_of("建议抽测项"), ElementsAre("- OTG测试"));
    // Results are listed by case, so the flash has a row of its own here, and vibration appears
    // without the backlight.
    EXPECT_THAT(all_items_of("PCBA测试结果"), ElementsAre("震动:未测", "闪光灯:未测", "GPS定位:未测"));
}

TEST_F(Plantcheck, TheResultListsShowEachCasesOwnByte)
{
    // The rows in the order in which they are displayed, which is not the order of the case
    // numbers.
    const std::vector<std::pair<int, std::string>> rows = {
        {0, "屏幕"},          {1, "触摸屏"},        {2, "多点触摸"},   {4, "震动"},          {5, "背光"},
        {44, "LED指示灯"},    {3, "按键"},          {6, "前置摄像头"}, {7, "后置摄像头"},    {8, "闪光灯"},
        {9, "回环主路测试"},  {10, "回环辅路测试"}, {12, "听筒"},      {16, "充电"},         {14, "存储卡"},
        {45, "EMMC"},         {15, "SIM卡"},        {24, "实时时钟"},  {13, "耳机"},         {18, "收音机"},
        {38, "加速度传感器"}, {35, "光距离传感器"}, {21, "蓝牙"},      {22, "WIFI无线网络"}, {23, "GPS定位"},
    };
    // Indexed by the result byte. 4 is not a known result and is shown as untested.
    const char *const words[] = {"未测", "成功", "失败", "不支持", "未测"};
    std::vector<int> all(63);
    std::iota(all.begin(), all.end(), 0);
    // Between them the two files give every row a pair of results of its own.
    std::map<int, int> phone_results = {{26, 2}}, pcba_results = {{26, 1}};
    Lines phone_items, pcba_items;
    for (int row = 0; row < int(rows.size()); row++) {
        const auto &[id, title] = rows[row];
        // The 25 rows give every pair of the five values once. Row 7, the front camera, gets 7 % 5
        // = 2 in the phone's file and 7 / 5 = 1 in the board's, so it reads as failed in one list
        // and passed in the other. A byte taken from the wrong file or case would show.
        phone_items.push_back(title + ":" + words[phone_results[id] = row % 5]);
        pcba_items.push_back(title + ":" + words[pcba_results[id] = row / 5]);
    }
    // The first row is the screen, which the board's list leaves out.
    pcba_items.erase(pcba_items.begin());
    root.write(kPhoneFile, result_file(0, all, phone_results));
    root.write(kPcbaFile, result_file(1, all, pcba_results));

    board.display.width = 540; // the longest item fits
    start(all);
    EXPECT_EQ(all_items_of("PCBA测试结果"), pcba_items);
    EXPECT_EQ(all_items_of("整机测试结果"), phone_items);
    // Case 26 is 2 in the phone's file and 1 in the board's, so this list is read from the phone's
    // file.
    EXPECT_THAT(all_items_of("抽测项结果"), ElementsAre("电话测试:失败", "OTG测试:未测"));
}

TEST_F(Plantcheck, ARadioWithoutItsModuleFailsAndNoStalePassSurvives)
{
    // A pass for the whole phone with no case behind it, which the first failure must overturn.
    root.write(kPhoneFile, result_file(0, {23, 22}, {{kVerdict, 1}}));
    start({23, 22});
    open_menu("整机单项测试");
    phone->choose("GPS定位");
    phone->wait_for_screen("测试失败!");
    phone->wait_for_menu();
    // One failure settles the verdict at 2, although case 22 is still untested.
    EXPECT_EQ(root.read(kPhoneFile), result_file(0, {23, 22}, {{23, 2}, {kVerdict, 2}}));
    go_back();
    phone->choose("整机自动测试");
    const sim::Text *wifi = phone->wait_for_question("重测失败项").find("WIFI无线网络: 失败");
    ASSERT_TRUE(wifi);
    EXPECT_EQ(wifi->colour, kRed) << "a check that could not run has failed";
    // Leaves the result screen without a retest; the results are stored all the same.
    phone->tap("返回");
    phone->wait_for_screen(kRootTitle);
    EXPECT_EQ(root.read(kPhoneFile), result_file(0, {23, 22}, {{22, 2}, {23, 2}, {kVerdict, 2}}));
}

TEST_F(Plantcheck, VolumeUpEndsAnAutomaticRun)
{
    // An older failure of the keys, which the run does not reach.
    root.write(kPcbaFile, result_file(1, {3}, {{3, 2}}));
    start({0, 2, 3, 5, 14, 44});
    phone->choose("PCBA自动测试");
    answer("多点触摸", KEY_POWER);
    answer("震动和背光", KEY_VOLUMEUP);
    phone->wait_for_screen(kRootTitle);
    // The failed multi-touch test is stored and the older result of case 3 kept. The vibration
    // test, during which the run was ended, and the memory card have no result.
    EXPECT_EQ(root.read(kPcbaFile), result_file(1, {2, 3, 5, 14, 44}, {{2, 2}, {3, 2}, {kVerdict, 2}}));

    open_menu("整机单项测试");
    phone->choose("LED指示灯");
    // During an automatic run a question also offers a way back; a single test must not.
    EXPECT_FALSE(phone->wait_for_question("失败").find("返回")) << "the run is over";
}

TEST_F(Judged, AResultGoesToItsFileEntryAndByte)
{
    start({1, 3});
    open_menu("PCBA单项测试");
    phone->choose("按键");
    phone->wait_for_question("失败");
    phone->tap("失败");
    phone->wait_for_menu();
    const std::string failed_board = result_file(1, {1, 3}, {{3, 2}, {kVerdict, 2}});
    // Case 1 is untested, yet the board already counts as failed. The phone's file has to stay
    // untouched by a test from the board's menu.
    EXPECT_EQ(root.read(kPcbaFile), failed_board);
    EXPECT_EQ(root.read(kPhoneFile), result_file(0, {1, 3}));
    go_back();

    open_menu("整机单项测试");
    for (const char *item : {"触摸屏", "按键"}) {
        phone->choose(item);
        answer("成功", KEY_VOLUMEDOWN);
        phone->wait_for_menu();
    }
    // Both enabled cases have passed, and with nothing left to test the verdict becomes 1.
    EXPECT_EQ(root.read(kPhoneFile), result_file(0, {1, 3}, {{1, 1}, {3, 1}, {kVerdict, 1}}));
    EXPECT_EQ(root.read(kPcbaFile), failed_board);

    start({1, 3});
    // A row of a result list can be chosen to run its test again, and the result goes to the same
    // file.
    EXPECT_EQ(open_menu("PCBA测试结果").find("按键:失败")->colour, kRed);
    phone->choose("按键");
    phone->wait_for_question("成功");
    phone->tap("成功");
    EXPECT_THAT(items_of(phone->wait_for_menu()), ElementsAre("触摸屏:未测", "按键:成功"));
    // With the failure gone and case 1 still untested, the verdict is neither passed nor failed,
    // so it is cleared.
    EXPECT_EQ(root.read(kPcbaFile), result_file(1, {1, 3}, {{3, 1}})) << "no longer a failed board";
}

TEST_F(Judged, ASuggestedTestMarksBothFilesAndKeepsThemApart)
{
    root.write(kPcbaFile, result_file(1, {1, 26}, {{1, 1}}));
    start({1, 26});
    open_menu("建议抽测项");
    phone->choose("电话测试");
    answer("失败", KEY_POWER);
    phone->wait_for_menu();
    // Case 1 is untested in this file, so there is no verdict, and the failed call does not bring
    // one about.
    EXPECT_EQ(root.read(kPhoneFile), result_file(0, {1, 26}, {{26, 2}}));
    // Here case 1 had passed, so the verdict is 1 in spite of the failed call: a suggested test
    // does not count towards it.
    EXPECT_EQ(root.read(kPcbaFile), result_file(1, {1, 26}, {{1, 1}, {26, 2}, {kVerdict, 1}}));
}

TEST_F(Judged, AnAutomaticRunEndsWithTheBackgroundChecksAndARetest)
{
    // Cases 14 and 15 are checked in the background, so the operator is asked about the first
    // three and sees the other two on the result screen.
    const std::vector<int> cases = {0, 1, 3, 14, 15};
    start(cases);
    phone->choose("整机自动测试");
    answer("屏幕", KEY_POWER);
    answer("触摸屏", KEY_VOLUMEDOWN);
    answer("按键", KEY_POWER);
    EXPECT_THAT(phone->wait_for_question("重测失败项").texts,
                IsSupersetOf({Text{"- 多项测试结果", 0, 57, kTitleText}, Text{" 存储卡: 失败", 0, 149, kRed},
                              Text{" SIM卡: 成功", 0, 184, kGreen}}));
    phone->tap("重测失败项");
    // The retest takes the failed cases and no others. The memory card is now put to the operator,
    // although it ran in the background before.
    for (const char *failed : {"屏幕", "按键", "存储卡"})
        answer(failed, KEY_VOLUMEDOWN);
    phone->wait_for_screen(kRootTitle);
    EXPECT_EQ(root.read(kPhoneFile),
              result_file(0, cases, {{0, 1}, {1, 1}, {3, 1}, {14, 1}, {15, 1}, {kVerdict, 1}}));
}

TEST_F(Judged, TheBoardsRetestStaysInItsListAndEndsAtTheMiddleSquare)
{
    // A failure stored for the screen, which is not in the board's list. It must be neither asked
    // about nor cleared.
    root.write(kPcbaFile, result_file(1, {1, 3}, {{0, 2}}));
    start({0, 1, 3});
    phone->choose("PCBA自动测试");
    answer("触摸屏", KEY_POWER);
    answer("按键", KEY_POWER);
    phone->wait_for_question("重测失败项");
    phone->tap("重测失败项");
    // The first question of the retest is the touch screen, not the screen.
    phone->wait_for_question("触摸屏");
    phone->tap("返回");
    phone->wait_for_screen(kRootTitle);
    // Going back leaves the old failures standing, since neither case was answered again.
    EXPECT_EQ(root.read(kPcbaFile), result_file(1, {1, 3}, {{0, 2}, {1, 2}, {3, 2}, {kVerdict, 2}}));
}

TEST_F(Plantcheck, TheLogIsRotatedAndCapturedAndRestartReboots)
{
    const std::string folder = "/data/local/plantcheck_log";
    root.write(folder + "/plantcheck.log", "yesterday");
    root.write(folder + "/last_plantcheck.log", "long ago");
    chmod(root.host_path(folder).c_str(), 0777);
    start();
    // The log files have been moved by the time capturing is announced; checking them earlier
    // would race the program.
    phone->wait_for_log("capturing to");
    EXPECT_EQ(root.read(folder + "/last_plantcheck.log"), "yesterday");
    EXPECT_EQ(root.read(folder + "/plantcheck.log"), "");
    EXPECT_EQ(mode_of(folder), 0755u);
    EXPECT_EQ(mode_of(folder + "/plantcheck.log"), 0644u);

    phone->choose("重启");
    EXPECT_EQ(phone->wait_for_exit(), 0);
    // The whole list of actions is compared, so nothing else may have been requested between
    // starting logcat and the reboot. The data is synced before it.
    EXPECT_EQ(root.read(PLATFORM_ACTIONS_FILE),
              "start logcat -v threadtime -f " + folder +
                  "/plantcheck.log\nsync\nsync\nreboot 0xDEAD0003 0 normal\n");
    // A plain restart must leave no command for the recovery system behind.
    EXPECT_FALSE(root.exists(kRecoveryCommand));
}

TEST_F(Plantcheck, FactoryResetRebootsOnlyWithTheExactCommandWritten)
{
    start();
    phone->wait_for_log("capturing to");
    std::filesystem::create_directories(root.host_path("/cache/recovery"));
    // Writing to /dev/full fails for lack of space. The program must then return to its menu
    // instead of rebooting.
    std::filesystem::create_symlink("/dev/full", root.host_path(kRecoveryCommand));
    phone->choose("恢复出厂设置");
    phone->wait_for_screen(kRootTitle);
    // The command file must be gone after the failed attempt. Were the link still there, the write
    // below would go to /dev/full as well.
    ASSERT_FALSE(root.exists(kRecoveryCommand));

    // Longer than the real command, so any part that is not cut off would show in the comparison.
    root.write(kRecoveryCommand, std::string(200, 'x'));
    phone->choose("恢复出厂设置");
    EXPECT_EQ(phone->wait_for_exit(), 0);
    EXPECT_EQ(root.read(kRecoveryCommand), "--wipe_data\n--locale=zh_CN\n--reason=wipe_data_via_recovery\n");
    EXPECT_THAT(root.read(PLATFORM_ACTIONS_FILE), EndsWith("sync\nsync\nreboot 0xDEAD0003 0 recovery\n"));
}

TEST_F(Plantcheck, StartUpWaitsUntilTheModemIsAlive)
{
    // This kernel command line makes the program wait for the modem before it shows anything.
    root.write("/proc/cmdline", "console=none modem=shutdown\n");
    switch_on({});
    // The first attempt to connect has failed by now, because the control socket is created below.
    // The program has to try again.
    phone->wait_for_log("control_fd=-1");
    sim::ModemControl control;
    control.accept();
    // Half of the message on a connection that is then dropped. The "ive" sent on the next one
    // must not complete it.
    control.send("Modem Al");
    control.drop();
    control.accept();
    // The second piece is 122 + 6 = 128 bytes long and ends in the middle of the message, which
    // therefore arrives in three parts: "Modem ", "Al" and "ive".
    for (const std::string &piece :
         {std::string("ive"), std::string(122, '.') + "Modem ", std::string("Al")}) {
        control.send(piece);
        // Waiting for the size of each piece ensures that it was read by itself and not joined to
        // the next.
        phone->wait_for_log("numRead=" + std::to_string(piece.size()));
    }
    EXPECT_FALSE(phone->has_logged("ui_init"));
    control.send("ive");
    phone->wait_for_screen(kRootTitle);
}

TEST_F(Plantcheck, TheFeedbackChannelsOfEitherModemFamilyAreDrained)
{
    for (const std::string family : {"w", "lte"}) {
        // Chooses the modem family, and with it the names of the channels, so it is set before the
        // program starts.
        root.set_property("persist.modem.l.enable", family == "lte" ? "1" : "0");
        sim::ModemChannel first("/dev/stty_" + family + "0"), second("/dev/stty_" + family + "3");
        start();
        // 256 KiB do not fit into a terminal's buffer, so sending them completes only if the
        // program keeps reading both channels.
        const std::string more_than_a_terminal_holds(256 * 1024, 'x');
        first.send(more_than_a_terminal_holds);
        second.send(more_than_a_terminal_holds);
        // Ends the program while this round's channels still exist.
        switch_off();
    }
}

TEST_F(Plantcheck, TheMenusWorkWithoutConfigurationOrResultFolder)
{
    // Starts the harness directly, because switch_on would write a configuration and so create the
    // folder that has to be absent.
    phone.emplace(root, board);
    phone->wait_for_screen(kRootTitle);
    EXPECT_THAT(all_items_of("整机测试结果"), testing::IsEmpty());
    open_menu("手机信息");
    phone->choose("软件版本信息");
    answer("返回", KEY_POWER);
    phone->wait_for_menu();
    EXPECT_FALSE(root.exists("/productinfo"));
}
} // namespace

namespace
{
// Radios that all pass their checks, unless a test replaces one of the scripts.
struct Automatic : Judged {
    Automatic()
    {
        // Each script holds what one simulated radio reports: satellites for GPS, an access point
        // for WiFi and a device for Bluetooth. A test that writes a script again replaces all of
        // it.
        write(sim::kGpsScript, {{"report", "40 40 40 40"}});
        write(sim::kWifiScript, {{"reply", "IFNAME=wlan0 SCAN_RESULTS",
                                  "bssid / frequency / signal level / flags / ssid\n00:11:22:33:44:55\t2412\t-40\t[ESS]\tnet\n"},
                                 {"event", "IFNAME=wlan0 SCAN", "CTRL-EVENT-SCAN-RESULTS "}});
        write(sim::kBluetoothScript, {{"device", "11:22:33:44:55:66", "phone"}});
    }
    void write(const char *path, const std::vector<sim::ScriptLine> &lines) const
    {
        std::string text;
        for (const sim::ScriptLine &line : lines)
            text += sim::script_line(line);
        root.write(path, text);
    }
    // Counts whole lines that match exactly, so a line with further words after the same beginning
    // is left out.
    size_t count_of(const char *journal, const std::string &line) const
    {
        const Lines lines = sim::journal_of(root.host_path(journal));
        return size_t(std::count(lines.begin(), lines.end(), line));
    }
};
} // namespace

TEST_F(Automatic, TheWholePhoneRunPassesWithItsRadiosAndRetestsOnlyTheFailedCase)
{
    const std::vector<int> cases = {1, 21, 22, 23};
    start(cases);
    phone->choose("整机自动测试");
    answer("触摸屏", KEY_POWER);
    // The background results come in their own order, WiFi before Bluetooth before GPS, and not by
    // case number.
    EXPECT_THAT(phone->wait_for_question("重测失败项").texts,
                IsSupersetOf({Text{" WIFI无线网络: 成功", 0, 149, kGreen}, Text{" 蓝牙: 成功", 0, 184, kGreen},
                              Text{" GPS定位: 成功", 0, 219, kGreen}}));
    EXPECT_EQ(root.read(kPhoneFile), result_file(0, cases, {{1, 2}, {21, 1}, {22, 1}, {23, 1}, {kVerdict, 2}}));
    phone->tap("重测失败项");
    answer("触摸屏", KEY_VOLUMEDOWN);
    phone->wait_for_screen(kRootTitle);
    EXPECT_EQ(root.read(kPhoneFile), result_file(0, cases, {{1, 1}, {21, 1}, {22, 1}, {23, 1}, {kVerdict, 1}}));
    // Each radio was used once in the run and not again in the retest, which had the touch screen
    // as its one failed case.
    EXPECT_EQ(count_of(sim::kBluetoothJournal, "start-discovery"), 1u);
    EXPECT_EQ(count_of(sim::kGpsJournal, "start"), 1u);
    EXPECT_EQ(count_of(sim::kGpsJournal, "stop"), 1u);
    EXPECT_EQ(count_of(sim::kWifiJournal, "close"), 1u);
}

TEST_F(Automatic, TheBoardsRunShowsAFailedCheckInRedAndItsRetestRunsItAgain)
{
    // A script without any device to find makes the Bluetooth check fail, both in the run and in
    // the retest.
    write(sim::kBluetoothScript, {{"silent", "none"}});
    const std::vector<int> cases = {0, 1, 21, 23};
    start(cases);
    // Case 0 is enabled but not part of the board's run, so the first question is the touch
    // screen.
    phone->choose("PCBA自动测试");
    answer("触摸屏", KEY_VOLUMEDOWN);
    const sim::Screen &results = phone->wait_for_question("重测失败项");
    EXPECT_THAT(results.texts, IsSupersetOf({Text{" 蓝牙: 失败", 0, 149, kRed}, Text{" GPS定位: 成功", 0, 184, kGreen}}));
    phone->tap("重测失败项");
    // The retest shows the scan on the screen, whereas in the run it went on behind the operator's
    // questions.
    phone->wait_for_screen("扫描中...");
    phone->wait_for_screen(kRootTitle);
    EXPECT_EQ(count_of(sim::kBluetoothJournal, "start-discovery"), 2u);
    EXPECT_EQ(root.read(kPcbaFile), result_file(1, {1, 21, 23}, {{1, 1}, {21, 2}, {23, 1}, {kVerdict, 2}}));
}

TEST_F(Automatic, ARunEndedEarlyKeepsWhatItMeasuredAndClosesItsRadios)
{
    const std::vector<int> cases = {1, 3, 22, 23};
    start(cases);
    phone->choose("整机自动测试");
    answer("触摸屏", KEY_VOLUMEDOWN);
    phone->wait_for_question("按键");
    // The radios have started by now, but their results are not stored while the operator is still
    // being asked.
    EXPECT_EQ(root.read(kPhoneFile), result_file(0, cases, {{1, 1}}));
    phone->press(KEY_VOLUMEUP);
    phone->wait_for_screen(kRootTitle);
    // The menu answers again after the run, so the radios must have been closed by then.
    open_menu("整机单项测试");
    EXPECT_EQ(count_of(sim::kGpsJournal, "stop"), 1u);
    EXPECT_EQ(count_of(sim::kWifiJournal, "close"), 1u);
    // The radio checks of a run that was cut short leave no result, neither passed nor failed.
    EXPECT_EQ(root.read(kPhoneFile), result_file(0, cases, {{1, 1}}));
}

TEST_F(Automatic, ASatelliteOfAnEarlierRunDoesNotPassTheNextOne)
{
    // The satellite is reported after the first start; the second start brings none.
    write(sim::kGpsScript, {{"report", "40"}, {"restart"}});
    start({1, 23});
    phone->choose("PCBA自动测试");
    answer("触摸屏", KEY_VOLUMEDOWN);
    EXPECT_EQ(phone->wait_for_question("重测失败项").find(" GPS定位: 成功")->colour, kGreen);
    phone->tap("返回");
    phone->wait_for_screen(kRootTitle);
    // The second run takes place in the same program, so anything remembered from the first is
    // still in memory.
    phone->choose("整机自动测试");
    answer("触摸屏", KEY_VOLUMEDOWN);
    EXPECT_EQ(phone->wait_for_question("重测失败项").find(" GPS定位: 失败")->colour, kRed);
    phone->tap("返回");
    phone->wait_for_screen(kRootTitle);
    EXPECT_EQ(root.read(kPhoneFile), result_file(0, {1, 23}, {{1, 1}, {23, 2}, {kVerdict, 2}}));
    // The failure comes from a start of its own and not from a result that was reused.
    EXPECT_EQ(count_of(sim::kGpsJournal, "start"), 2u);
}
