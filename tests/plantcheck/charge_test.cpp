// The charging test on simulated power-supply attributes.

#include "sim/factory/sysfs.h"
#include "tests/plantcheck/running_phone.h"

namespace fs = std::filesystem;
using testing::ElementsAreArray;
using testing::IsSupersetOf;

namespace
{
constexpr char kBattery[] = "/sys/class/power_supply/battery/";
constexpr char kGauge[] = "/sys/class/power_supply/vexafgu/fgu_current";
constexpr char kStopCharge[] = "/sys/class/power_supply/battery/stop_charge";

// A phone with a good battery charging from USB. Voltages are written in millivolts and currents
// in milliamperes, so 3900 is shown as 3.90 V and 5012 as 5.01 V.
struct Charging : RunningPhone {
    Charging()
    {
        reset_supply();
        board.display.width = 720; // the longest line fits
    }

    // Puts back every attribute that the first table's cases change, since the files outlive a
    // round.
    void reset_supply() const
    {
        battery("health", "Good");
        battery("real_time_voltage", "3900");
        battery("charger_voltage", "5012");
        battery("real_time_current", "450");
        battery("stop_charge", "0");
        root.write("/sys/class/power_supply/usb/online", "1\n");
        root.write("/sys/class/power_supply/ac/online", "0\n");
    }

    void battery(const std::string &name, const std::string &value) const
    {
        root.write(kBattery + name, value + "\n");
    }

    // The values that the program wrote to stop_charge, in order. What the tests write themselves
    // does not count.
    std::vector<std::string> switched() const { return sim::written_values(root, kStopCharge); }

    // Runs the charging case in a fresh program with no earlier result or journal. The attributes
    // must be arranged before the call, because the program reads them as soon as the test begins.
    void run_alone()
    {
        TearDown();
        fs::remove(root.host_path(kPhoneFile));
        fs::remove(root.host_path(sim::kSysfsJournal));
        start({16});
        run_single("充电");
    }
};

TEST_F(Charging, TheCurrentIntoTheBatteryDecides)
{
    const struct {
        const char *what;
        std::function<void(Charging &)> arrange;
        // The limit is 200 mA: 200 passes and 199 fails.
        int result;
        std::vector<std::string> lines;
        // Charging is switched on with 0 and off with 1, and the last value restores what was
        // found. With stop_charge at 1 beforehand the list therefore ends in 1 instead of 0.
        std::vector<std::string> switched;
    } cases[] = {
        {"200 mA",
         [](Charging &c) { c.battery("real_time_current", "200"); },
         1,
         {"电池电压:3.90 V", "当前正在充电...", "充电器类型:USB", "充电电压:5.01 V", "充电电流:200mA",
          "测试成功!"},
         {"0", "1", "0"}},
        {"199 mA",
         [](Charging &c) { c.battery("real_time_current", "199"); },
         2,
         {"充电电流:199mA", "测试失败!"},
         {"0", "1", "0"}},
        {"a full battery",
         [](Charging &c) {
             // Too little current to pass, as in the 199 mA case; the high voltage adds the
             // request for a battery that is not full.
             c.battery("real_time_current", "150");
             c.battery("real_time_voltage", "4200");
         },
         2,
         {"电池电压:4.20 V", "请使用未充满电池测试", "测试失败!"},
         {"0", "1", "0"}},
        {"a battery just full",
         [](Charging &c) {
             c.battery("real_time_current", "150");
             // 4150 mV already counts as full.
             c.battery("real_time_voltage", "4150");
         },
         2,
         {"电池电压:4.15 V", "请使用未充满电池测试", "测试失败!"},
         {"0", "1", "0"}},
        {"charging was off",
         [](Charging &c) { c.battery("stop_charge", "1"); },
         1,
         {"测试成功!"},
         {"0", "1", "1"}},
        {"by AC",
         [](Charging &c) {
             c.root.write("/sys/class/power_supply/usb/online", "0\n");
             c.root.write("/sys/class/power_supply/ac/online", "1\n");
         },
         1,
         {"充电器类型:AC", "测试成功!"},
         {"0", "1", "0"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        reset_supply();
        c.arrange(*this);
        run_alone();
        // The outcome is the last line listed, so the measured values are on the screen by the
        // time it is found.
        EXPECT_THAT(phone->wait_for_screen(c.lines.back()).lines(), IsSupersetOf(c.lines));
        back_at_menu();
        EXPECT_EQ(stored_results(), phone_results({{16, c.result}, {kVerdict, c.result}}));
        EXPECT_THAT(switched(), ElementsAreArray(c.switched));
    }
}

TEST_F(Charging, AnExternalChargerChipIsJudgedByTheFuelGauge)
{
    const struct {
        // Successive readings of the gauge. A first reading good enough to pass is the only one
        // judged, as with -40. Otherwise there is one with charging off and another with it on
        // again, which shows as two more switches.
        std::vector<std::string> gauge; // empty: none
        // A current of -40 mA or more passes, so -39 as the third reading does too. Failing that,
        // the first reading must exceed the second by more than 300 mA: from -500 to -900 is 400
        // and passes, from -500 to -600 is 100 and fails. In the case of exactly 300, the third
        // reading lies 301 above the second, so it would pass if that pair were compared.
        int result;
        std::vector<std::string> lines;
        std::vector<std::string> switched;
    } cases[] = {
        {{"-40"}, 1, {"流入电池电流:-40 mA", "测试成功!"}, {"0", "1", "0"}},
        {{"-500", "-900", "-100"}, 1, {"流入电池电流:-100 mA", "测试成功!"}, {"0", "1", "0", "1", "0"}},
        {{"-500", "-600", "-39"}, 1, {"测试成功!"}, {"0", "1", "0", "1", "0"}},
        {{"-500", "-600", "-550"}, 2, {"流入电池电流:-550 mA", "测试失败!"}, {"0", "1", "0", "1", "0"}},
        // Switching off takes exactly 300 mA away: not more.
        {{"-500", "-800", "-499"}, 2, {"流入电池电流:-499 mA", "测试失败!"}, {"0", "1", "0", "1", "0"}},
        {{}, 2, {"测试失败!"}, {"0", "0"}},
    };
    // Text in place of a number makes the test turn to the fuel gauge.
    battery("real_time_current", "ext charge ic");
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.gauge));
        // The gauge and its sequence both go, so the case with no readings finds no gauge and the
        // others start at their first value.
        fs::remove_all(root.host_path("/sys/class/power_supply/vexafgu"));
        fs::remove_all(root.host_path(sim::kSysfsControl));
        if (!c.gauge.empty()) {
            root.write(kGauge, c.gauge.front() + "\n");
            sim::set_sequence(root, kGauge, c.gauge);
        }
        run_alone();
        EXPECT_THAT(phone->wait_for_screen(c.lines.back()).lines(), IsSupersetOf(c.lines));
        back_at_menu();
        EXPECT_EQ(stored_results(), phone_results({{16, c.result}, {kVerdict, c.result}}));
        EXPECT_THAT(switched(), ElementsAreArray(c.switched));
    }
}

