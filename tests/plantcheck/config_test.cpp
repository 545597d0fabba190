/*
 * Feeds configuration text to parse_config and compares what ends up in the global tables. The
 * parse helper writes the product's file and reads it back, and stored flattens the enabled cases,
 * keys and sensor names into one line, so each expectation is a single string. The tests cover
 * accepted and refused lines, the table limits and the choice between two files. Each parse starts
 * from empty tables, which lets one test run many texts in a row.
 */
#include "plantcheck/config.h"

#include "sim/factory/harness.h"
#include "tests/plantcheck/fixtures.h"
#include "tests/support/log_capture.h"

namespace
{
struct Configuration : testing::Test {
    int parse(const std::string &text)
    {
        root.write("/productinfo/PCBA.conf", text);
        return parse_config();
    }

    // Everything that was stored, as one line.
    static std::string stored()
    {
        std::string text;
        for (int id = 0; id < CASE_TABLE_SIZE; id++)
            if (is_case_enabled(id))
                text += "case " + std::to_string(id) + ";";
        for (int i = 0; i < config.key_count; i++) {
            const KeyEntry &key = config.keys[i];
            text += std::string(key.name) + "=" + std::to_string(key.code) + "," + key.label + ";";
        }
        for (int type = 0; type < SENSOR_TYPES; type++)
            if (*config.sensor_names[type])
                text += "sensor " + std::to_string(type) + "=" + config.sensor_names[type] + ";";
        return text;
    }

    sim::TempRoot root;
    LogCapture log;
};

TEST_F(Configuration, AcceptedLines)
{
    // Names hold 63 characters; the 64th is cut off and the line is still accepted.
    const std::string long_name(64, 'n'), cut_name(63, 'n');
    // A case is numbered by its place among the case lines, not by the number written: 5 on the
    // third line enables case 2. The comment line of exactly 255 characters swallows the case line
    // glued to its end, so the next line is case 0.
    const std::pair<std::string, std::string> cases[] = {
        {"0\t1\tLCD\n1\t0\t\n2\t1x\t\n", "case 0;case 2;"},
        {"0\t0\t\n1\t0\t\n5\t1\t\n", "case 2;"},
        {"#0\t1\t\n\n 0\t1\t\nanything\n", ""},
        {"#" + std::string(254, '-') + "0\t0\t\n0\t1\t\n", "case 0;"},
        {"key\t\tPower\t\t116\nkey\tMenu\t139", "Power=116,电源键;Menu=139,菜单键;"},
        {"key\tSlider\t255\n", "Slider=255,;"},
        // The longest line is 255 characters; the rest is dropped.
        {"key\tPower" + std::string(243, '\t') + "1161\n", "Power=116,电源键;"},
        {"key\t" + long_name + "\t1\n", cut_name + "=1,;"},
        {"sensor\tTs\t\tpanel one\r\nsensor\tLux\tals", "sensor 0=panel one;sensor 3=als;"},
        {"sensor\tAcc\t" + long_name + "\n", "sensor 1=" + cut_name + ";"},
        {"sensor\tGyro\tspinner\n", ""},
    };
    for (const auto &[text, expected] : cases) {
        EXPECT_EQ(parse(text), 0) << text;
        EXPECT_EQ(stored(), expected) << text;
    }
}

TEST_F(Configuration, ARefusedLineEndsTheReadingAndKeepsWhatCameBefore)
{
    // Key codes end at 255. 372 is 256 + 116 and 4294967412 is 2^32 + 116, so either would turn
    // into the code of Power if it were cut to fewer bits.
    for (const std::string line : {"7\t1", "7", "7\t\t1\t", "1\t256\t", "00000000001\t1\t", "key",
                                   "key\tPower", "key\tPower\t", "key\tPower\t372", "key\tPower\t-1",
                                   "key\tPower\t4294967412", "sensor Ts x", "sensor\tTs", "sensor\tTs\t\t"}) {
        // A good line stands on each side: the first must be kept, the one after the refused line
        // must not be read.
        EXPECT_EQ(parse("0\t1\t\n" + line + "\n2\t1\t\n"), -1) << line;
        EXPECT_EQ(stored(), "case 0;") << line;
    }
}

TEST_F(Configuration, TablesAreBounded)
{
    EXPECT_EQ(parse(sim::case_lines({63})), 0);
    EXPECT_TRUE(log.lines().empty());
    // Case lines beyond the 64th are skipped without ending the reading, so the key after them is
    // stored.
    EXPECT_EQ(parse(sim::case_lines({63}) + "64\t1\t\n65\t1\t\nkey\tBack\t158\n"), 0);
    EXPECT_EQ(stored(), "case 63;Back=158,返回键;");
    EXPECT_FALSE(is_case_enabled(-1) || is_case_enabled(64));

    std::string keys;
    for (int i = 0; i <= KEY_TABLE_SIZE; i++)
        keys += "key\tHome\t102\n";
    // One key more than the table holds: the last is refused and the full table stays.
    EXPECT_EQ(parse(keys), -1);
    EXPECT_EQ(config.key_count, KEY_TABLE_SIZE);
}

TEST_F(Configuration, TheProductsFileComesBeforeTheSystems)
{
    EXPECT_EQ(parse_config(), -1);
    EXPECT_EQ(stored(), "");
    root.write("/system/etc/PCBA.conf", "0\t1\t\n");
    EXPECT_EQ(parse_config(), 0);
    EXPECT_EQ(stored(), "case 0;");
    EXPECT_EQ(log.count("only 1 of 64"), 1);
    // Case 0 came from the system's file and is gone, so the two files are not merged.
    EXPECT_EQ(parse("0\t0\t\n1\t1\t\n"), 0);
    EXPECT_EQ(stored(), "case 1;");
}
} // namespace
