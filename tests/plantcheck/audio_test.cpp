// The microphone loops, the receiver, the headset and the FM radio, on a simulated modem, headset
// switch, headset keys, audio pipe and FM device.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sim/factory/fm_radio.h"
#include "sim/factory/modem.h"
#include "tests/plantcheck/running_phone.h"

using testing::ElementsAre;
using testing::IsEmpty;

namespace
{
constexpr char kSim1[] = "/dev/stty_w1";
constexpr char kHeadsetState[] = "/sys/class/switch/h2w/state";
// Index of the headset keyboard, which the constructor appends to board.inputs. The number has to
// change if another input device is added before it.
constexpr size_t kHeadsetKeys = 2;
// Log text awaited after a press that must be refused; 114 is the Linux code of KEY_VOLUMEDOWN.
constexpr char kPassKey[] = "zozaviz key=114";

// A running phone with one modem and a headset keyboard, and with the headset switch at "0", so a
// test starts with no headset in unless it overwrites the switch state.
struct Audio : RunningPhone {
    Audio()
    {
        root.set_property("ro.modem.w.count", "1");
        board.inputs.push_back(sim::InputDescription("sprd-headset-keyboard").key(226).key(107));
        root.write(kHeadsetState, "0\n");
        root.write("/sim/.keep", "");
    }

    // Returns once the modem has received AT+CGMR, so a test does not start its first loop while
    // the modem is still being set up.
    void start_with_modem(const std::vector<int> &enabled)
    {
        start(enabled);
        modem.wait_for_command(kSim1, "AT+CGMR");
    }

    // The loop commands since the modem was set up.
    // The modem reads the channel on its own thread: the last command may still be on its way.
    std::vector<std::string> loop_commands_until(const std::string &last) const
    {
        modem.wait_for_command(kSim1, last);
        return loop_commands();
    }

    std::vector<std::string> loop_commands() const
    {
        std::vector<std::string> loops;
        // rfind limited to position 0 can match only at the start, so this is a prefix test. The
        // order of arrival is kept, which the expected lists rely on.
        for (const std::string &command : modem.commands(kSim1))
            if (command.rfind("AT+SPVLOOP", 0) == 0)
                loops.push_back(command);
        return loops;
    }

    void headset_key(int code, int value)
    {
        // The key event needs the SYN_REPORT after it: that is what closes one packet of input
        // events. A value of 1 is a press and 0 a release.
        phone->inject(kHeadsetKeys,
                      {sim::make_event(EV_KEY, code, value), sim::make_event(EV_SYN, SYN_REPORT, 0)});
    }

    // A pass that must be refused: it has reached the test before the next step.
    void press_refused_pass()
    {
        phone->press(KEY_VOLUMEDOWN);
        phone->wait_for_log(kPassKey);
    }

    std::string fm_journal() const { return root.read(sim::kFmJournal); }

