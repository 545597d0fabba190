// The factory program's two result files, read at start-up, changed by a verdict and written back.
// Input: a flag byte (bit 0 a whole-phone file, bit 1 a PCBA file, bits 2-3 the configuration: a
// typical one, every case, none, no file; bit 4 the verdict is stored in PCBA mode), a case id and a
// verdict, then the whole-phone file's bytes, "--file--" and the PCBA file's bytes, of any size.
// Whatever the files hold, every entry names its own kind and case and is enabled as the configuration
// says, a whole entry keeps its result and any other starts afresh, a file that had to be mended is
// whole again, the files written hold the images with a verdict that follows from them, and reading
// them again gives the same images.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "plantcheck/cases.h"
#include "plantcheck/config.h"
#include "plantcheck/results.h"
#include "platform/log.h"
#include "sim/temp_root.h"

namespace
{

constexpr char kSeparator[] = "--file--";
constexpr size_t kHeaderSize = 3;
constexpr size_t kFileSize = sizeof(ResultFile);

void require(bool condition)
{
    if (!condition)
        abort();
}

std::string case_lines(bool (*enabled)(int id))
{
    std::string lines = "# id\tenabled\tcase\n";
    for (int id = 0; id < CASE_TABLE_SIZE; id++)
        lines += std::to_string(id) + (enabled(id) ? "\t1\t\n" : "\t0\t\n");
    return lines;
}

// Without the telephone and OTG cases, which are spot checks, nor the flash.
bool typical(int id)
{
    return id <= CASE_HEADSET || id == CASE_SD_CARD || id == CASE_SIM || id == CASE_CHARGE || id == CASE_FM ||
           id == CASE_BLUETOOTH || id == CASE_WIFI || id == CASE_GPS || id == CASE_RTC ||
           id == CASE_LIGHT_SENSOR || id == CASE_ACCELERATION || id == CASE_LED || id == CASE_EMMC;
}

struct Store {
    const char *path;
    TestMode mode;
    uint8_t kind;
};
constexpr Store kStores[] = {{PHONE_RESULT_FILE, MODE_PHONE, 0}, {PCBA_RESULT_FILE, MODE_PCBA, 1}};

struct Folder {
    sim::TempRoot root;
    Folder()
    {
        platform_set_log_hook([](void *, int, const char *, const char *) {}, nullptr);
    }

    void put(const char *path, bool present, const std::string &bytes) const
    {
        unlink(root.host_path(path).c_str());
        if (present)
            root.write(path, bytes);
    }
};

const Folder &make_folder()
{
    // The program syncs every file it writes: in memory, where there is such a folder, that costs nothing.
    if (!getenv("TMPDIR") && access("/dev/shm", W_OK) == 0)
        setenv("TMPDIR", "/dev/shm", 1);
    static const Folder folder;
    return folder;
}

// The images as get_result_entry shows them, with the verdict that write_bin would store.
std::string image_of(const Store &store)
{
    set_test_mode(store.mode);
    std::string image;
    for (int id = 0; id < VERDICT_ENTRY; id++) {
        const ResultEntry *entry = get_result_entry(id);
        require(entry != nullptr);
        image.append(reinterpret_cast<const char *>(entry), sizeof *entry);
    }
    require(!get_result_entry(-1) && !get_result_entry(VERDICT_ENTRY) && !get_result_entry(RESULT_ENTRIES));
    return image;
}

bool enabled_in(const Store &store, int id)
{
    return is_case_enabled(id) && !(store.kind == 1 && id == CASE_LCD);
}

void check_loaded(const Folder &folder, const Store &store, bool present, const std::string &file)
{
    const std::string image = image_of(store);
    bool damaged = !present;
    for (int id = 0; id < RESULT_ENTRIES; id++) {
        const size_t at = sizeof(ResultEntry) * id;
        const bool whole = present && file.size() >= at + sizeof(ResultEntry) &&
                           uint8_t(file[at]) == store.kind && uint8_t(file[at + 1]) == id;
        damaged |= !whole;
        if (id == VERDICT_ENTRY)
            break;
        require(uint8_t(image[at]) == store.kind && uint8_t(image[at + 1]) == id &&
                uint8_t(image[at + 2]) == enabled_in(store, id) &&
                uint8_t(image[at + 3]) == (whole ? uint8_t(file[at + 3]) : 0));
        require(result_word(uint8_t(image[at + 3])) != nullptr);
    }
    // A mended file is whole again; one that needed nothing is left as it was.
    const std::string now = folder.root.read(store.path);
    require(damaged ? now.size() == kFileSize : now == file);
}

void check_written(const Folder &folder, const Store &store)
{
    const std::string image = image_of(store);
    const std::string file = folder.root.read(store.path);
    require(file.size() >= kFileSize && file.compare(0, image.size(), image) == 0);
    bool failed = false, all_passed = true;
    int counted = 0;
    for (int id = 0; id < VERDICT_ENTRY; id++) {
        const ResultEntry *entry = reinterpret_cast<const ResultEntry *>(&image[sizeof(ResultEntry) * id]);
        if (entry->enabled != 1 || id == CASE_EMMC || id == CASE_RTC || id == CASE_OTG ||
            id == CASE_TELEPHONE)
            continue;
        counted++;
        failed |= entry->result == RESULT_FAIL;
        all_passed &= entry->result == RESULT_PASS;
    }
    const uint8_t verdict = uint8_t(file[kFileSize - 1]);
    require(verdict == (failed ? RESULT_FAIL : counted > 0 && all_passed ? RESULT_PASS : RESULT_NOT_TESTED));
    require(uint8_t(file[kFileSize - 4]) == store.kind && uint8_t(file[kFileSize - 3]) == VERDICT_ENTRY);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const Folder &folder = make_folder();
    if (size < kHeaderSize)
        return 0;
    const uint8_t flags = data[0], id = data[1], verdict = data[2];
    const std::string rest(reinterpret_cast<const char *>(data) + kHeaderSize, size - kHeaderSize);
    const size_t separator = rest.find(kSeparator);
    const std::string files[] = {
        rest.substr(0, separator),
        separator == std::string::npos ? std::string() : rest.substr(separator + strlen(kSeparator))};
    const bool present[] = {bool(flags & 1), bool(flags & 2)};

    static const std::string configurations[] = {case_lines(typical), case_lines([](int) { return true; }),
                                                 ""};
    const int configuration = (flags >> 2) & 3;
    folder.put("/productinfo/PCBA.conf", configuration < 3, configurations[configuration % 3]);
    for (int i = 0; i < 2; i++)
        folder.put(kStores[i].path, present[i], files[i]);

    // As at start-up.
    parse_config();
    test_result_mkdir();
    read_bin();
    for (int i = 0; i < 2; i++)
        check_loaded(folder, kStores[i], present[i], files[i]);

    // A test's verdict, then the files that the menu writes.
    set_test_mode(flags & 0x10 ? MODE_PCBA : MODE_PHONE);
    save_test_result(id, verdict);
    for (const Store &store : kStores)
        require(write_bin(store.path) == 0);
    std::string written[2];
    for (int i = 0; i < 2; i++) {
        check_written(folder, kStores[i]);
        written[i] = image_of(kStores[i]);
    }

    // The next start finds what was written.
    read_bin();
    for (int i = 0; i < 2; i++)
        require(image_of(kStores[i]) == written[i]);
    return 0;
}
