#include "hal/enroll_verify_lib.h"

#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "hal/common.h"
#include "hal/tarq_env_settings.h"
#include "hal/tarq_fp_adaptor.h"
#include "hal/tarq_fp_control_flow.h"
#include "platform/path.h"

constexpr int kSlots = get_MaxSupprotedFingerprint();
constexpr int kNoSlot = -1;
constexpr uint32_t FID_Table[] = {0xFF000000, 0xFF001111, 0xFF002222, 0xFF003333, 0xFF004444,
                                  0xFF005555, 0xFF006666, 0xFF007777, 0xFF008888, 0xFF009999};

struct finger_record {
    uint32_t FID;
    uint32_t index;
    uint32_t exist;
    int32_t size;
    int32_t remaining;
    int32_t pass_score;
    int32_t floor;
    uint16_t last_score;
    uint8_t blob[kMaxTemplateBlob];
};

struct template_path {
    char text[128];
};

// Guards the records and the store's words. Taken before the adaptor's lock, never while it is held.
static std::mutex store_mutex;
static finger_record FpTemplateInfo[kSlots];
// Changes whenever a record starts to stand for another finger (or none), so that a late template
// update of the finger it held before is not applied.
static uint64_t record_epoch[kSlots];
static std::atomic<uint32_t> activeGID;
static std::atomic<int> enrollingFpIndex{kNoSlot};
static std::atomic<uint32_t> enrollingGID;
static std::atomic<int> recognizedFpIndex{kNoSlot};
static std::atomic<uint32_t> recognizedGID;
static std::atomic<int> RemovedFpIndex{kNoSlot};
static std::atomic<uint32_t> RemovedGID;
static std::atomic<int> PassScoreUpdateEnable_VerifyFail{1};

uint32_t Lib_getFID(int slot)
{
    return slot >= 0 && slot < kSlots ? FID_Table[slot] : 0;
}

int Lib_getFpIndexByFID(uint32_t fid)
{
    // Only the five slots: the other ids of the table have no record.
    int slot = 0;
    while (slot < kSlots && FID_Table[slot] != fid)
        slot++;
    return slot;
}

static template_path Lib_getTemplatePath_by_GIDFpIndex(uint32_t gid, int slot)
{
    template_path path = {};
    size_t length = 0;
    for (const char *c = get_TemplateFilePath(); *c && length < sizeof path.text; c++) {
        char *end = path.text + length;
        const size_t room = sizeof path.text - length;
        if (*c == '@' || *c == '#')
            length += snprintf(end, room, "%u", *c == '@' ? gid : uint32_t(slot + 1));
        else
            length += snprintf(end, room, "%c", *c);
    }
    return path;
}

// Each call builds its own path: the service's thread and the work thread may both be at work on files.
static rooted_path template_file(uint32_t gid, int slot)
{
    return platform_path(Lib_getTemplatePath_by_GIDFpIndex(gid, slot).text);
}

int32_t Lib_PassScoreFloor(int32_t size)
{
    const int64_t square = int64_t(size) * size / 1000000;
    const float floor = float(get_PassScore_initial()) + float(square) * get_TemplateSizeFactor();
    // A blob of some 44800 bytes would put it above the highest pass score.
    return floor >= float(get_PassScore_Max()) ? get_PassScore_Max() : int32_t(floor);
}

int32_t Lib_LearnPassScore(int32_t pass_score, int32_t floor, uint16_t last_score, int mode)
{
    const int s = last_score;
    double step;
    if (pass_score == get_PassScore_Max() && floor < s && s <= get_PassScore_Max()) {
        step = trunc((s - get_PassScore_UpdateWhenFR()) * 0.3);
    } else {
        const int a = (s - get_PassScore_UpdateWhenFA()) / 1000,
                  b = (get_PassScore_UpdateWhenFR() - s) / 1000;
        step = trunc(50 * exp(a) + 50 * exp(b));
    }
    // In double up to the clamp: for high scores the step is far beyond any integer.
    double learned = mode == 1 ? pass_score - step : pass_score + step;
    if (learned < floor)
        learned = floor;
    if (learned > get_PassScore_Max())
        learned = get_PassScore_Max();
    return int32_t(learned);
}

