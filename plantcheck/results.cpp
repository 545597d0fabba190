#include "plantcheck/results.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "plantcheck/cases.h"
#include "plantcheck/config.h"
#include "plantcheck/files.h"
#include "plantcheck/log.h"
#include "platform/path.h"

namespace
{
struct Store {
    const char *path;
    uint8_t kind;
    // Until the file could be read, the image holds only this session's results and must not
    // replace it.
    bool loaded;
    ResultFile image;
};

std::mutex result_mutex;
TestMode test_mode;
Store phone = {PHONE_RESULT_FILE, 0, false, {}};
Store pcba = {PCBA_RESULT_FILE, 1, false, {}};

Store *current_store()
{
    return test_mode == MODE_PCBA ? &pcba : &phone;
}

bool is_case_id(int id)
{
    return id >= 0 && id < VERDICT_ENTRY;
}

ResultFile skeleton_of(const Store &store)
{
    ResultFile image;
    for (uint8_t id = 0; id < RESULT_ENTRIES; id++) {
        const bool enabled = is_case_enabled(id) && !(&store == &pcba && id == CASE_LCD);
        image.entries[id] = {store.kind, id, enabled, RESULT_NOT_TESTED};
    }
    return image;
}

bool create_file(const Store &store, const ResultFile &image)
{
    const bool board = &store == &pcba;
    const int fd = open(platform_path(store.path).text, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, FILE_MODE);
    if (fd < 0) {
        LOGE("zozaviz%screate %s failed.", board ? "," : " ", store.path);
        return false;
    }
    const int length = write_and_close(fd, &image, sizeof image);
    if (length == sizeof image)
        return true;
    if (board)
        LOGE("zozaviz %s write_len = %d.", store.path, length);
    else
        LOGE("zozaviz write %s failed! write_len = %d.", store.path, length);
    return false;
}

// Appends "first-last" or "first" to a list of ids.
void append_ids(char *list, size_t size, int first, int last)
{
    const size_t used = strlen(list);
    snprintf(list + used, size - used, first == last ? "%s%d" : "%s%d-%d", used ? "," : "", first, last);
}

// Keeps every entry that the file holds whole and that names its own kind and id; the others start
// afresh. Answers how many were reset.
int repair(const Store &store, ResultFile *image, int length)
{
    const ResultFile skeleton = skeleton_of(store);
    char reset[4 * RESULT_ENTRIES] = "";
    int count = 0, first = -1;
    for (int id = 0; id <= RESULT_ENTRIES; id++) {
        const bool damaged = id < RESULT_ENTRIES &&
                             (length < int(sizeof(ResultEntry)) * (id + 1) ||
                              image->entries[id].kind != store.kind || image->entries[id].id != id);
        if (damaged) {
            image->entries[id] = skeleton.entries[id];
            count++;
            if (first < 0)
                first = id;
        } else if (first >= 0) {
            append_ids(reset, sizeof reset, first, id - 1);
            first = -1;
        }
    }
    if (count)
        FACTORY_LOG(ANDROID_LOG_ERROR, "%s: entries %s reset", store.path, reset);
    return count;
}

// False when the file may be good but cannot be read now, or cannot be rebuilt.
bool read_or_rebuild(const Store &store, ResultFile *image)
{
    const int fd = open(platform_path(store.path).text, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        LOGE("zozaviz open %s failed", store.path);
        if (errno != ENOENT)
            return false;
        *image = skeleton_of(store);
        return create_file(store, *image);
    }
    const int length = read_and_close(fd, image, sizeof *image);
    if (length < 0) {
        LOGE("read %s failed,len = %d", store.path, length);
        return false;
    }
    // Nothing failed, so there is no error to show.
    if (length != sizeof *image)
        FACTORY_LOG(ANDROID_LOG_ERROR, "read %s failed,len = %d", store.path, length);
    return repair(store, image, length) == 0 || create_file(store, *image);
}

// Results that the image already holds are newer than the file's.
bool load(Store *store)
{
    ResultFile stored;
    if (!read_or_rebuild(*store, &stored))
        return false;
    // The configuration decides what is enabled, also in a file made before it; the results stay.
    const ResultFile skeleton = skeleton_of(*store);
    for (int id = 0; id < VERDICT_ENTRY; id++)
        stored.entries[id].enabled = skeleton.entries[id].enabled;
    for (int id = 0; id < VERDICT_ENTRY; id++)
        if (store->image.entries[id].result != RESULT_NOT_TESTED)
            stored.entries[id].result = store->image.entries[id].result;
    store->image = stored;
    store->loaded = true;
    return true;
}

// Nothing tested is never a pass, so a file that counts no case has no verdict.
TestResult verdict_of(const ResultFile &image)
{
    int counted = 0, passed = 0;
    for (int id = 0; id < VERDICT_ENTRY; id++) {
        const ResultEntry &entry = image.entries[id];
        if (entry.enabled != 1 || id == CASE_EMMC || id == CASE_RTC || id == CASE_OTG || id == CASE_TELEPHONE)
            continue;
        if (entry.result == RESULT_FAIL)
            return RESULT_FAIL;
        counted++;
        passed += entry.result == RESULT_PASS;
    }
    return counted > 0 && passed == counted ? RESULT_PASS : RESULT_NOT_TESTED;
}

// Other services keep files here too, so the group keeps what it has.
bool protect_folder()
{
    const rooted_path folder = platform_path(RESULT_FOLDER);
    struct stat status;
    return stat(folder.text, &status) == 0 &&
           chmod(folder.text, ((status.st_mode & ~S_IFMT) | S_IRWXU) & ~S_IWOTH) == 0;
}
} // namespace

