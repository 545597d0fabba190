#include "plantcheck/mac.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "sim/temp_root.h"
#include "tests/support/log_capture.h"

namespace
{
std::string text_of(const uint8_t mac[MAC_BYTES])
{
    char text[MAC_TEXT_SIZE];
    format_mac(mac, text);
    return text;
}

struct Mac : testing::Test {
    sim::TempRoot root;
    LogCapture log;
};

TEST_F(Mac, AFileHoldsSixPairsOrCountsAsZero)
{
    const std::pair<std::string, std::string> cases[] = {
        {"00:11:22:aa:BB:ff\n", "00:11:22:aa:bb:ff"}, {"0a:0b:0c:0d:0e:0f", "0a:0b:0c:0d:0e:0f"},
        {"00:11:22:33:44", "00:00:00:00:00:00"},      {"00:11:22:33:44:5", "00:00:00:00:00:00"},
        {"00-11-22-33-44-55", "00:00:00:00:00:00"},   {"g0:11:22:33:44:55", "00:00:00:00:00:00"},
        {"", "00:00:00:00:00:00"},
    };
    for (const auto &[content, expected] : cases) {
        root.write("/productinfo/btmac.txt", content);
        uint8_t mac[MAC_BYTES] = {1, 1, 1, 1, 1, 1};
        EXPECT_TRUE(read_mac_from_file("/productinfo/btmac.txt", mac)) << content;
        EXPECT_EQ(text_of(mac), expected) << content;
    }
    uint8_t mac[MAC_BYTES] = {9, 8, 7, 6, 5, 4};
    EXPECT_FALSE(read_mac_from_file("/productinfo/wifimac.txt", mac));
    EXPECT_EQ(text_of(mac), "09:08:07:06:05:04");
}

TEST_F(Mac, RandomAddressesAreLocalUnicastAndNeedARandomSource)
{
    uint8_t mac[MAC_BYTES];
    EXPECT_FALSE(create_random_mac(mac));
    std::filesystem::create_directories(root.host_path("/dev"));
    std::filesystem::create_symlink("/dev/urandom", root.host_path("/dev/urandom"));
    uint8_t seen_or = 0, seen_and = 0xFF;
    for (int draw = 0; draw < 64; draw++) {
        ASSERT_TRUE(create_random_mac(mac));
        EXPECT_EQ(mac[0] & 0x03, 0x02) << text_of(mac);
        seen_or |= mac[5];
        seen_and &= mac[5];
    }
    EXPECT_EQ(seen_or, 0xFF) << "the other bytes are random";
    EXPECT_EQ(seen_and, 0);
}

TEST_F(Mac, EachAddressComesFromTheRightFileFirst)
{
    root.write("/dev/urandom", std::string(6, '\x55'));
    const struct {
        std::string bt_runtime, bt_factory, wifi_runtime, wifi_factory;
        std::string bt, wifi;
    } cases[] = {
        {"02:00:00:00:00:01", "02:00:00:00:00:02", "02:00:00:00:00:03", "02:00:00:00:00:04", "02:00:00:00:00:01",
         "02:00:00:00:00:04"},
        {"00:00:00:00:00:00", "02:00:00:00:00:02", "02:00:00:00:00:03", "00:00:00:00:00:00", "02:00:00:00:00:02",
         "02:00:00:00:00:03"},
        {"", "", "", "", "56:55:55:55:55:55", "56:55:55:55:55:55"},
    };
    for (const auto &[bt_runtime, bt_factory, wifi_runtime, wifi_factory, bt, wifi] : cases) {
        std::filesystem::remove_all(root.host_path("/data"));
        std::filesystem::remove_all(root.host_path("/productinfo"));
        const std::pair<const char *, std::string> files[] = {{BT_RUNTIME_MAC_FILE, bt_runtime},
                                                              {BT_FACTORY_MAC_FILE, bt_factory},
                                                              {WIFI_RUNTIME_MAC_FILE, wifi_runtime},
                                                              {WIFI_FACTORY_MAC_FILE, wifi_factory}};
        for (const auto &[path, content] : files)
            if (!content.empty())
                root.write(path, content);
        uint8_t mac[MAC_BYTES];
        generate_bt_mac(mac);
        EXPECT_EQ(text_of(mac), bt);
        EXPECT_EQ(root.read(BT_RUNTIME_MAC_FILE), bt);
        generate_wifi_mac(mac);
        EXPECT_EQ(text_of(mac), wifi);
        EXPECT_EQ(root.read(WIFI_RUNTIME_MAC_FILE), wifi);
    }
}
} // namespace
