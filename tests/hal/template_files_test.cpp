// What the module makes of a group's folder that holds more, or other, than its own files.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>

#include "sim/step_deadline.h"
#include "tests/hal/phone.h"
#include "tests/hal/template_files.h"

using sim::Service;

namespace
{

mode_t mode_of(const std::string &host_path)
{
    struct stat status;
    return lstat(host_path.c_str(), &status) == 0 ? status.st_mode : 0;
}

// set_active_group from a thread of its own, so that a load that blocks fails the test instead of hanging
// it. The pipes are then opened for writing once, which lets a reader that waits for them go on.
bool loads_in_time(Phone &phone, uint32_t gid, const std::vector<std::string> &pipes)
{
    auto load =
        std::async(std::launch::async, [&] { return phone.device->set_active_group(phone.device, gid, ""); });
    if (load.wait_for(sim::kStepTime) == std::future_status::ready)
        return load.get() == 0;
    for (const std::string &pipe : pipes) {
        const int fd = open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            close(fd);
    }
    load.wait();
    return false;
}

void make_socket(const std::string &host_path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    ASSERT_LT(host_path.size(), sizeof address.sun_path);
    host_path.copy(address.sun_path, host_path.size());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0) << host_path;
    close(fd);
}

// Enrols a made-up finger into the group's next free slot, which must be slot 0.
bool enrol_made_up_finger(Phone &phone, uint32_t gid)
{
    const sim::Print finger = sim::Print::synthetic(1);
    EXPECT_EQ(Service::enroll(phone.device, gid), 0);
    std::vector<sim::Touch> touches = enrolment_touches(finger);
    for (const sim::Touch &extra : other_touches(finger))
        touches.push_back(extra); // should one of the grid lie on an earlier touch
    for (const sim::Touch &touch : touches)
        if (phone.touch(touch) == Events{kGood, enrolling(gid, "FF000000", 0)})
            return true;
    return false;
}

} // namespace

TEST(TemplateFiles, NothingInTheGroupFolderBlocksOrBreaksALoad)
{
    Phone phone;
    const std::string elsewhere = phone.root.host_path("/data/elsewhere");
    std::filesystem::create_directories(elsewhere);
    ASSERT_EQ(mkfifo((elsewhere + "/pipe").c_str(), 0600), 0);
    phone.root.write("/data/elsewhere/fp2.bin", template_file_bytes(1));
    const struct {
        const char *what;
        std::function<void(const std::string &)> make;
    } cases[] = {
        {"a pipe", [](const std::string &path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }},
        {"a folder", [](const std::string &path) { ASSERT_EQ(mkdir(path.c_str(), 0700), 0); }},
        {"a socket", make_socket},
        {"a link to a finger's file",
         [&](const std::string &path) {
             ASSERT_EQ(symlink((elsewhere + "/fp2.bin").c_str(), path.c_str()), 0);
         }},
        {"a link to a pipe",
         [&](const std::string &path) {
             ASSERT_EQ(symlink((elsewhere + "/pipe").c_str(), path.c_str()), 0);
         }},
        {"a link to nowhere",
         [&](const std::string &path) {
             ASSERT_EQ(symlink((elsewhere + "/none").c_str(), path.c_str()), 0);
         }},
    };
    phone.boot();
    uint32_t gid = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        gid++;
        phone.root.write(finger_file(gid, 0), template_file_bytes(0));
        phone.root.write(finger_file(gid, 2), template_file_bytes(2));
        const std::string odd = phone.root.host_path(finger_file(gid, 1));
        c.make(odd);
        phone.log.clear();
        EXPECT_TRUE(loads_in_time(phone, gid, {odd, elsewhere + "/pipe"})) << "the load hangs";
        EXPECT_EQ(phone.log.count("FingerExistFlag [0] = 1, [1] = 0, [2] = 1, [3] = 0, [4] = 0"), 1);
        EXPECT_EQ(phone.log.count(odd), 1) << "what stands there is logged";
        EXPECT_NE(mode_of(odd), 0u) << "and left alone";
    }
    EXPECT_EQ(phone.touch(whole_finger(3)), Events{"key 172 (tap)"}) << "the module still works";
}

