// The GPS, Wi-Fi and Bluetooth tests on simulated radios, alone and in the automatic runs.

#include <algorithm>

#include "sim/factory/radios.h"
#include "tests/plantcheck/phone.h"

using sim::ScriptLine;
using testing::Contains;
using testing::ElementsAre;
using testing::IsSupersetOf;
using testing::Not;

namespace
{
using Journal = std::vector<std::string>;

constexpr char kWakeLock[] = "/sys/power/wake_lock";
constexpr char kWakeUnlock[] = "/sys/power/wake_unlock";
// The GPS test gives up after half a minute.
constexpr auto kGpsGiveUp = sim::kStepTime + std::chrono::seconds(35);
constexpr char kScan[] = "IFNAME=wlan0 SCAN";
constexpr char kScanResults[] = "IFNAME=wlan0 SCAN_RESULTS";
constexpr char kHeader[] = "bssid / frequency / signal level / flags / ssid\n";

struct Radios : Phone {
    void script(const char *path, const std::vector<ScriptLine> &lines) const
    {
        std::string text;
        for (const ScriptLine &line : lines)
            text += sim::script_line(line);
        root.write(path, text);
    }
    Journal journal(const char *path) const { return sim::journal_of(root.host_path(path)); }
    size_t count_of(const char *path, const std::string &line) const
    {
        const Journal lines = journal(path);
        return size_t(std::count(lines.begin(), lines.end(), line));
    }
    // The verdict's page once the satellites' rows are drawn too.
    const sim::Screen &gps_verdict(const std::string &verdict)
    {
        return phone->wait_for_picture(verdict + " with SNR rows", [&](const sim::Screen &screen) {
            return screen.find(verdict) && screen.find("GPS SNR");
        });
    }
    // Lets a result file say pass before the test, so that a test that stores nothing shows.
    void passed_before(int id) const { root.write(kPhoneFile, result_file(0, {id}, {{id, 1}, {kVerdict, 1}})); }
};

std::string access_point(int i, const std::string &ssid)
{
    char bssid[32];
    snprintf(bssid, sizeof bssid, "00:11:22:33:44:%02x", i);
    return std::string(bssid) + "\t" + std::to_string(2412 + 5 * i) + "\t" + std::to_string(-40 - i) +
           "\t[WPA2-PSK-CCMP][ESS]\t" + ssid + "\n";
}

// A Wi-Fi whose scans are answered with these results, and whose supplicant reports each scan.
std::vector<ScriptLine> wifi_answering(const std::string &results)
{
    return {{"reply", kScanResults, std::string(kHeader) + results},
            {"event", kScan, "CTRL-EVENT-SCAN-RESULTS "}};
}

// ---- GPS ----

TEST_F(Radios, GpsPassesOnFourSatellitesWithOneAbove34AndNotOnAStaleTable)
{
    // More satellites than the table holds first, all strong; then four, none above 34, which the
    // left-over entries of the first report must not help.
    root.write("/data/gps/log/old.log", "x");
    root.write("/data/gps_outdirfile.txt", "x");
    root.write(kWakeLock, "");
    root.write(kWakeUnlock, "");
    script(sim::kGpsScript, {{"report", "20"}, {"satellites", "60", "40"}, {"restart"}, {"report", "34 34 34 34"}});
    start({23});
    phone->choose("GPS定位");
    const sim::Screen &passed = gps_verdict("测试成功!");
    EXPECT_TRUE(passed.find("GPS NUM: 43"));
    EXPECT_TRUE(passed.find("GPS SNR: 40"));
    EXPECT_EQ(result_of(23), 1);
    EXPECT_FALSE(root.exists("/data/gps/log/old.log"));
    EXPECT_FALSE(root.exists("/data/gps_outdirfile.txt"));
    EXPECT_THAT(written(kWakeLock), Contains("gps_native_test"));
    EXPECT_THAT(written(kWakeUnlock), Contains("gps_native_test"));

    phone->choose("GPS定位");
    phone->wait_for_screen("GPS NUM: 4");
    phone->set_step_timeout(kGpsGiveUp);
    const sim::Screen &failed = gps_verdict("测试失败!");
    EXPECT_TRUE(failed.find("GPS SNR: 34"));
    EXPECT_FALSE(failed.find("GPS SNR: 40"));
    EXPECT_EQ(result_of(23), 2);
    const Journal lines = journal(sim::kGpsJournal);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "init"), 1) << "the interface is kept";
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "start"), 2);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "stop"), 2);
}