TEST_F(Charging, WithoutAChargerAPassIsRefusedAndTheOperatorsAnswerEndsIt)
{
    root.write("/sys/class/power_supply/usb/online", "0\n");
    battery("stop_charge", "1");
    start({16});
    run_single("充电");
    EXPECT_EQ(question("当前未在充电").find("当前未在充电")->colour, kRed);
    phone->press(KEY_VOLUMEDOWN);
    // The refusal has to be logged before the next key, or the failure could be mistaken for the
    // answer to both.
    phone->wait_for_log("zozaviz key=114");
    phone->press(KEY_POWER);
    back_at_menu();
    EXPECT_EQ(stored_results(), phone_results({{16, 2}, {kVerdict, 2}}));
    EXPECT_FALSE(phone->has_logged("charger_voltage voltage=")) << "nothing measured after the answer";
    // Charging was off when the test began, so the one value written is the 1 that was found.
    EXPECT_THAT(switched(), ElementsAreArray({"1"})) << "charging as it was";
}

TEST_F(Charging, ABadBatteryWaitsForACharger)
{
    // Bad health alone does not fail the test; without a charger it still shows the prompt.
    battery("health", "Dead");
    root.write("/sys/class/power_supply/usb/online", "0\n");
    start({16});
    run_single("充电");
    question("当前未在充电");
    // The health still reads "Dead". With the charger in, the 450 mA from the fixture are enough
    // for a pass.
    root.write("/sys/class/power_supply/usb/online", "1\n");
    phone->wait_for_screen("测试成功!");
    back_at_menu();
    EXPECT_EQ(stored_results(), phone_results({{16, 1}, {kVerdict, 1}}));
}
} // namespace