bool Lib_IsRecognised(uint16_t score, int32_t pass_score, int rotation_degrees)
{
    const int turn = rotation_degrees < 0 ? -rotation_degrees : rotation_degrees;
    const bool quarter_turn = rotation_degrees != kNoRotation && 90 - get_AngleTolerence_90degree() < turn &&
                              turn <= 89 + get_AngleTolerence_90degree();
    if (quarter_turn && score >= pass_score - get_ScoreTolerence_90degree())
        return true;
    return score >= pass_score;
}

// The record functions need store_mutex.
static void Lib_Reset_FingerprintTemplateInformation(int slot)
{
    finger_record &r = FpTemplateInfo[slot];
    r.FID = FID_Table[slot];
    r.index = uint32_t(slot);
    r.exist = 0;
    r.size = 0;
    r.remaining = get_EnrollmentTimes();
    r.pass_score = r.floor = get_PassScore_initial();
    r.last_score = 0;
    record_epoch[slot]++;
}

static void Lib_Set_FingerprintTemplateInformation(int slot, int32_t size)
{
    finger_record &r = FpTemplateInfo[slot];
    r.remaining = 0;
    r.size = size;
    r.exist = 1;
    r.pass_score = r.floor = Lib_PassScoreFloor(size);
}

static void log_exist_flags(const char *occasion)
{
    const finger_record *r = FpTemplateInfo;
    HAL_LOG("[enroll_verify_lib] @ %s : FingerExistFlag [0] = %x, [1] = %x, [2] = %x, [3] = %x, [4] = %x\n",
            occasion, r[0].exist, r[1].exist, r[2].exist, r[3].exist, r[4].exist);
}

void initializeParameter_tarq_enroll_verify_handler()
{
    initializeParameter_tarq_fp_adaptor();
    // Once only: if a later open emptied the records, the next enrolment would overwrite a finger.
    static pthread_once_t once = PTHREAD_ONCE_INIT;
    pthread_once(&once, [] {
        std::lock_guard<std::mutex> lock(store_mutex);
        for (int slot = 0; slot < kSlots; slot++)
            Lib_Reset_FingerprintTemplateInformation(slot);
    });
}

int get_TarqQZAlg_Version()
{
    return int(FingerAlg_GetVersion());
}

static bool write_all(int fd, const uint8_t *bytes, size_t length)
{
    while (length > 0) {
        const ssize_t written = write(fd, bytes, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        length -= size_t(written);
    }
    return true;
}

int WriteFileToStorage(const char *path, const uint8_t *bytes, size_t length)
{
    char temporary[PATH_MAX];
    if (snprintf(temporary, sizeof temporary, "%s.tmp", path) >= int(sizeof temporary))
        return -1;
    // Whatever was left there, a planted link above all, is removed and not followed; whatever takes its
    // place in between makes the creation fail, and the stored file stays as it was.
    remove(temporary);
    const int fd = open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        HAL_LOG("[enroll_verify_lib] cannot create %s: %s\n", temporary, strerror(errno));
        return -1;
    }
    // Owner read and write whatever the umask.
    bool written = fchmod(fd, 0600) == 0 && write_all(fd, bytes, length) && fsync(fd) == 0;
    written = close(fd) == 0 && written;
    if (written && rename(temporary, path) == 0) {
        // The rename itself must reach the disk before the finger counts as stored.
        char folder[PATH_MAX];
        snprintf(folder, sizeof folder, "%s", path);
        if (char *slash = strrchr(folder, '/'))
            *slash = '\0';
        const int folder_fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder_fd >= 0) {
            fsync(folder_fd);
            close(folder_fd);
        }
        return 0;
    }
    HAL_LOG("[enroll_verify_lib] cannot write %s: %s\n", path, strerror(errno));
    unlink(temporary);
    return -1;
}

