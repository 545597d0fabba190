/*
 * Stands between the program and the files under "/sys/": opens and writes come here through the
 * device table, and act on real files under the path root. The test steers it through control
 * files next to the journal, which are looked up again at each open or write, so a change takes
 * effect at once, also in another process. Only the open counts and the descriptors' paths live in
 * memory, under one mutex. A write finds its attribute by the path that the open recorded.
 */
#include "sim/factory/sysfs.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "platform/device.h"
#include "platform/path.h"
#include "sim/factory/posix.h"

namespace sim
{
namespace
{
// `path` must begin with a slash, as it is joined directly: "/sys/a" gives
// "/sim/sysfs/sys/a.sequence".
std::string sequence_of(const std::string &path)
{
    return std::string(kSysfsControl) + path + ".sequence";
}

std::string refusal_of(const std::string &path)
{
    return std::string(kSysfsControl) + path + ".refused";
}

bool exists(const std::string &path)
{
    return access(platform_path(path.c_str()).text, F_OK) == 0;
}

// A final line feed adds no empty line: "a\nb\n" gives two lines, and empty input gives none.
std::vector<std::string> lines_of(const std::string &bytes)
{
    std::vector<std::string> lines;
    std::istringstream stream(bytes);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

// As a value shows in the journal: one line, with what ends it left out.
std::string value_text(std::string value)
{
    // The zero byte goes first, because it would hide a line feed before it from the loop below:
    // "1\n\0" becomes "1\n", then "1".
    value = value.substr(0, value.find('\0'));
    while (!value.empty() && value.back() == '\n')
        value.pop_back();
    std::replace(value.begin(), value.end(), '\n', ' ');
    return value;
}

// The file must exist already, since the open does not create it.
void replace_content(const std::string &path, const std::string &bytes)
{
    const int fd = checked(::open(platform_path(path.c_str()).text, O_WRONLY | O_TRUNC | O_CLOEXEC), path);
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    close(fd);
    checked(written, path);
}
} // namespace

Sysfs::Sysfs()
{
    // This also ensures the folder "/sim", in which the first write creates the journal.
    checked(platform_make_folders(kSysfsControl, 0755), kSysfsControl);
    // Static, so that the table outlives this constructor; the handlers get the object back as
    // `self`.
    static constexpr device_ops ops = {
        [](void *self, const char *path, int flags) { return static_cast<Sysfs *>(self)->open(path, flags); },
        nullptr,
        [](void *self, int fd, const void *bytes, size_t count) {
            return static_cast<Sysfs *>(self)->write(fd, bytes, count);
        },
        nullptr,
        [](void *self, int fd) {
            Sysfs *sysfs = static_cast<Sysfs *>(self);
            std::lock_guard<std::mutex> lock(sysfs->mutex_);
            sysfs->paths_.erase(fd);
        },
    };
    device_attach("/sys/", &ops, this);
}

Sysfs::~Sysfs()
{
    device_detach(this);
}

int Sysfs::open(const char *path, int flags)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string sequence = sequence_of(path);
    // The new value must be in the file before the real open below. With the values A, B, C, four
    // opens give A, B, C, C. The count belongs to this object, so another process starts at A
    // again.
    if (exists(path) && exists(sequence)) {
        const std::vector<std::string> values = lines_of(read_file(platform_path(sequence.c_str()).text));
        size_t &opened = opens_[path];
        // An empty sequence leaves the content alone, and the check keeps `values.size() - 1` from
        // wrapping round.
        if (!values.empty())
            replace_content(path, values[std::min(opened, values.size() - 1)] + "\n");
        opened++;
    }
    const int fd = ::open(platform_path(path).text, flags | O_CLOEXEC);
    // Descriptor numbers are reused, so this replaces whatever path the number had before.
    if (fd >= 0)
        paths_[fd] = path;
    return fd;
}

ssize_t Sysfs::write(int fd, const void *bytes, size_t count)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string &path = paths_.at(fd);
    if (exists(refusal_of(path)))
        return refuse(EIO);
    // A plain file would keep the tail of a longer value: "10" over "255" would read "105".
    // Writing at offset 0 also makes the descriptor's own position irrelevant.
    if (ftruncate(fd, 0) < 0)
        return -1;
    const ssize_t written = pwrite(fd, bytes, count, 0);
    if (written < 0)
        return -1;
    const std::string line = path + " " + value_text({static_cast<const char *>(bytes), count}) + "\n";
    const int journal =
        ::open(platform_path(kSysfsJournal).text, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    // The attribute has its value by now, so a journal that cannot be opened does not fail the
    // write.
    if (journal >= 0) {
        // One write, so that the lines of two processes do not mix.
        (void)!::write(journal, line.data(), line.size());
        close(journal);
    }
    return written;
}

void set_sequence(const TempRoot &root, const std::string &path, const std::vector<std::string> &values)
{
    std::string lines;
    for (const std::string &value : values)
        lines += value + "\n";
    // A value must not contain a line feed, or it would count as two steps.
    root.write(sequence_of(path), lines);
    if (!root.exists(path))
        root.write(path, values.empty() ? "" : values[0] + "\n");
}

void refuse_writes(const TempRoot &root, const std::string &path)
{
    // Only the file's existence counts, so it stays empty.
    root.write(refusal_of(path), "");
}

std::vector<std::string> written_values(const TempRoot &root, const std::string &path)
{
    std::vector<std::string> values;
    // The space ends the path, so that "/sys/a" does not also match the lines of "/sys/ab".
    const std::string prefix = path + " ";
    for (const std::string &line : lines_of(root.read(kSysfsJournal)))
        if (line.compare(0, prefix.size(), prefix) == 0)
            values.push_back(line.substr(prefix.size()));
    return values;
}

} // namespace sim
