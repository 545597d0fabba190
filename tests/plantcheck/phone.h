// The program as a child process on a simulated board, for the hardware tests.
#pragma once

#include "sim/factory/harness.h"
#include "sim/factory/sysfs.h"
#include "tests/plantcheck/fixtures.h"

struct Phone : testing::Test {
    static constexpr char kRootTitle[] = " Vexor工厂测试模式";

    void TearDown() override { switch_off(); }

    // A crash or a sanitizer's report ends the program, which otherwise only a reboot does.
    void switch_off()
    {
        if (phone && !phone->running()) {
            EXPECT_EQ(phone->wait_for_exit(), 0) << phone->report();
        }
        phone.reset();
    }

    // Enables the cases, adds the configuration lines and opens the whole phone's single tests.
    void start(const std::vector<int> &enabled, const std::string &more_configuration = "")
    {
        switch_off();
        root.write("/productinfo/PCBA.conf", sim::case_lines(enabled) + more_configuration);
        phone.emplace(root, board);
        phone->wait_for_screen(kRootTitle);
        phone->choose("整机单项测试");
        phone->wait_for_menu();
    }

    // Once the test has returned to the menu, which writes the file.
    int stored(int id) const { return root.read(kPhoneFile).at(4 * id + 3); }
    int result_of(int id)
    {
        phone->wait_for_menu();
        return stored(id);
    }

    // Each of the lines, in whatever order the threads that log them came to it.
    void wait_for_logs(const std::vector<std::string> &texts)
    {
        for (const std::string &text : texts)
            if (!phone->has_logged(text))
                phone->wait_for_log(text);
    }

    void answer(const std::string &question, int key)
    {
        phone->wait_for_question(question);
        phone->press(key);
    }

    std::vector<std::string> written(const std::string &path) const
    {
        return sim::written_values(root, path);
    }

    sim::TempRoot root;
    sim::Board board;
    std::optional<sim::Harness> phone;
};
