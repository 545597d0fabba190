#include "plantcheck/results.h"

#include <algorithm>
#include <filesystem>

#include "plantcheck/cases.h"
#include "plantcheck/config.h"
#include "sim/factory/harness.h"
#include "tests/plantcheck/fixtures.h"
#include "platform/log.h"
#include "tests/support/log_capture.h"

namespace fs = std::filesystem;

namespace
{
struct Results : testing::Test {
    void start(const std::vector<int> &enabled, TestMode mode = MODE_PHONE)
    {
        root.write("/productinfo/PCBA.conf", sim::case_lines(enabled));
        parse_config();
        test_result_mkdir();
        read_bin();
        set_test_mode(mode);
    }

    sim::TempRoot root;
    LogCapture log;
};

TEST_F(Results, TheVerdictFollowsFromTheCountedEntriesAlone)
{
    const struct {
        std::vector<int> enabled;
        std::map<int, int> results;
        int verdict;
    } cases[] = {
        {{}, {}, 0},
        {{}, {{kVerdict, 1}}, 0},
        {{24, 45}, {{24, 1}, {45, 1}, {kVerdict, 1}}, 0},
        {{1, 62}, {{1, 1}, {62, 1}, {kVerdict, 2}}, 1},
        {{1, 62}, {{62, 2}, {kVerdict, 1}}, 2},
        {{1, 2}, {{1, 1}, {kVerdict, 2}}, 0},
        {{1, 2}, {{1, 1}, {2, 3}, {kVerdict, 1}}, 0},
        {{1}, {{1, 1}, {2, 2}}, 1},
        {{1, 24, 25, 26, 45, 63}, {{1, 1}, {24, 2}, {25, 2}, {26, 2}, {45, 2}, {kVerdict, 2}}, 1},
    };
    for (auto c : cases) {
        root.write(kPhoneFile, result_file(0, c.enabled, c.results));
        start(c.enabled);
        EXPECT_EQ(write_bin(kPhoneFile), 0);
        c.results[kVerdict] = c.verdict;
        EXPECT_EQ(root.read(kPhoneFile), result_file(0, c.enabled, c.results));
    }
}

TEST_F(Results, OnlyAPassOrFailOfARealCaseIsStored)
{
    start({5, 62});
    save_test_result(5, 1);
    for (const int result : {0, 3, 4, 5, -1, 257})
        save_test_result(5, result);
    for (const int id : {-1, 63, 64, 261}) {
        save_test_result(id, 2);
        EXPECT_EQ(get_result_entry(id), nullptr);
    }
    write_bin(kPhoneFile);
    write_bin(kPcbaFile);
    EXPECT_EQ(root.read(kPhoneFile), result_file(0, {5, 62}, {{5, 1}}));
    EXPECT_EQ(root.read(kPcbaFile), result_file(1, {5, 62}));
}

TEST_F(Results, OnlyTheDamagedEntriesOfAFileStartAfresh)
{
    const std::string board = result_file(1, {3}, {{3, 2}, {kVerdict, 2}});
    const std::string used = result_file(0, {1, 40}, {{1, 1}, {40, 2}, {kVerdict, 1}});
    const std::string kept = result_file(0, {1}, {{1, 1}, {kVerdict, 1}});
    const auto patched = [](std::string bytes, size_t at, char value) {
        bytes.replace(at, 1, 1, value);
        return bytes;
    };
    const struct {
        std::string file;
        std::string expected;
        const char *reset;
    } cases[] = {
        {"", result_file(0, {3}), "0-63"},
        {used.substr(0, 255), result_file(0, {1, 40}, {{1, 1}, {40, 2}}), "63"},
        {used.substr(0, 4 * 40 + 3), result_file(0, {1}, {{1, 1}}), "40-63"},
        {patched(used, 4 * 40 + 1, 41), kept, "40"},
        {patched(patched(used, 4 * 40, 1), 4 * 62 + 1, 0), kept, "40,62"},
        {patched(used, 0, 1), used, "0"},
        {std::string(256, '\0'), result_file(0, {3}), "1-63"},
        {board, result_file(0, {3}), "0-63"},
        {board + board, result_file(0, {3}), "0-63"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reset);
        root.write(kPhoneFile, c.file);
        root.write(kPcbaFile, board);
        log.clear();
        start({3});
        EXPECT_EQ(root.read(kPhoneFile), c.expected);
        EXPECT_EQ(log.count(std::string(kPhoneFile) + ": entries " + c.reset + " reset"), 1);
        write_bin(kPcbaFile);
        EXPECT_EQ(root.read(kPcbaFile), board);
    }
}

TEST_F(Results, TheConfigurationDecidesWhatIsEnabledAndTheResultsStay)
{
    // Made before there was a configuration: nothing enabled, so it passed on nothing.
    root.write(kPhoneFile, result_file(0, {}, {{1, 1}, {2, 2}, {kVerdict, 1}}));
    root.write(kPcbaFile, result_file(1, {0, 1, 9}, {{1, 1}, {9, 2}, {kVerdict, 2}}));
    start({0, 1, 3});
    EXPECT_EQ(write_bin(kPhoneFile), 0);
    EXPECT_EQ(root.read(kPhoneFile), result_file(0, {0, 1, 3}, {{1, 1}, {2, 2}}));
    EXPECT_EQ(write_bin(kPcbaFile), 0);
    EXPECT_EQ(root.read(kPcbaFile), result_file(1, {1, 3}, {{1, 1}, {9, 2}})) << "the board has no display test";
}

TEST_F(Results, AnIntactFileIsNeitherRewrittenNorLoggedAsDamaged)
{
    const std::string used = result_file(0, {1}, {{1, 1}, {2, 7}, {kVerdict, 1}}) + "more";
    root.write(kPhoneFile, used);
    start({3});
    EXPECT_EQ(root.read(kPhoneFile), used);
    EXPECT_EQ(log.count("reset"), 0);
    EXPECT_EQ(log.count("failed"), 0);
}

TEST_F(Results, AShortReadIsLoggedWithoutAnEarlierError)
{
    root.write(kPhoneFile, result_file(0, {1}).substr(0, 255));
    start({1});
    root.write(kPhoneFile, result_file(0, {1}).substr(0, 100));
    log.clear();
    errno = ENOSPC;
    read_bin();
    const std::vector<LogCapture::Line> lines = log.lines();
    const auto short_read = std::find_if(lines.begin(), lines.end(), [](const LogCapture::Line &line) {
        return line.message.find("len = 100") != std::string::npos;
    });
    ASSERT_NE(short_read, lines.end());
    EXPECT_EQ(short_read->priority, ANDROID_LOG_ERROR);
    EXPECT_THAT(short_read->message, testing::Not(testing::HasSubstr("[")));
    EXPECT_EQ(log.count(strerror(ENOSPC)), 0);
}

TEST_F(Results, TheTelephoneAndOtgResultsReachTheBoardsFileToo)
{
    const struct {
        int id;
        TestMode mode;
        int phone, board;
    } cases[] = {
        {CASE_OTG, MODE_SUGGESTED, 1, 1},  {CASE_TELEPHONE, MODE_SUGGESTED, 1, 1},
        {CASE_OTG, MODE_PHONE, 1, 1},      {CASE_OTG, MODE_PCBA, 0, 1},
        {CASE_RTC, MODE_SUGGESTED, 1, 0},  {CASE_EMMC, MODE_PHONE, 1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::tuple(c.id, int(c.mode))));
        root.write(kPhoneFile, result_file(0, {c.id}));
        root.write(kPcbaFile, result_file(1, {c.id}));
        start({c.id}, c.mode);
        save_test_result(c.id, RESULT_PASS);
        EXPECT_EQ(write_bin(kPhoneFile), 0);
        EXPECT_EQ(write_bin(kPcbaFile), 0);
        EXPECT_EQ(root.read(kPhoneFile), result_file(0, {c.id}, {{c.id, c.phone}}));
        EXPECT_EQ(root.read(kPcbaFile), result_file(1, {c.id}, {{c.id, c.board}}));
    }
}