static void make_group_folder(uint32_t gid)
{
    template_path folder = Lib_getTemplatePath_by_GIDFpIndex(gid, 0);
    if (char *slash = strrchr(folder.text, '/'))
        *slash = '\0';
    if (platform_make_folders(folder.text, 0700) != 0) {
        HAL_LOG("[enroll_verify_lib] cannot create %s: %s\n", folder.text, strerror(errno));
        return;
    }
    // Whoever else may write here could put anything in a finger's place. Through a link, the folder
    // is someone else's to change.
    const rooted_path rooted = platform_path(folder.text);
    const int fd = open(rooted.text, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP)
            HAL_LOG("[enroll_verify_lib] %s is a link, its mode is left alone\n", rooted.text);
        else
            HAL_LOG("[enroll_verify_lib] cannot check the mode of %s: %s\n", rooted.text, strerror(errno));
        return;
    }
    struct stat status;
    if (fstat(fd, &status) == 0 && (status.st_mode & (S_IWGRP | S_IWOTH))) {
        if (fchmod(fd, 0700) == 0)
            HAL_LOG("[enroll_verify_lib] %s was open to others (%03o), set to 700\n", rooted.text,
                    unsigned(status.st_mode & 0777));
        else
            HAL_LOG("[enroll_verify_lib] %s is open to others and stays so: %s\n", rooted.text,
                    strerror(errno));
    }
    close(fd);
}

// Reads a whole template file into the record's blob; the size, or 0 when there is no usable file.
static int32_t read_template_file(const char *path, uint8_t *blob)
{
    // Only a regular file of this very name: a pipe must not hold the load up, nor a link lead it elsewhere.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP)
            HAL_LOG("[enroll_verify_lib] %s is a link, its slot stays empty\n", path);
        else if (errno != ENOENT)
            HAL_LOG("[enroll_verify_lib] cannot open %s, its slot stays empty: %s\n", path, strerror(errno));
        return 0;
    }
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        HAL_LOG("[enroll_verify_lib] %s is not a regular file, its slot stays empty\n", path);
        close(fd);
        return 0;
    }
    int32_t size = 0;
    // A header alone holds no template; a file beyond the blob cannot be one of ours.
    if (status.st_size > off_t(kTemplateHeaderSize) && status.st_size <= off_t(kMaxTemplateBlob)) {
        const auto wanted = size_t(status.st_size);
        size_t got = 0;
        while (got < wanted) {
            const ssize_t n = read(fd, blob + got, wanted - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += size_t(n);
        }
        size = got == wanted ? int32_t(wanted) : 0;
    }
    close(fd);
    return size;
}

// Needs store_mutex.
static void Lib_template_LoadFromStorage()
{
    for (int slot = 0; slot < kSlots; slot++) {
        Lib_Reset_FingerprintTemplateInformation(slot);
        finger_record &r = FpTemplateInfo[slot];
        const int32_t size = read_template_file(template_file(activeGID, slot).text, r.blob);
        if (size > 0)
            Lib_Set_FingerprintTemplateInformation(slot, size);
    }
    log_exist_flags("Initial");
    const finger_record *r = FpTemplateInfo;
    HAL_LOG("[enroll_verify_lib] TemplSize [0] = %6d, [1] = %6d, [2] = %6d, [3] = %6d, [4] = %6d\n",
            r[0].size, r[1].size, r[2].size, r[3].size, r[4].size);
}

// Needs store_mutex.
static void Lib_template_SetTemplateToQZ()
{
    for (int slot = 0; slot < kSlots; slot++) {
        finger_record &r = FpTemplateInfo[slot];
        if (r.exist && Enroll_SetTemplateInfo(r.blob, uint32_t(r.size), slot) != 1) {
            HAL_LOG("[enroll_verify_lib] the template of #F%d cannot be read\n", slot);
            Lib_Reset_FingerprintTemplateInformation(slot);
        }
    }
}

