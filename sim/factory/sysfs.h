// The kernel's attributes under "/sys" as the phone's programs meet them. They are plain files under
// the path root, which the test makes; the stand-in adds what a plain file lacks:
// - a write replaces the value and is journalled, one line "<path> <value>" per write;
// - an attribute with a sequence gives its next value at each open, then keeps the last one;
// - an attribute can refuse writes.
// Folders and reads need no stand-in. Works across processes: all of it lives in files.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "sim/temp_root.h"

namespace sim
{

// Where the journal and the sequences live, under the path root.
constexpr char kSysfsJournal[] = "/sim/sysfs.journal";
constexpr char kSysfsControl[] = "/sim/sysfs";

// Serves the attributes of this process while the object lives.
class Sysfs
{
public:
    Sysfs();
    ~Sysfs();
    Sysfs(const Sysfs &) = delete;

private:
    int open(const char *path, int flags);
    ssize_t write(int fd, const void *bytes, size_t count);

    std::mutex mutex_;
    std::map<std::string, size_t> opens_; // of attributes with a sequence
    std::map<int, std::string> paths_;    // of the descriptors handed out
};

// The test's side.
void set_sequence(const TempRoot &root, const std::string &path, const std::vector<std::string> &values);
void refuse_writes(const TempRoot &root, const std::string &path);
// The values written to the attribute, oldest first, without a final line feed or zero byte.
std::vector<std::string> written_values(const TempRoot &root, const std::string &path);

} // namespace sim
