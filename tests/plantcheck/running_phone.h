// The program as a child process on simulated devices, started on a menu of single tests.
#pragma once

#include <filesystem>

#include "sim/factory/harness.h"
#include "tests/plantcheck/fixtures.h"

struct RunningPhone : testing::Test {
    static constexpr char kRootTitle[] = " Vexor工厂测试模式";

    // A crash or a sanitizer's report ends the program, which otherwise only a reboot does.
    void TearDown() override
    {
        if (phone && !phone->running()) {
            EXPECT_EQ(phone->wait_for_exit(), 0) << phone->report();
        }
        phone.reset();
    }

    void start(const std::vector<int> &enabled)
    {
        this->enabled = enabled;
        root.write("/productinfo/PCBA.conf", sim::case_lines(enabled));
        phone.emplace(root, board);
        phone->wait_for_screen(kRootTitle);
    }

    // Runs a test from the whole phone's menu; the screen is its first question, if it asks one.
    void run_single(const std::string &item)
    {
        phone->choose("整机单项测试");
        phone->wait_for_menu();
        phone->choose(item);
    }

    const sim::Screen &question(const std::string &text) { return phone->wait_for_question(text); }

    // After a test has ended and its result was written.
    void back_at_menu() { phone->wait_for_menu(); }

    std::string phone_results(const std::map<int, int> &results) const
    {
        return result_file(0, enabled, results);
    }
    std::string stored_results() const { return root.read(kPhoneFile); }

    // Replaces a value in place, as the kernel does, for a program that keeps the file open.
    void overwrite(const std::string &path, const std::string &value) const
    {
        const std::string file = root.host_path(path);
        FILE *stream = fopen(file.c_str(), "r+");
        ASSERT_TRUE(stream) << file;
        fputs(value.c_str(), stream);
        fclose(stream);
    }

    sim::TempRoot root;
    sim::Board board;
    std::vector<int> enabled;
    std::optional<sim::Harness> phone;
};
