#include <fcntl.h>
#include <sys/eventfd.h>

#include <gtest/gtest.h>

#include "platform/device.h"
#include "platform/log.h"
#include "platform/path.h"
#include "platform/properties.h"
#include "sim/temp_root.h"
#include "tests/support/log_capture.h"

TEST(PathRoot, ResolvesBelowTheRootAndRefusesWhatDoesNotFit)
{
    EXPECT_STREQ(platform_path("/dev/x").text, "/dev/x");
    sim::TempRoot root;
    EXPECT_EQ(platform_path("/dev/x").text, root.host_path("/dev/x"));
    EXPECT_EQ(platform_path("system/etc").text, root.host_path("/system/etc"));
    EXPECT_STREQ(platform_path(std::string(PATH_MAX, 'a').c_str()).text, "");
}

TEST(PathRoot, MakesFoldersButNotOverAFile)
{
    sim::TempRoot root;
    EXPECT_EQ(platform_make_folders("/a/b/c", 0700), 0);
    EXPECT_EQ(platform_make_folders("/a/b/c", 0700), 0);
    EXPECT_TRUE(root.exists("/a/b/c"));
    root.write("/file", "");
    EXPECT_EQ(platform_make_folders("/file", 0700), -1);
    EXPECT_EQ(platform_make_folders("/file/below", 0700), -1);
}

TEST(Properties, MatchWholeKeysAndFallBackToTheDefault)
{
    sim::TempRoot root;
    char value[PROPERTY_VALUE_MAX];
    EXPECT_EQ(property_get("a", value, nullptr), 0);

    root.write(PLATFORM_PROPERTIES_FILE, "a=1\nab=x=y\r\na=2\nempty=\nlong=" + std::string(200, 'v'));
    const std::pair<const char *, std::string> cases[] = {
        {"a", "2"}, {"ab", "x=y"}, {"empty", "none"}, {"b", "none"}, {"long", std::string(91, 'v')}};
    for (const auto &[key, expected] : cases) {
        EXPECT_EQ(property_get(key, value, "none"), int(expected.size())) << key;
        EXPECT_EQ(value, expected);
    }
}

TEST(Log, GoesToStderrUnlessHooked)
{
    {
        LogCapture log;
        __android_log_print(ANDROID_LOG_ERROR, "T", "n = %d", 7);
        EXPECT_EQ(log.count("n = 7"), 1);
    }
    testing::internal::CaptureStderr();
    __android_log_print(ANDROID_LOG_DEBUG, "T", "line\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "D/T: line\n");
}

TEST(DeviceSeam, IsRealUnlessASimulatorIsAttached)
{
    sim::TempRoot root;
    root.write("/dev/node0", "");
    uintptr_t seen = 0;
    device_ops ops = {};
    ops.open = [](void *, const char *, int) { return eventfd(0, 0); };
    ops.ioctl = [](void *context, int, unsigned long, uintptr_t argument) {
        *static_cast<uintptr_t *>(context) = argument;
        return 5;
    };

    device_attach("/dev/node", &ops, &seen);
    EXPECT_EQ(device_ioctl_value(device_open("/dev/node0", O_RDWR), 1, 42), 5);
    EXPECT_EQ(seen, 42u);
    device_detach(&seen);

    const int fd = device_open("/dev/node0", O_RDWR);
    EXPECT_EQ(device_ioctl_value(fd, 0x1234, 0), -1);
    EXPECT_EQ(device_write(fd, "ab", 2), 2);
    EXPECT_EQ(device_close(fd), 0);
    EXPECT_EQ(root.read("/dev/node0"), "ab");
}
