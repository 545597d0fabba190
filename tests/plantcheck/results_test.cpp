#include "plantcheck/results.h"

#include <filesystem>

#include "plantcheck/config.h"
#include "sim/factory/harness.h"
#include "tests/plantcheck/fixtures.h"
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
        {{}, {}, 1},
        {{1, 62}, {{1, 1}, {62, 1}, {kVerdict, 2}}, 1},
        {{1, 62}, {{62, 2}, {kVerdict, 1}}, 2},
        {{1, 2}, {{1, 1}, {kVerdict, 2}}, 0},
        {{1, 2}, {{1, 1}, {2, 3}, {kVerdict, 1}}, 0},
        {{1}, {{1, 1}, {2, 2}}, 1},
        {{24, 25, 26, 45, 63}, {{24, 2}, {25, 2}, {26, 2}, {45, 2}, {kVerdict, 2}}, 1},
    };
    for (auto c : cases) {
        root.write(kPhoneFile, result_file(0, c.enabled, c.results));
        start({});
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

TEST_F(Results, AnInvalidFileIsRebuiltAndTheOtherOneKept)
{
    const std::string board = result_file(1, {7}, {{7, 2}, {kVerdict, 2}});
    std::string wrong_id = result_file(0, {1}, {{1, 1}});
    wrong_id[4 * 40 + 1] = 41;
    for (const std::string &invalid : {std::string(), result_file(0, {1}).substr(0, 255),
                                       std::string(256, '\0'), wrong_id, board, board + board}) {
        root.write(kPhoneFile, invalid);
        root.write(kPcbaFile, board);
        start({3});
        EXPECT_EQ(root.read(kPhoneFile), result_file(0, {3}));
        write_bin(kPcbaFile);
        EXPECT_EQ(root.read(kPcbaFile), board);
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