TEST_F(Radios, GpsWithThreeStrongSatellitesFailsInHalfAMinute)
{
    script(sim::kGpsScript, {{"report", "20 25 30 35"}, {"restart"}, {"report", "45 45 45"}});
    start({23});
    phone->choose("GPS定位");
    EXPECT_TRUE(gps_verdict("测试成功!").find("GPS SNR: 35"));
    EXPECT_EQ(result_of(23), 1);
    phone->choose("GPS定位");
    phone->wait_for_screen("扫描中..., 29s");
    phone->set_step_timeout(kGpsGiveUp);
    EXPECT_TRUE(gps_verdict("测试失败!").find("GPS NUM: 3"));
    EXPECT_EQ(result_of(23), 2);
}

TEST_F(Radios, GpsThatCannotStartFailsAndStoresIt)
{
    for (const std::vector<ScriptLine> &gps : std::vector<std::vector<ScriptLine>>{
             {{"fail", "interface"}}, {{"fail", "init"}}, {{"fail", "start"}}, {}}) {
        SCOPED_TRACE(gps.empty() ? "no module" : gps[0][1]);
        root.write(sim::kGpsScript, "");
        script(sim::kGpsScript, gps);
        passed_before(23);
        start({23});
        phone->choose("GPS定位");
        phone->wait_for_screen("测试失败!");
        EXPECT_EQ(result_of(23), 2);
    }
}

// ---- Wi-Fi ----

TEST_F(Radios, WifiPassesWhenAScanFindsAccessPoints)
{
    const std::string long_ssid(80, 's');
    script(sim::kWifiScript, wifi_answering(access_point(1, "") + access_point(2, long_ssid) +
                                            access_point(3, "caf\xC3\xA9\xFF\xFEnet")));
    start({22});
    phone->choose("WIFI无线网络");
    const sim::Screen &passed = phone->wait_for_screen("测试成功!");
    EXPECT_THAT(passed.texts, IsSupersetOf({sim::Text{"bssid  freq  signal  ssid", 18, 149, 0xFFFF00},
                                            sim::Text{"00:11:22:33:44:01 2417", 18, 184, kRed},
                                            sim::Text{"-41 ", 18, 219, kRed}}));
    EXPECT_TRUE(passed.find("-43 café??net")) << passed.summary();
    EXPECT_TRUE(phone->has_logged("name = " + std::string(63, 's') + ", sig = -42"));
    EXPECT_EQ(result_of(22), 1);
    EXPECT_TRUE(phone->has_logged("wifiEventLoop exit")) << "closing waits for the event loop";
    EXPECT_THAT(journal(sim::kWifiJournal),
                IsSupersetOf(Journal{"load", "start", "connect", "command IFNAME=wlan0 DRIVER SCAN-ACTIVE",
                                     std::string("command ") + kScan, std::string("command ") + kScanResults,
                                     "stop", "unload", "close"}));
}

TEST_F(Radios, WifiListsTwentyAccessPointsAndKeepsThemOnTheScreen)
{
    std::string results;
    for (int i = 0; i < 25; i++)
        results += access_point(i, "net" + std::to_string(i));
    script(sim::kWifiScript, wifi_answering(results));
    start({22});
    phone->choose("WIFI无线网络");
    const sim::Screen &passed = phone->wait_for_screen("测试成功!");
    EXPECT_TRUE(phone->has_logged("wifiGetScanResult exit. num = 20"));
    for (const sim::Text &text : passed.texts)
        EXPECT_LT(text.baseline, board.display.height - board.display.height / 8) << text.text;
    EXPECT_EQ(result_of(22), 1);
}