void set_test_mode(TestMode mode)
{
    std::lock_guard<std::mutex> lock(result_mutex);
    test_mode = mode;
}

const ResultEntry *get_result_entry(int id)
{
    std::lock_guard<std::mutex> lock(result_mutex);
    return is_case_id(id) ? &current_store()->image.entries[id] : nullptr;
}

void save_test_result(int id, int result)
{
    if (!is_case_id(id) || (result != RESULT_PASS && result != RESULT_FAIL))
        return;
    std::lock_guard<std::mutex> lock(result_mutex);
    current_store()->image.entries[id].result = uint8_t(result);
    if (id == CASE_OTG || id == CASE_TELEPHONE)
        pcba.image.entries[id].result = uint8_t(result);
}

const char *result_word(int result)
{
    static constexpr const char *kWords[] = {"未测", "成功", "失败", "不支持"};
    return kWords[result >= 0 && result <= RESULT_NOT_SUPPORTED ? result : RESULT_NOT_TESTED];
}

void test_result_mkdir()
{
    if (!protect_folder()) {
        LOGE("zozaviz chmod /productinfo failed.");
        return;
    }
    for (const Store *store : {&pcba, &phone})
        if (access(platform_path(store->path).text, F_OK) != 0 && errno == ENOENT)
            create_file(*store, skeleton_of(*store));
}

void read_bin()
{
    std::lock_guard<std::mutex> lock(result_mutex);
    for (Store *store : {&phone, &pcba}) {
        store->loaded = false;
        store->image = skeleton_of(*store);
        load(store);
    }
}

int write_bin(const char *path)
{
    std::lock_guard<std::mutex> lock(result_mutex);
    Store *store = strcmp(path, pcba.path) == 0 ? &pcba : &phone;
    if (!store->loaded && !load(store))
        return -1;
    store->image.entries[VERDICT_ENTRY].result = verdict_of(store->image);

    const int fd = open(platform_path(path).text, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        LOGE("zozaviz open %s failed.", path);
        return -1;
    }
    const int length = write_and_close(fd, &store->image, sizeof store->image);
    if (length != sizeof store->image) {
        LOGE("write %s failed,len = %d", path, length);
        return -1;
    }
    LOGD("%s pcba_phone = %d,len = %d", path, test_mode, length);
    return 0;
}

void write_mode_results()
{
    // Only the calling main thread sets the mode.
    if (test_mode != MODE_PCBA)
        write_bin(PHONE_RESULT_FILE);
    if (test_mode != MODE_PHONE)
        write_bin(PCBA_RESULT_FILE);
}