// Needs store_mutex.
static void load_group(uint32_t gid)
{
    activeGID = gid;
    make_group_folder(gid);
    Enroll_RemoveAll();
    Lib_template_LoadFromStorage();
    Lib_template_SetTemplateToQZ();
}

void template_Initialize(uint32_t gid)
{
    Tarq_WaitForUpdates();
    std::lock_guard<std::mutex> lock(store_mutex);
    load_group(gid);
}

uint32_t getActiveGID()
{
    return activeGID;
}

int Lib_getEnrolledFingerprintNum()
{
    std::lock_guard<std::mutex> lock(store_mutex);
    int count = 0;
    for (const finger_record &r : FpTemplateInfo)
        count += r.exist != 0;
    return count;
}

int getNextEmptyFingerprintIndex()
{
    std::lock_guard<std::mutex> lock(store_mutex);
    int slot = 0;
    while (slot < kSlots && FpTemplateInfo[slot].exist)
        slot++;
    return enrollingFpIndex = slot < kSlots ? slot : kNoSlot;
}

int Tarq_Enroll_Initialize(uint32_t gid)
{
    std::lock_guard<std::mutex> lock(store_mutex);
    const int slot = enrollingFpIndex;
    // The slot was chosen in the active group; any other group must have been loaded first.
    if (gid != activeGID || slot == kNoSlot || FpTemplateInfo[slot].exist)
        return -1;
    // A folder in the place of the slot's file would refuse the finger only after its last touch.
    const rooted_path file = template_file(gid, slot);
    struct stat status;
    if (lstat(file.text, &status) == 0 && S_ISDIR(status.st_mode)) {
        HAL_LOG("[enroll_verify_lib] unable to process: %s is a folder, the finger could not be stored\n",
                file.text);
        return -1;
    }
    enrollingGID = gid;
    FpTemplateInfo[slot].remaining = get_EnrollmentTimes();
    // An enrolment that the adaptor could not start refuses its first touch, which ends it.
    if (Enroll_Init(get_ImageWidth(), get_ImageHeight(), slot) <= 0)
        HAL_LOG("[enroll_verify_lib] the enrolment cannot start\n");
    return 0;
}

// Needs store_mutex: the enrolment has failed, so its record must not become a finger.
static int enrolment_failed(int slot, const char *why)
{
    HAL_LOG("[enroll_verify_lib] unable to process: %s\n", why);
    Enroll_Stop(0);
    Enroll_RemoveFinger(slot);
    Lib_Reset_FingerprintTemplateInformation(slot);
    return TARQ_UNABLE_TO_PROCESS;
}

static int Lib_Tarq_Verification(int mode);

// Needs store_mutex.
static int finish_enrolment(int slot)
{
    finger_record &r = FpTemplateInfo[slot];
    if (Enroll_Stop(1) != 1)
        return enrolment_failed(slot, "the enrolment made no template");
    Lib_Reset_FingerprintTemplateInformation(slot);
    const int32_t size = Enroll_GetTemplateInfo(r.blob, sizeof r.blob, slot);
    if (size <= int32_t(kTemplateHeaderSize))
        return enrolment_failed(slot, "the enrolled template does not fit its record");
    if (WriteFileToStorage(template_file(activeGID, slot).text, r.blob, size_t(size)) != 0)
        return enrolment_failed(slot, "the template file cannot be written");
    Lib_Set_FingerprintTemplateInformation(slot, size);
    log_exist_flags("Enroll");
    return 0;
}

