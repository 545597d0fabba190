// The program as a child process on a simulated modem: its start-up, the SIM and telephone tests
// and the information screens.

#include <sys/stat.h>

#include <filesystem>

#include "sim/factory/harness.h"
#include "sim/factory/modem.h"
#include "tests/plantcheck/fixtures.h"

using sim::Text;
using testing::ElementsAre;
using testing::IsSupersetOf;

namespace
{
using Lines = std::vector<std::string>;

constexpr char kRootTitle[] = " Vexor工厂测试模式";
constexpr int kRow2 = 114, kRowHeight = 35;
// Not a key: a tap on the middle square.
constexpr int kTapNext = -1;

constexpr int row_baseline(int row)
{
    return kRow2 + (row - 2) * kRowHeight;
}

struct ModemPhone : testing::Test {
    void TearDown() override { switch_off(); }

    void switch_off()
    {
        if (phone && !phone->running()) {
            EXPECT_EQ(phone->wait_for_exit(), 0) << phone->report();
        }
        phone.reset();
    }

    // A modem of the family that answers the start-up's questions.
    sim::AtModem &make_modem(const std::string &family)
    {
        switch_off();
        modem.reset();
        modem.emplace(family);
        const std::string prefix = "/dev/stty_" + family;
        modem->answer("AT+CGMR", sim::at_ok({"MODEM_V1.2", "_W17"}));
        modem->answer("AT+SGMR=1,0,3,0",
                      sim::at_ok({"+SGMR:GSM850 calibrated PassBIT:GSM900 calibrated NotBIT"}));
        modem->answer("AT+SGMR=1,0,3,1", sim::at_ok({"+SGMR:BAND1 PassBIT"}));
        modem->answer("AT+SGMR=1,0,3,3", sim::at_ok({"+SGMR:BAND38 PassBIT"}));
        modem->answer("AT+CGSN", sim::at_ok({"867400000000011"}), prefix + "1");
        modem->answer("AT+CGSN", sim::at_ok({"867400000000029"}), prefix + "4");
        modem->answer("AT+EUICC?", sim::at_ok({"+EUICC: 0,1"}));
        return *modem;
    }

    void start(const std::string &family, int sims, const std::vector<int> &enabled = {})
    {
        switch_off();
        root.set_property("persist.modem.l.enable", family == "lte" ? "1" : "0");
        root.set_property(family == "lte" ? "ro.modem.l.count" : "ro.modem.w.count", std::to_string(sims));
        root.write("/productinfo/PCBA.conf", sim::case_lines(enabled));
        phone.emplace(root, board);
        phone->wait_for_screen(kRootTitle);
    }

    void start_ready(const std::string &family, int sims, const std::vector<int> &enabled = {})
    {
        start(family, sims, enabled);
        phone->wait_for_log("the modem is ready");
    }

    void open_menu(const std::string &item)
    {
        phone->choose(item);
        phone->wait_for_menu();
    }

    // The stored result of a case, or -1 without a file.
    int result_of(const char *file, int id) const
    {
        const std::string bytes = root.read(file);
        return bytes.size() == 256 ? bytes[4 * id + 3] : -1;
    }

    mode_t mode_of(const std::string &path) const
    {
        return mode_t(std::filesystem::status(root.host_path(path)).permissions());
    }