    sim::AtModem modem{"w"};
};

TEST_F(Audio, TheLoopsAskTheModemAndTakeTheVerdict)
{
    start_with_modem({9, 10});
    run_single("回环主路测试");
    EXPECT_TRUE(question("成功").find("麦克风与扬声器回路测试中..."));
    phone->press(KEY_VOLUMEDOWN);
    back_at_menu();
    phone->choose("回环辅路测试");
    EXPECT_TRUE(question("失败").find("麦克风与SPK回路测试中..."));
    phone->press(KEY_POWER);
    back_at_menu();
    // Each loop sends four commands: all zeros, a start with first field 1, the one beginning with
    // 4, and a stop that repeats the start's other fields. The second field tells the loops apart,
    // 1 for the first and 3 for the second. The command waited for occurs once and last, so the
    // other seven have arrived by then.
    EXPECT_THAT(loop_commands_until("AT+SPVLOOP=0,3,8,2,3,0"),
                ElementsAre("AT+SPVLOOP=0,0,0,0,0,0", "AT+SPVLOOP=1,1,8,2,3,0", "AT+SPVLOOP=4,,,,,,2,1",
                            "AT+SPVLOOP=0,1,8,2,3,0", "AT+SPVLOOP=0,0,0,0,0,0", "AT+SPVLOOP=1,3,8,2,3,0",
                            "AT+SPVLOOP=4,,,,,,2,2", "AT+SPVLOOP=0,3,8,2,3,0"));
    // A pass is stored as 1 and a failure as 2. Case 9 passed and case 10 failed, so the verdict
    // over both is 2.
    EXPECT_EQ(stored_results(), phone_results({{9, 1}, {10, 2}, {kVerdict, 2}}));
}

TEST_F(Audio, TheReceiverPlaysTheTestFileUntilTheVerdict)
{
    const std::string pipe = root.host_path("/dev/pipe/mmi.audio.ctrl");
    std::filesystem::create_directories(root.host_path("/dev/pipe"));
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    // The reading end is opened before the program starts, so that a writer finds a reader.
    // O_NONBLOCK lets this open return although nobody writes yet.
    const int reader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    start({12});
    run_single("听筒");
    EXPECT_TRUE(question("成功").find("听筒中正在播放..."));
    phone->press(KEY_VOLUMEDOWN);
    back_at_menu();
    char commands[512] = {};
    // The test is over when the menu is back, so one read collects everything it wrote. Leaving
    // out the last byte of the zeroed buffer keeps the text terminated.
    EXPECT_GT(read(reader, commands, sizeof commands - 1), 0);
    close(reader);
    // The final out_devices_test=0 follows the file path directly: it switches the output off
    // again after the verdict.
    EXPECT_STREQ(commands, "out_devices_test=1;test_stream_route=1;samplerate=44100;channels=2;"
                           "filepath=/system/media/engtest_sample.pcm;out_devices_test=0");
    EXPECT_EQ(stored_results(), phone_results({{12, 1}, {kVerdict, 1}}));
}

TEST_F(Audio, TheHeadsetTestWaitsForAHeadsetAndEndsAfterThreeKeyChanges)
{
    start_with_modem({13});
    run_single("耳机");
    EXPECT_EQ(question("请插入耳机!").find("请插入耳机!")->colour, kRed);
    press_refused_pass();
    // "1" stands for a headset with a microphone, "2" for one without, "0" for none.
    overwrite(kHeadsetState, "1\n");
    phone->wait_for_screen("耳机带有麦克风");
    headset_key(226, 1);
    phone->wait_for_screen("耳机按键状态:按下");
    // If this release counted, the next one would be the third change and the last press would
    // come after the test had ended.
    headset_key(115, 0); // not a headset key
    // The release comes from another key than the press before it: either headset key changes the
    // state shown.
    headset_key(107, 0);
    phone->wait_for_screen("耳机按键状态:释放");
    headset_key(226, 1);
    // Still the headset test's: the third change ends it.
    phone->wait_for_screen("耳机按键状态:按下");
    back_at_menu();
    EXPECT_EQ(stored_results(), phone_results({{13, 1}, {kVerdict, 1}}));
    EXPECT_THAT(loop_commands_until("AT+SPVLOOP=0,2,8,2,3,0"),
                ElementsAre("AT+SPVLOOP=0,0,0,0,0,0", "AT+SPVLOOP=1,2,8,2,3,0", "AT+SPVLOOP=4,,,,,,4,4",
                            "AT+SPVLOOP=0,2,8,2,3,0"));
}

TEST_F(Audio, AHeadsetWithoutMicrophoneLoopsToItsEarpieces)
{
    // Written before the start, so the test finds the headset in and does not have to ask for it.
    overwrite(kHeadsetState, "2\n");
    start_with_modem({13});
    run_single("耳机");
    phone->wait_for_screen("耳机不带麦克风");
    question("失败");
    phone->press(KEY_POWER);
    back_at_menu();
    EXPECT_EQ(stored_results(), phone_results({{13, 2}, {kVerdict, 2}}));
    // The second field is 4 here, against 2 for a headset with a microphone, and no all-zero
    // command comes first.
    EXPECT_THAT(loop_commands_until("AT+SPVLOOP=0,4,8,2,3,0"),
                ElementsAre("AT+SPVLOOP=1,4,8,2,3,0", "AT+SPVLOOP=4,,,,,,4,1", "AT+SPVLOOP=0,4,8,2,3,0"));
}

TEST_F(Audio, AHeadsetTestWithoutItsSwitchOrKeysFailsAtOnce)
{
    for (const bool without_switch : {true, false}) {
        SCOPED_TRACE(without_switch ? "no switch" : "no keys");
        // Each round ends the previous program and removes its result file, so the results
        // compared below come from this round.
        TearDown();
        std::filesystem::remove(root.host_path(kPhoneFile));
        if (without_switch)
            std::filesystem::remove(root.host_path(kHeadsetState));
        else
            board.inputs.pop_back();
        start({13});
        run_single("耳机");
        back_at_menu();
        EXPECT_EQ(stored_results(), phone_results({{13, 2}, {kVerdict, 2}}));
    }
}

TEST_F(Audio, TheRadioJudgesTheSignalOfTheStationItFinds)
{
    // The settings give the signal in tenths and without its sign: 1050 is shown as -105 dBm,
    // which just passes, and 1060 as -106 dBm, which fails. A reading of 0, also shown when the
    // reading fails, is a failure. The station is in tenths of a MHz, so 1017 is 101.7. A failed
    // tune is still judged by its signal, but a failed seek ends the test.
    const struct {
        std::string settings;
        int result;
        std::vector<std::string> lines;
    } cases[] = {
        {"rssi 1050\nfound 1017\n",
         1,
         {"设置接收频率:101.7MHz", "当前信号强度:-105(dBm)", "当前信号强度>=-105(dBm)", "收音机测试通过"}},
        {"rssi 1060\nfound 880\n", 2, {"设置接收频率:88.0MHz", "当前信号强度:-106(dBm)", "收音机测试失败"}},
        {"rssi 10\n", 1, {"当前信号强度:-1(dBm)", "收音机测试通过"}},
        {"", 2, {"当前信号强度:0(dBm)", "收音机测试失败"}},
        {"rssi 500\nfail rssi\n", 2, {"当前信号强度:0(dBm)", "收音机测试失败"}},
        {"rssi 500\nfail tune\n", 1, {"当前信号强度:-50(dBm)", "收音机测试通过"}},
        {"rssi 500\nfail seek\n", 2, {"弱信号，搜台超时", "收音机测试失败"}},
        {"rssi 500\nfail power-up\n", 2, {}},
    };
    overwrite(kHeadsetState, "1\n");
    board.display.width = 720; // the longest line fits
    for (const auto &c : cases) {
        SCOPED_TRACE(c.settings);
        TearDown();
        std::filesystem::remove(root.host_path(kPhoneFile));
        std::filesystem::remove(root.host_path(sim::kFmJournal));
        root.write(sim::kFmSettings, c.settings);
        start({18});
        run_single("收音机");
        // A failed power-up has no lines to look for, and back() on an empty vector is undefined.
        if (!c.lines.empty()) {
            // The last line listed is the outcome, so the others are on the screen once it
            // appears.
            EXPECT_THAT(phone->wait_for_screen(c.lines.back()).lines(), testing::IsSupersetOf(c.lines));
        }
        back_at_menu();
        EXPECT_EQ(stored_results(), phone_results({{18, c.result}, {kVerdict, c.result}}));
    }
    // The journal is removed in each round, so this is the last case alone: the device is closed,
    // but not powered down, as it never came up.
    EXPECT_EQ(fm_journal(), "open\npower-up band 1 space 1 freq 875\nclose\n") << "after a failed power-up";
}

TEST_F(Audio, TheRadioTunesToTheStationFoundAndPowersDown)
{
    overwrite(kHeadsetState, "1\n");
    root.write(sim::kFmSettings, "rssi 900\nfound 1017\n");
    start({18});
    run_single("收音机");
    back_at_menu();
    // The seek begins at 875, which is 87.5 MHz, and the tune must use the 1017 it found. The
    // signal is read after tuning and before the power-down.
    EXPECT_EQ(fm_journal(), "open\npower-up band 1 space 1 freq 875\n"
                            "seek band 1 space 1 dir 1 threshold 4 freq 875\ntune band 1 space 1 freq 1017\n"
                            "rssi\npower-down type 0\nclose\n");
}

TEST_F(Audio, TheRadioRefusesAPassUntilAHeadsetIsIn)
{
    // A signal that fails, so that an accepted pass would show as 1 instead of the expected 2.
    root.write(sim::kFmSettings, "rssi 1060\n");
    start({18});
    run_single("收音机");
    EXPECT_EQ(question("请插入耳机!").find("请插入耳机!")->colour, kRed);
    press_refused_pass();
    // The radio is not even opened while the headset is out.
    EXPECT_EQ(fm_journal(), "");
    overwrite(kHeadsetState, "1\n");
    phone->wait_for_screen("收音机测试失败");
    back_at_menu();
    EXPECT_EQ(stored_results(), phone_results({{18, 2}, {kVerdict, 2}})) << "the pass was refused";

    overwrite(kHeadsetState, "0\n");
    phone->choose("收音机");
    question("请插入耳机!");
    // A failure needs no headset: it is accepted at the same prompt that refuses a pass.
    phone->press(KEY_POWER);
    back_at_menu();
    EXPECT_EQ(stored_results(), phone_results({{18, 2}, {kVerdict, 2}}));
}
} // namespace