int Tarq_Enrollment()
{
    std::lock_guard<std::mutex> lock(store_mutex);
    const int slot = enrollingFpIndex;
    if (slot == kNoSlot || enrollingGID != activeGID || FpTemplateInfo[slot].exist) {
        HAL_LOG("[enroll_verify_lib] unable to process: no enrolment in this group\n");
        return TARQ_UNABLE_TO_PROCESS;
    }
    if (Lib_Tarq_Verification(VERIFY_FOR_DUPLICATE_CHECK) >= 0) {
        HAL_LOG("[enroll_verify_lib] fingerprint has been enrolled\n");
        VerifyDleteTemplate();
        recognizedFpIndex = kNoSlot;
        return -1;
    }
    uint8_t coverage = 0;
    if (Enroll_AddFinger(getCurrentImage(), &coverage) == 0)
        return enrolment_failed(slot, "the enrolment refused the touch");
    if (Enroll_GetLastEvent() == 3) {
        HAL_LOG("[enroll_verify_lib] sample place\n");
        return -2;
    }
    finger_record &r = FpTemplateInfo[slot];
    if (--r.remaining > 0)
        return 0;
    return finish_enrolment(slot);
}

int getEnrollingFpIndex()
{
    return enrollingFpIndex;
}

uint32_t getEnrollingFID()
{
    return Lib_getFID(enrollingFpIndex);
}

uint32_t getEnrollingGID()
{
    return enrollingGID;
}

int getEnrollmentRemain()
{
    std::lock_guard<std::mutex> lock(store_mutex);
    return enrollingFpIndex == kNoSlot ? 0 : FpTemplateInfo[enrollingFpIndex].remaining;
}

// Needs store_mutex.
static void Lib_updatePassScore(int mode)
{
    if (mode == 0 && !PassScoreUpdateEnable_VerifyFail.exchange(0))
        return;
    for (int slot = 0; slot < kSlots; slot++) {
        finger_record &r = FpTemplateInfo[slot];
        const bool concerned = mode == 1 ? slot == recognizedFpIndex : r.exist != 0;
        if (concerned && r.size > 0)
            r.pass_score = Lib_LearnPassScore(r.pass_score, r.floor, r.last_score, mode);
    }
    for (int slot = 0; slot < kSlots; slot++)
        HAL_LOG("[enroll_verify_lib] #F%d, VerifiedScore = %6d\n", slot, FpTemplateInfo[slot].last_score);
}

// Needs store_mutex.
static int Lib_Tarq_Verification(int mode)
{
    recognizedFpIndex = kNoSlot;
    recognizedGID = activeGID.load();
    VerifyScores scores = {};
    VerifyResult result;
    const bool probed = VerifyCreatTemplate(getCurrentImage(), get_ImageWidth(), get_ImageHeight()) == 0;
    if (probed)
        Verify_All(&result, &scores);

    int best = kNoSlot;
    for (int slot = 0; slot < kSlots; slot++) {
        finger_record &r = FpTemplateInfo[slot];
        if (!r.exist)
            continue;
        r.last_score = scores.score[slot];
        if (best == kNoSlot || r.last_score > FpTemplateInfo[best].last_score)
            best = slot;
    }
    // The tolerance for a quarter turn goes by the rotation of the very match whose score it judges.
    const bool recognised = probed && best != kNoSlot &&
                            Lib_IsRecognised(FpTemplateInfo[best].last_score, FpTemplateInfo[best].pass_score,
                                             scores.rotation[best]);
    HAL_LOG("[enroll_verify_lib] Recognized FpIndex = %d", recognised ? best : kNoSlot);
    if (recognised) {
        recognizedFpIndex = best;
        return best;
    }
    VerifyDleteTemplate();
    // A touch that gave no probe was not measured against anyone.
    if (mode == VERIFY_FOR_AUTHENTICATION && probed)
        Lib_updatePassScore(0);
    return kNoSlot;
}

int Tarq_Verification(int mode)
{
    std::lock_guard<std::mutex> lock(store_mutex);
    return Lib_Tarq_Verification(mode);
}

int getRecognizedFpIndex()
{
    return recognizedFpIndex;
}

uint32_t getRecognizedFID()
{
    return Lib_getFID(recognizedFpIndex);
}

uint32_t getRecognizedGID()
{
    return recognizedGID;
}