TEST_F(Results, AFileThatCouldNotBeReadIsMergedWithNotOverwritten)
{
    const fs::path file = root.host_path(kPhoneFile);
    for (const bool opens : {false, true}) {
        fs::create_directories(opens ? file : file.parent_path());
        if (!opens)
            fs::create_symlink(file, file);
        start({1, 2, 3});
        save_test_result(2, 1);
        EXPECT_EQ(write_bin(kPhoneFile), -1);

        fs::remove(file);
        root.write(kPhoneFile, result_file(0, {1, 2, 3}, {{1, 1}, {2, 2}}));
        EXPECT_EQ(write_bin(kPhoneFile), 0);
        EXPECT_EQ(root.read(kPhoneFile), result_file(0, {1, 2, 3}, {{1, 1}, {2, 1}}));
        fs::remove(file);
    }
}

TEST_F(Results, AFailedWriteIsMadeUpForByTheNext)
{
    start({1, 2}, MODE_PCBA);
    const fs::path file = root.host_path(kPcbaFile), aside = root.host_path("/aside");
    fs::rename(file, aside);
    save_test_result(1, 1);
    EXPECT_EQ(write_bin(kPcbaFile), -1);
    fs::create_symlink("/dev/full", file);
    EXPECT_EQ(write_bin(kPcbaFile), -1);

    fs::rename(aside, file);
    save_test_result(2, 1);
    EXPECT_EQ(write_bin(kPcbaFile), 0);
    EXPECT_EQ(root.read(kPcbaFile), result_file(1, {1, 2}, {{1, 1}, {2, 1}, {kVerdict, 1}}));
}
} // namespace