// A link at the temporary path must not carry the template, or the file's mode, to where it points.
TEST(TemplateFiles, LinkPlantedAtTheTemporaryPathIsNotFollowed)
{
    const char *const targets[] = {"/data/someone/file", "/data/someone/new"};
    for (const char *target : targets) {
        SCOPED_TRACE(target);
        Phone phone;
        const bool existing = std::string(target).rfind("file") != std::string::npos;
        if (existing) {
            phone.root.write(target, "someone's");
            chmod(phone.root.host_path(target).c_str(), 0644);
        } else {
            std::filesystem::create_directories(phone.root.host_path("/data/someone"));
        }
        std::filesystem::create_directories(phone.root.host_path(group_folder(0)));
        const std::string file = phone.root.host_path(finger_file(0, 0));
        ASSERT_EQ(symlink(phone.root.host_path(target).c_str(), (file + ".tmp").c_str()), 0);
        phone.boot();
        ASSERT_TRUE(enrol_made_up_finger(phone, 0));

        const std::string left = phone.root.read(target);
        EXPECT_TRUE(left == (existing ? "someone's" : "")) << "the target holds " << left.size() << " bytes";
        EXPECT_EQ(mode_of(phone.root.host_path(target)), existing ? S_IFREG | 0644u : 0u);
        EXPECT_EQ(mode_of(file), S_IFREG | 0600u);
        EXPECT_EQ(phone.root.read(finger_file(0, 0)).substr(0, 2), "tq");
        EXPECT_EQ(mode_of(file + ".tmp"), 0u);
        phone.log.clear();
        phone.device->set_active_group(phone.device, 0, "");
        EXPECT_EQ(phone.log.count("FingerExistFlag [0] = 1,"), 1) << "the finger is stored";
    }
}

// Sixteen touches that could never be stored would be given for nothing.
TEST(TemplateFiles, FolderInPlaceOfAFingersFileRefusesItsEnrolmentBeforeTheFirstTouch)
{
    for (const char *inside : {"", "/something"}) {
        SCOPED_TRACE(*inside ? "a folder with a file" : "an empty folder");
        Phone phone;
        const std::string in_the_way = phone.root.host_path(finger_file(0, 0));
        std::filesystem::create_directories(in_the_way);
        if (*inside)
            phone.root.write(finger_file(0, 0) + inside, "");
        phone.boot();
        phone.log.clear();
        EXPECT_EQ(Service::enroll(phone.device, 0), -1);
        EXPECT_EQ(phone.service.take_events(), Events{"error 2 (unable to process)"});
        EXPECT_EQ(phone.log.count(in_the_way), 1) << "logged";
        EXPECT_THAT(phone.touch(whole_finger(3)),
                    testing::Not(testing::Contains(testing::StartsWith("enrolling"))));

        std::filesystem::remove_all(in_the_way);
        ASSERT_EQ(Service::enroll(phone.device, 0), 0);
        EXPECT_EQ(phone.touch(whole_finger(3)), (Events{kGood, enrolling(0, "FF000000", 15)}))
            << "the slot takes a finger once the folder is gone";
    }
}

TEST(TemplateFiles, GroupFolderThatOthersCanWriteIsMadePrivateAtLoad)
{
    Phone phone;
    phone.boot();
    const mode_t modes[] = {0777, 0770, 0720, 0702, 0707, 0700};
    uint32_t gid = 0;
    for (const mode_t mode : modes) {
        SCOPED_TRACE(testing::Message() << std::oct << mode);
        const std::string folder = phone.root.host_path(group_folder(++gid));
        std::filesystem::create_directories(folder);
        ASSERT_EQ(chmod(folder.c_str(), mode), 0);
        phone.log.clear();
        phone.device->set_active_group(phone.device, gid, "");
        EXPECT_EQ(mode_of(folder), S_IFDIR | 0700u);
        EXPECT_EQ(phone.log.count(folder), mode == 0700 ? 0 : 1) << "logged";
    }

    // A link in the folder's place: what it points to is not the module's to change.
    const std::string shared = phone.root.host_path("/data/shared");
    std::filesystem::create_directories(shared);
    ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
    std::filesystem::create_directories(phone.root.host_path("/data/system/users/20"));
    ASSERT_EQ(symlink(shared.c_str(), phone.root.host_path(group_folder(20)).c_str()), 0);
    phone.device->set_active_group(phone.device, 20, "");
    EXPECT_EQ(mode_of(shared), S_IFDIR | 0777u);
}
