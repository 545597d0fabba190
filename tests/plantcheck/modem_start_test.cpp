#include "plantcheck/modem_start.h"

#include <gtest/gtest.h>

#include "sim/temp_root.h"
#include "tests/support/log_capture.h"

TEST(KernelCommandLine, OnlyAShutDownModemIsWaitedFor)
{
    const sim::TempRoot root;
    const LogCapture log;
    EXPECT_FALSE(factrory_parse_cmdline());
    const std::pair<std::string, bool> cases[] = {
        {"a=1 modem=shutdown b=2\n", true},
        {"modem=shutdown", true},
        {"a=1 modem=shutdown\n", true},
        {"", false},
        {"a=1\n", false},
        {"modem=", false},
        {"modem= shutdown", false},
        {"modem=shutdowns", false},
        {std::string(4080, 'a') + " modem=shutdown", true},
        {std::string(4081, 'a') + " modem=shutdown", false},
    };
    for (const auto &[line, expected] : cases) {
        root.write("/proc/cmdline", line);
        EXPECT_EQ(factrory_parse_cmdline(), expected) << line;
    }
}
