#include <sys/wait.h>

#include <gtest/gtest.h>

#include "platform/system.h"

// Under a path root the end-to-end tests see the records; this is the phone's way.
TEST(StartProgram, WithoutAPathRootRunsItWithoutAShell)
{
    const char *const compare[] = {"test", "$HOME; exit 3", "=", "$HOME; exit 3", nullptr};
    const pid_t child = platform_start_program(compare);
    ASSERT_GT(child, 0);
    int status;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(status, 0);
}