    sim::TempRoot root;
    sim::Board board;
    std::optional<sim::AtModem> modem;
    std::optional<sim::Harness> phone;
};

TEST_F(ModemPhone, StartUpAsksEachFamilyForItsTexts)
{
    const Lines w_one = {"/dev/stty_w1 AT",
                         "/dev/stty_w1 AT+CGMR",
                         "/dev/stty_w1 AT+SGMR=1,0,3,0",
                         "/dev/stty_w1 AT+SGMR=1,0,3,1",
                         "/dev/stty_w1 AT+CGSN",
                         "/dev/stty_w1 AT+SFUN=2"};
    const Lines w_two = {"/dev/stty_w1 AT",
                         "/dev/stty_w1 AT+SMMSWAP=0",
                         "/dev/stty_w1 AT+CGMR",
                         "/dev/stty_w1 AT+SGMR=1,0,3,0",
                         "/dev/stty_w1 AT+SGMR=1,0,3,1",
                         "/dev/stty_w1 AT+CGSN",
                         "/dev/stty_w4 AT+CGSN",
                         "/dev/stty_w1 AT+SFUN=2",
                         "/dev/stty_w4 AT+SFUN=2"};
    const Lines lte_one = {"/dev/stty_lte1 AT",
                           "/dev/stty_lte1 AT+CGMR",
                           "/dev/stty_lte1 AT+SGMR=1,0,3,0",
                           "/dev/stty_lte1 AT+SGMR=1,0,3,1",
                           "/dev/stty_lte1 AT+SGMR=1,0,3,3",
                           "/dev/stty_lte1 AT+CGSN"};
    const Lines lte_two = {"/dev/stty_lte1 AT",
                           "/dev/stty_lte1 AT+SMMSWAP=0",
                           "/dev/stty_lte1 AT+CGMR",
                           "/dev/stty_lte1 AT+SGMR=1,0,3,0",
                           "/dev/stty_lte1 AT+SGMR=1,0,3,1",
                           "/dev/stty_lte1 AT+SGMR=1,0,3,3",
                           "/dev/stty_lte1 AT+CGSN",
                           "/dev/stty_lte4 AT+CGSN"};
    const struct {
        std::string family;
        int sims;
        Lines commands;
    } cases[] = {{"w", 1, w_one}, {"w", 2, w_two}, {"lte", 1, lte_one}, {"lte", 2, lte_two}};
    for (const auto &[family, sims, commands] : cases) {
        make_modem(family);
        start_ready(family, sims);
        EXPECT_EQ(modem->log(), commands) << family << " with " << sims;
    }

    // A SIM card that does not start is logged and the rest goes on.
    make_modem("w").answer("AT+SFUN=2", sim::at_error(), "/dev/stty_w1");
    start_ready("w", 2);
    EXPECT_TRUE(phone->has_logged("AT+SFUN=2 open sim card 0 failed"));
    EXPECT_EQ(modem->commands("/dev/stty_w4").back(), "AT+SFUN=2");

    make_modem("w");
    start("w", 3);
    phone->wait_for_log("ro.modem.w.count = 3");
    EXPECT_TRUE(modem->log().empty()) << "three SIMs are not served";
}

TEST_F(ModemPhone, TheSimTestJudgesEverySimOnItsOwnChannel)
{
    const struct {
        int sims;
        std::string second_answer;
        Lines shown;
        int result;
    } cases[] = {
        {2, "+EUICC: 0", {"检测SIM卡1", "成功", "检测SIM卡2", "成功", "测试成功!"}, 1},
        {2, "+EUICC: 1", {"检测SIM卡1", "成功", "检测SIM卡2", "失败", "测试失败!"}, 2},
        {2, "+EUICC: \"0\"", {"检测SIM卡1", "成功", "检测SIM卡2", "成功", "测试成功!"}, 1},
        {2, "+EUICC:", {"检测SIM卡1", "成功", "检测SIM卡2", "失败", "测试失败!"}, 2},
        {1, "+EUICC: 1", {"检测SIM卡1", "成功", "测试成功!"}, 1},
    };
    for (const auto &[sims, second_answer, shown, result] : cases) {
        make_modem("w").answer("AT+EUICC?", sim::at_ok({second_answer}), "/dev/stty_w4");
        start_ready("w", sims, {15});
        open_menu("整机单项测试");
        phone->choose("SIM卡");
        const sim::Screen &screen = phone->wait_for_screen("检测结果：");
        Lines texts = screen.lines();
        EXPECT_EQ(Lines(texts.begin() + 2, texts.end() - 1), shown) << second_answer;
        EXPECT_EQ(*screen.find("检测结果："), (Text{"检测结果：", 0, row_baseline(4), kWhite}));
        EXPECT_EQ(screen.find(shown.back())->baseline, row_baseline(sims == 2 ? 12 : 9));
        EXPECT_EQ(screen.find(shown.back())->colour, result == 1 ? kGreen : kRed);
        phone->wait_for_menu();
        EXPECT_EQ(result_of(kPhoneFile, 15), result) << second_answer;
    }
}

TEST_F(ModemPhone, ASimThatCannotAnswerFailsAndNoneIsNoPass)
{
    // The second channel is missing: its check must not be answered on the first one.
    modem.emplace(std::vector<std::string>{"/dev/stty_w1"});
    modem->answer("AT+EUICC?", sim::at_ok({"+EUICC: 0"}));
    start("w", 2, {15});
    phone->wait_for_log("open /dev/stty_w4");
    open_menu("整机单项测试");
    phone->choose("SIM卡");
    EXPECT_TRUE(phone->wait_for_screen("测试失败!").find("失败"));
    phone->wait_for_menu();
    EXPECT_EQ(result_of(kPhoneFile, 15), 2);
    EXPECT_EQ(modem->commands("/dev/stty_w1"), Lines(1, "AT+EUICC?"));

    make_modem("w").answer("AT+EUICC?", sim::at_silence(), "/dev/stty_w4");
    start_ready("w", 2, {15});
    open_menu("整机单项测试");
    phone->choose("SIM卡");
    phone->wait_for_screen("测试失败!");
    phone->wait_for_menu();
    EXPECT_TRUE(phone->has_logged("select time out"));

    // No SIM at all.
    std::filesystem::remove(root.host_path(kPhoneFile));
    make_modem("w");
    start("w", 0, {15});
    open_menu("整机单项测试");
    phone->choose("SIM卡");
    EXPECT_EQ(phone->wait_for_screen("检测结果：").find("测试失败!")->baseline, row_baseline(7));
    phone->wait_for_menu();
    EXPECT_EQ(result_of(kPhoneFile, 15), 2);
}

TEST_F(ModemPhone, AnLteSimTestWaitsForTheModemAndTheOperatorMayAnswerFirst)
{
    make_modem("lte").answer("AT", sim::at_error());
    start("lte", 1, {15});
    phone->wait_for_log("at_rsp: ERROR");
    open_menu("整机单项测试");
    phone->choose("SIM卡");
    phone->wait_for_screen("后台正在打开SIM卡,请稍候测试");
    phone->wait_for_menu();
    EXPECT_EQ(result_of(kPhoneFile, 15), 0);

    make_modem("lte").answer("AT+EUICC?", sim::at_silence());
    start_ready("lte", 1, {15});
    open_menu("整机单项测试");
    phone->choose("SIM卡");
    phone->wait_for_question("检测SIM卡中...");
    phone->press(KEY_VOLUMEDOWN);
    phone->wait_for_menu();
    EXPECT_EQ(result_of(kPhoneFile, 15), 1) << "the operator's word";
}

TEST_F(ModemPhone, TheBackgroundSimCheckStoresItsVerdict)
{
    make_modem("w").answer("AT+EUICC?", sim::at_ok({"+EUICC: 2"}), "/dev/stty_w4");
    start_ready("w", 2, {15});
    phone->choose("整机自动测试");
    EXPECT_EQ(phone->wait_for_question("重测失败项").find("SIM卡")->text, " SIM卡: 失败");
    phone->tap("返回");
    phone->wait_for_screen(kRootTitle);
    EXPECT_EQ(result_of(kPhoneFile, 15), 2);
    EXPECT_EQ(modem->commands("/dev/stty_w4").back(), "AT+EUICC?");

    // No SIM at all is no pass either.
    std::filesystem::remove(root.host_path(kPhoneFile));
    make_modem("w");
    start("w", 0, {15});
    phone->choose("整机自动测试");
    EXPECT_EQ(phone->wait_for_question("重测失败项").find("SIM卡")->text, " SIM卡: 失败");
    phone->tap("返回");
    phone->wait_for_screen(kRootTitle);
    EXPECT_EQ(result_of(kPhoneFile, 15), 2);
}

TEST_F(ModemPhone, TheTelephoneTestCallsAndHangsUp)
{
    make_modem("w");
    start_ready("w", 1, {26});
    open_menu("建议抽测项");
    phone->choose("电话测试");
    const sim::Screen &screen = phone->wait_for_question("成功");
    EXPECT_THAT(screen.texts, IsSupersetOf({Text{"- 电话测试", 0, 57, kTitleText},
                                            Text{"112拨打中.....", 0, row_baseline(2), kGreen},
                                            Text{"请注意通话语音", 0, row_baseline(3), kGreen},
                                            Text{"已经拨出....", 0, row_baseline(4), kGreen}}));
    expect_pixels(screen, {{5, 760, kGreen}, {475, 760, kRed}, {240, 760, kBackground}});
    phone->tap("成功");
    phone->wait_for_menu();
    EXPECT_EQ(modem->commands("/dev/stty_w2"),
              Lines({"AT+SFUN=2", "AT+SFUN=4", "ATD112@1,#;", "AT+SSAM=1", "ATH", "AT"}));
    EXPECT_EQ(result_of(kPhoneFile, 26), 1);
    EXPECT_EQ(result_of(kPcbaFile, 26), 1);
}

TEST_F(ModemPhone, ATelephoneTestThatCannotStartFailsAndFreesTheModem)
{
    make_modem("lte").answer("AT+SFUN=4", sim::at_error(), "/dev/stty_lte2");
    start_ready("lte", 1, {26});
    open_menu("建议抽测项");
    phone->choose("电话测试");
    const Text failure = *phone->wait_for_screen("打开协议栈失败").find("打开协议栈失败");
    EXPECT_EQ(failure, (Text{"打开协议栈失败,请稍后测试", 0, row_baseline(4), kRed}));
    phone->wait_for_menu();
    EXPECT_EQ(result_of(kPhoneFile, 26), 2);

    modem->answer("AT+SFUN=4", sim::at_ok(), "/dev/stty_lte2");
    phone->choose("电话测试");
    phone->wait_for_question("成功");
    phone->press(KEY_POWER);
    phone->wait_for_menu();
    EXPECT_EQ(result_of(kPhoneFile, 26), 2);
    EXPECT_EQ(modem->commands("/dev/stty_lte2").back(), "AT");
}

TEST_F(ModemPhone, TheCalibrationScreenPagesThroughItsGroups)
{
    board.display = {480, 400}; // 7 lines per page
    make_modem("lte");
    modem->answer(
        "AT+SGMR=1,0,3,0",
        sim::at_ok({"+SGMR:GSM850 calibrated PassBIT:GSM900 calibrated NotBIT:plainBIT:MMI Test PassBIT"}));
    std::string wcdma = "+SGMR";
    for (int band = 1; band <= 9; band++)
        wcdma += ":BAND" + std::to_string(band) + " PassBIT";
    modem->answer("AT+SGMR=1,0,3,1", sim::at_ok({wcdma + ":MMI TestBIT:BAND10 Not"}));
    modem->answer("AT+SGMR=1,0,3,3", sim::at_ok({"+SGMR:MMI Test"}));
    start_ready("lte", 1);
    open_menu("手机信息");
    phone->choose("RF CALI测试");

    const auto page = [&](int answer_key) {
        const Lines lines = phone->wait_for_question("下一页").lines();
        if (answer_key == kTapNext)
            phone->tap("下一页");
        else
            phone->press(answer_key);
        return Lines(lines.begin() + 1, lines.end() - 2);
    };
    const sim::Screen &first = phone->wait_for_question("下一页");
    const Lines first_lines = first.lines();
    EXPECT_THAT(Lines(first_lines.begin(), first_lines.end() - 2),
                ElementsAre("- RF CALI测试", "GSM850 cali Pass", "GSM900 cali Not", "plain"));
    EXPECT_THAT(first.texts,
                IsSupersetOf({Text{"GSM850 cali Pass", 0, row_baseline(2), kGreen},
                              Text{"GSM900 cali Not", 0, row_baseline(3), kRed},
                              Text{"plain", 0, row_baseline(4), kRed}, Text{"下一页", 197, 392, kWhite}}));
    expect_pixels(first, {{240, 352, kBlue}, {475, 352, kRed}, {20, 352, kBackground}});
    phone->tap("下一页");
    EXPECT_THAT(page(KEY_VOLUMEDOWN),
                ElementsAre("WCDMA BAND1 Pass", "WCDMA BAND2 Pass", "WCDMA BAND3 Pass", "WCDMA BAND4 Pass",
                            "WCDMA BAND5 Pass", "WCDMA BAND6 Pass", "WCDMA BAND7 Pass"));
    EXPECT_THAT(page(kTapNext), ElementsAre("WCDMA BAND8 Pass", "WCDMA BAND9 Pass"));
    // Behind the "MMI Test" line the group goes on; the LTE group holds nothing else and is skipped.
    EXPECT_THAT(page(kTapNext), ElementsAre("WCDMA BAND10 Not"));
    EXPECT_THAT(page(KEY_BACK), ElementsAre("GSM850 cali Pass", "GSM900 cali Not", "plain"));
    phone->wait_for_menu();
}

TEST_F(ModemPhone, TheVersionScreenShowsTheSoftwareAndStaysUntilAFailAnswer)
{
    make_modem("w");
    root.set_property("ro.product.model", "TQ-6");
    root.set_property("ro.build.version.release", "6.0.1");
    root.write("/proc/version", "Linux version 3.10.65\n#1 SMP PREEMPT\n");
    start_ready("w", 1);
    open_menu("手机信息");
    phone->choose("软件版本信息");
    const sim::Screen &screen = phone->wait_for_question("返回");
    EXPECT_THAT(screen.texts, IsSupersetOf({Text{" 手机软件版本信息", 0, 57, kTitleText},
                                            Text{"BB Chip: TQ-6", 0, row_baseline(2), kWhite},
                                            Text{"Android Version:6.0.1", 0, row_baseline(4), kWhite},
                                            Text{"Linux version 3.10.65", 0, row_baseline(6), kWhite},
                                            Text{"MODEM_V1.2_W17", 0, row_baseline(8), kWhite}}));
    expect_pixels(screen, {{470, 79, kTitleBar}, {240, 752, kBlue}, {475, 752, kRed}});
    for (const int stay : {KEY_VOLUMEDOWN, KEY_BACK}) {
        phone->press(stay);
        phone->wait_for_question("返回");
    }
    phone->press(KEY_POWER);
    phone->wait_for_menu();
}

std::string phase_check(const std::string &magic, const std::string &sn1, const std::string &sn2,
                        const Lines &stations, uint16_t not_tested, uint16_t failed)
{
    std::string record(300, '\0');
    record.replace(0, 4, magic);
    record.replace(4, sn1.size(), sn1);
    record.replace(28, sn2.size(), sn2);
    for (size_t i = 0; i < stations.size(); i++)
        record.replace(56 + 10 * i, stations[i].size(), stations[i]);
    record[252] = char(not_tested & 0xFF);
    record[253] = char(not_tested >> 8);
    record[254] = char(failed & 0xFF);
    record[255] = char(failed >> 8);
    return record;
}

TEST_F(ModemPhone, ThePhoneInformationShowsAddressesSerialsAndStations)
{
    constexpr char kMiscdata[] = "/dev/block/platform/sdio_emmc/by-name/miscdata";
    make_modem("w");
    root.write("/dev/urandom", "\x01\x23\x45\x67\x89\xab\x10\x32\x54\x76\x98\xba");
    root.write("/productinfo/wifimac.txt", "00:11:22:33:44:5F\n");
    // Station names fill their ten bytes, with no end behind them.
    // Stations 9 and 10 have their bits in the second bytes.
    root.write(kMiscdata,
               phase_check("50PS", "SN2026ABCDEFGHIJKLMNOPQR", "-bad",
                           {"STATION__1", "FT", "MMI", "X", "5", "6", "7", "8", "S9", "S10", "S11"}, 0x0204,
                           0x0306));
    board.display.height = 1280; // every station has a row
    start_ready("w", 2);
    open_menu("手机信息");
    phone->choose("手机信息测试");
    const sim::Screen &screen = phone->wait_for_question("返回");
    EXPECT_THAT(screen.texts, IsSupersetOf({
                                  Text{"- 手机信息测试", 0, 57, kTitleText},
                                  Text{"Bluetooth Mac Address:", 0, row_baseline(2), kWhite},
                                  Text{"02:23:45:67:89:ab", 0, row_baseline(3), kGreen},
                                  Text{"SN:", 0, row_baseline(4), kWhite},
                                  Text{"SN2026ABCDEFGHIJKLMNOPQR", 0, row_baseline(5), kGreen},
                                  Text{"Invalid sn2", 0, row_baseline(6), kRed},
                                  Text{"IMEI:", 0, row_baseline(7), kWhite},
                                  Text{"867400000000011", 0, row_baseline(8), kGreen},
                                  Text{"867400000000029", 0, row_baseline(9), kGreen},
                                  Text{"Wifi Mac Address:", 0, row_baseline(10), kWhite},
                                  Text{"00:11:22:33:44:5f", 0, row_baseline(11), kGreen},
                                  Text{"Phasecheck Result:", 0, row_baseline(12), kWhite},
                                  Text{"STATION__1 PASS", 0, row_baseline(13), kGreen},
                                  Text{"FT FAILED", 0, row_baseline(14), kRed},
                                  Text{"MMI NOT TEST", 0, row_baseline(15), kWhite},
                                  Text{"X PASS", 0, row_baseline(16), kGreen},
                                  Text{"8 PASS", 0, row_baseline(20), kGreen},
                                  Text{"S9 FAILED", 0, row_baseline(21), kRed},
                                  Text{"S10 NOT TEST", 0, row_baseline(22), kWhite},
                                  Text{"S11 PASS", 0, row_baseline(23), kGreen},
                              }));
    phone->press(KEY_POWER);
    phone->wait_for_menu();
    EXPECT_EQ(root.read("/data/misc/bluedroid/btmac.txt"), "02:23:45:67:89:ab");
    EXPECT_EQ(root.read("/data/misc/wifi/wifimac.txt"), "00:11:22:33:44:5F");
    EXPECT_EQ(mode_of("/data/misc/bluedroid"), 0755u);
    EXPECT_EQ(mode_of("/data/misc/bluedroid/btmac.txt"), 0644u);

    // The addresses are kept; a record with the wrong magic shows nothing of its own.
    root.write("/dev/urandom", "\xff\xff\xff\xff\xff\xff");
    root.write("/productinfo/wifimac.txt", "not an address");
    root.write(kMiscdata, phase_check("90PX", "SN1", "SN2", {"STATION"}, 0, 0));
    phone->choose("手机信息测试");
    EXPECT_THAT(phone->wait_for_question("返回").texts,
                IsSupersetOf({Text{"02:23:45:67:89:ab", 0, row_baseline(3), kGreen},
                              Text{"Invalid sn1", 0, row_baseline(5), kRed},
                              Text{"Invalid sn2", 0, row_baseline(6), kRed},
                              Text{"00:11:22:33:44:5f", 0, row_baseline(11), kGreen},
                              Text{"NOT TEST", 0, row_baseline(13), kRed}}));
    phone->press(KEY_POWER);
    phone->wait_for_menu();
}
TEST_F(ModemPhone, StationsBeyondTheFirstPageFollowOnTheNext)
{
    make_modem("w");
    Lines stations;
    for (int i = 1; i <= 15; i++)
        stations.push_back("S" + std::to_string(i));
    // Station 9 failed, station 15 was not tested.
    root.write("/dev/block/platform/sdio_emmc/by-name/miscdata",
               phase_check("90PS", "SN1", "SN2", stations, 0x4000, 0x0100));
    start_ready("w", 1);
    open_menu("手机信息");
    phone->choose("手机信息测试");
    const Lines first = phone->wait_for_question("返回").lines();
    EXPECT_THAT(first, IsSupersetOf({"Bluetooth Mac Address:", "Phasecheck Result:", "S1 PASS", "S8 PASS"}));
    EXPECT_THAT(first, testing::Not(testing::Contains("S9 FAILED")))
        << "below the last row above the squares";
    phone->tap("下一页");
    EXPECT_THAT(phone->wait_for_question("返回").texts,
                IsSupersetOf({Text{"Phasecheck Result:", 0, row_baseline(2), kWhite},
                              Text{"S9 FAILED", 0, row_baseline(3), kRed},
                              Text{"S14 PASS", 0, row_baseline(8), kGreen},
                              Text{"S15 NOT TEST", 0, row_baseline(9), kWhite}}));
    phone->press(KEY_VOLUMEDOWN);
    phone->wait_for_log("keyVD solved");
    phone->wait_for_log("waite key");
    phone->tap("下一页");
    EXPECT_THAT(phone->wait_for_screen("Bluetooth Mac Address:").lines(), IsSupersetOf({"SN1", "S8 PASS"}))
        << "round again";
    phone->wait_for_log("waite key");
    phone->press(KEY_POWER);
    phone->wait_for_menu();
}
} // namespace