TEST_F(Radios, WifiFailsWithoutAccessPointsOrWhenItCannotScan)
{
    struct Case {
        const char *name;
        std::vector<ScriptLine> wifi;
        size_t scans;
    };
    const std::vector<Case> cases = {
        {"no access point, retried twice", wifi_answering(""), 3},
        {"scan refused", {{"reply", kScan, "FAIL-BUSY"}}, 1},
        {"no results header", {{"reply", kScanResults, "nothing"}}, 1},
        {"driver", {{"fail", "load"}}, 0},
        {"supplicant", {{"fail", "connect", "5"}}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        root.write(sim::kWifiJournal, "");
        script(sim::kWifiScript, c.wifi);
        passed_before(22);
        start({22});
        phone->choose("WIFI无线网络");
        phone->wait_for_screen("测试失败!");
        EXPECT_EQ(result_of(22), 2);
        EXPECT_EQ(count_of(sim::kWifiJournal, std::string("command ") + kScan), c.scans);
    }
    EXPECT_EQ(count_of(sim::kWifiJournal, "connect"), 5u);
}

TEST_F(Radios, WifiConnectsAtALaterAttemptAndReopensALoadedDriver)
{
    std::vector<ScriptLine> wifi = wifi_answering(access_point(1, "one"));
    wifi.push_back({"fail", "connect", "2"});
    wifi.push_back({"loaded"});
    script(sim::kWifiScript, wifi);
    start({22});
    phone->choose("WIFI无线网络");
    phone->wait_for_screen("测试成功!");
    EXPECT_EQ(result_of(22), 1);
    const Journal lines = journal(sim::kWifiJournal);
    ASSERT_GE(lines.size(), 8u);
    EXPECT_THAT(Journal(lines.begin(), lines.begin() + 8),
                ElementsAre("stop", "unload", "close", "load", "start", "connect", "connect", "connect"));
}

// ---- Bluetooth ----

TEST_F(Radios, BluetoothPassesOnTheFirstDeviceFound)
{
    script(sim::kBluetoothScript, {{"device", "11:22:33:44:55:66", "phone one"}, {"device", "aa:bb:cc:dd:ee:ff", "two"}});
    for (const char *file : {"xml", "new", "old", "keep"})
        root.write(std::string("/data/misc/bluedroid/bt_config.") + file, "x");
    start({21});
    phone->choose("蓝牙");
    const sim::Screen &passed = phone->wait_for_screen("测试成功!");
    EXPECT_THAT(passed.texts, IsSupersetOf({sim::Text{"11:22:33:44:55:66 :", 0, 184, kGreen},
                                            sim::Text{"phone one", 0, 219, kWhite}}));
    EXPECT_FALSE(passed.find("AA:BB")) << "discovery ends at the first device";
    EXPECT_EQ(result_of(21), 1);
    for (const char *file : {"xml", "new", "old"})
        EXPECT_FALSE(root.exists(std::string("/data/misc/bluedroid/bt_config.") + file)) << file;
    EXPECT_TRUE(root.exists("/data/misc/bluedroid/bt_config.keep"));
    // The wake alarm that the stack set rings in its own time.
    Journal lines = journal(sim::kBluetoothJournal);
    lines.erase(std::remove(lines.begin(), lines.end(), "alarm"), lines.end());
    EXPECT_THAT(lines, ElementsAre("open", "init", "callouts", "enable", "scan-mode 1 2", "start-discovery",
                                   "cancel-discovery", "disable", "cleanup"));
}

TEST_F(Radios, BluetoothListsTenDevicesOnceEachAndShowsFive)
{
    std::vector<ScriptLine> bluetooth = {{"ignore", "cancel"},
                                         {"device", "00:00:00:00:00:01", "bad \xFF\xC3 name"},
                                         {"device", "00:00:00:00:00:01", "again"},
                                         {"device", "00:00:00:00:00:02", std::string(300, 'n')}};
    for (int i = 3; i <= 14; i++)
        bluetooth.push_back({"device", "00:00:00:00:00:" + std::to_string(10 + i), "d" + std::to_string(i)});
    script(sim::kBluetoothScript, bluetooth);
    start({21});
    phone->choose("蓝牙");
    const sim::Screen &passed = phone->wait_for_screen("测试成功!");
    EXPECT_TRUE(passed.find("bad ?? name"));
    EXPECT_FALSE(passed.find("again"));
    EXPECT_TRUE(passed.find("... ..."));
    EXPECT_TRUE(passed.find("00:00:00:00:00:15 :"));
    EXPECT_FALSE(passed.find("00:00:00:00:00:16 :"));
    EXPECT_TRUE(phone->has_logged("Number:09  MAC: 00:00:00:00:00:20"));
    EXPECT_FALSE(phone->has_logged("Number:0A"));
    EXPECT_EQ(result_of(21), 1);
}

TEST_F(Radios, BluetoothFailsWithoutADeviceOrAStack)
{
    for (const std::vector<ScriptLine> &bluetooth :
         std::vector<std::vector<ScriptLine>>{{{"silent", "none"}}, {{"fail", "interface"}}, {{"fail", "enable"}}}) {
        SCOPED_TRACE(bluetooth[0][1]);
        root.write(sim::kBluetoothJournal, "");
        script(sim::kBluetoothScript, bluetooth);
        passed_before(21);
        start({21});
        phone->choose("蓝牙");
        EXPECT_EQ(phone->wait_for_screen("测试失败!").find("测试失败!")->colour, kRed);
        EXPECT_EQ(result_of(21), 2);
        const Journal lines = journal(sim::kBluetoothJournal);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "cleanup"), bluetooth[0][1] == "interface" ? 0 : 1);
    }
}

TEST_F(Radios, ABluetoothDiscoveryThatNeverStopsEndsAndSwitchesTheAdapterOff)
{
    script(sim::kBluetoothScript, {{"silent", "discovery"}, {"device", "11:22:33:44:55:66", "one"}});
    start({21});
    phone->choose("蓝牙");
    phone->set_step_timeout(sim::kStepTime + std::chrono::seconds(25));
    phone->wait_for_screen("测试成功!");
    EXPECT_EQ(result_of(21), 1);
    EXPECT_THAT(journal(sim::kBluetoothJournal), IsSupersetOf(Journal{"cancel-discovery", "disable", "cleanup"}));
}
} // namespace