// Runs on an update thread once the finger's template was updated: the file gets the bytes of this
// update (or of a later one), provided that the record still stands for the finger.
static void Lib_template_UpdateStorage(int slot, uint64_t epoch)
{
    std::lock_guard<std::mutex> lock(store_mutex);
    finger_record &r = FpTemplateInfo[slot];
    if (record_epoch[slot] != epoch || !r.exist)
        return;
    const int32_t size = Enroll_GetTemplateInfo(r.blob, sizeof r.blob, slot);
    if (size <= int32_t(kTemplateHeaderSize)) {
        HAL_LOG("[enroll_verify_lib] the updated template of #F%d does not fit its record\n", slot);
        return;
    }
    r.size = size;
    r.floor = Lib_PassScoreFloor(size);
    if (r.pass_score < r.floor)
        r.pass_score = r.floor;
    HAL_LOG("[enroll_verify_lib] Updated TemplateSize of #F%d = %d\n", slot, size);
    if (size >= get_MaxTemplateSize()) {
        HAL_LOG("[enroll_verify_lib] UpdateStorage Failed, TemplateSize is Max\n");
        return;
    }
    WriteFileToStorage(template_file(activeGID, slot).text, r.blob, size_t(size));
}

static void template_updated(int fingerId, uint64_t token)
{
    Lib_template_UpdateStorage(fingerId, token);
}

int updateAll()
{
    std::lock_guard<std::mutex> lock(store_mutex);
    const int slot = recognizedFpIndex;
    // A removal or another group may have come between the verification and now.
    if (slot == kNoSlot || recognizedGID != activeGID || !FpTemplateInfo[slot].exist) {
        VerifyDleteTemplate();
        return -1;
    }
    finger_record &r = FpTemplateInfo[slot];
    r.pass_score = r.floor;
    const int started = UpdateTemplate(slot, get_PassScore_Max(), get_PassScore_initial(), template_updated,
                                       record_epoch[slot]);
    VerifyDleteTemplate();
    Lib_updatePassScore(1);
    return started;
}

bool Lib_getFingerScores(int slot, finger_scores *scores)
{
    if (slot < 0 || slot >= kSlots)
        return false;
    std::lock_guard<std::mutex> lock(store_mutex);
    const finger_record &r = FpTemplateInfo[slot];
    *scores = {r.size, r.pass_score, r.floor, r.last_score};
    return r.exist != 0;
}

void resetParameter_enroll_verify()
{
    PassScoreUpdateEnable_VerifyFail = 1;
}

// Needs store_mutex. Finger ids repeat in every group, so only the group named may lose one.
static bool remove_slot(uint32_t gid, int slot)
{
    const rooted_path file = template_file(gid, slot);
    if (unlink(file.text) != 0 && errno != ENOENT) {
        HAL_LOG("[enroll_verify_lib] cannot remove %s: %s\n", file.text, strerror(errno));
        return false;
    }
    if (gid == activeGID) {
        Enroll_RemoveFinger(slot);
        if (FpTemplateInfo[slot].exist) {
            Lib_Reset_FingerprintTemplateInformation(slot);
            log_exist_flags("Remove");
        }
    }
    return true;
}

int RemoveTemplateFromStorage_and_RemoveFromQZ(uint32_t gid, uint32_t fid)
{
    Tarq_WaitForUpdates();
    std::lock_guard<std::mutex> lock(store_mutex);
    const int slot = Lib_getFpIndexByFID(fid);
    RemovedGID = gid;
    RemovedFpIndex = slot;
    return slot < kSlots && remove_slot(gid, slot) ? 0 : -1;
}

int removeAll(uint32_t gid)
{
    Tarq_WaitForUpdates();
    std::lock_guard<std::mutex> lock(store_mutex);
    RemovedGID = gid;
    RemovedFpIndex = kNoSlot;
    bool removed = true;
    for (int slot = 0; slot < kSlots; slot++)
        removed &= remove_slot(gid, slot);
    return removed ? 0 : -1;
}

uint32_t getRemovedGID()
{
    return RemovedGID;
}

uint32_t getRemovedFID()
{
    return Lib_getFID(RemovedFpIndex);
}
