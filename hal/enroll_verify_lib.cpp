#include "hal/enroll_verify_lib.h"

#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "hal/common.h"
#include "hal/tarq_env_settings.h"
#include "hal/tarq_fp_adaptor.h"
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
};

struct template_path {
    char text[128];
};

// Guards the records, and the changes of the words below that depend on them.
static std::mutex store_mutex;
static finger_record FpTemplateInfo[kSlots];
static std::atomic<uint32_t> activeGID;
static std::atomic<int> enrollingFpIndex{kNoSlot};
static std::atomic<int> recognizedFpIndex{kNoSlot};
static std::atomic<int> RemovedFpIndex{kNoSlot};
static std::atomic<uint32_t> RemovedGID;
static std::atomic<int> PassScoreUpdateEnable_VerifyFail{1};

uint32_t Lib_getFID(int slot)
{
    return slot >= 0 && slot < kSlots ? FID_Table[slot] : 0;
}

int Lib_getFpIndexByFID(uint32_t fid)
{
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

static rooted_path template_file(uint32_t gid, int slot)
{
    return platform_path(Lib_getTemplatePath_by_GIDFpIndex(gid, slot).text);
}

static void Lib_Reset_FingerprintTemplateInformation(int slot)
{
    FpTemplateInfo[slot] = {FID_Table[slot], uint32_t(slot), 0, 0, get_EnrollmentTimes()};
}

static void Lib_Set_FingerprintTemplateInformation(int slot, int32_t size)
{
    FpTemplateInfo[slot] = {FID_Table[slot], uint32_t(slot), 1, size, 0};
}

static void log_exist_flags(const char *occasion)
{
    const finger_record *r = FpTemplateInfo;
    HAL_LOG("[enroll_verify_lib] @ %s : FingerExistFlag [0] = %x, [1] = %x, [2] = %x, [3] = %x, [4] = %x\n",
            occasion, r[0].exist, r[1].exist, r[2].exist, r[3].exist, r[4].exist);
}

void initializeParameter_tarq_enroll_verify_handler()
{
    // Once only: if a later open emptied the records, the next enrolment would overwrite a finger.
    static pthread_once_t once = PTHREAD_ONCE_INIT;
    pthread_once(&once, [] {
        for (int slot = 0; slot < kSlots; slot++)
            Lib_Reset_FingerprintTemplateInformation(slot);
    });
}

int get_TarqQZAlg_Version()
{
    return int(FingerAlg_GetVersion());
}

static void make_group_folder(uint32_t gid)
{
    template_path folder = Lib_getTemplatePath_by_GIDFpIndex(gid, 0);
    if (char *slash = strrchr(folder.text, '/'))
        *slash = '\0';
    if (platform_make_folders(folder.text, 0700) != 0)
        HAL_LOG("[enroll_verify_lib] cannot create %s: %s\n", folder.text, strerror(errno));
}

// Needs store_mutex.
static void Lib_template_LoadFromStorage()
{
    for (int slot = 0; slot < kSlots; slot++) {
        struct stat status;
        if (stat(template_file(activeGID, slot).text, &status) == 0)
            Lib_Set_FingerprintTemplateInformation(slot, int32_t(status.st_size));
        else
            Lib_Reset_FingerprintTemplateInformation(slot);
    }
    log_exist_flags("Initial");
    const finger_record *r = FpTemplateInfo;
    HAL_LOG("[enroll_verify_lib] TemplSize [0] = %6d, [1] = %6d, [2] = %6d, [3] = %6d, [4] = %6d\n",
            r[0].size, r[1].size, r[2].size, r[3].size, r[4].size);
}

void template_Initialize(uint32_t gid)
{
    std::lock_guard<std::mutex> lock(store_mutex);
    activeGID = gid;
    make_group_folder(gid);
    Lib_template_LoadFromStorage();
}

uint32_t getActiveGID()
{
    return activeGID;
}

int getNextEmptyFingerprintIndex()
{
    std::lock_guard<std::mutex> lock(store_mutex);
    int slot = 0;
    while (slot < kSlots && FpTemplateInfo[slot].exist)
        slot++;
    return enrollingFpIndex = slot < kSlots ? slot : kNoSlot;
}

void Tarq_Enroll_Initialize(uint32_t gid)
{
    std::lock_guard<std::mutex> lock(store_mutex);
    activeGID = gid;
    if (enrollingFpIndex != kNoSlot)
        FpTemplateInfo[enrollingFpIndex].remaining = get_EnrollmentTimes();
}

int Tarq_Enrollment()
{
    HAL_LOG("[enroll_verify_lib] unable to process: this build cannot enrol\n");
    return TARQ_UNABLE_TO_PROCESS;
}

int getEnrollingFpIndex()
{
    return enrollingFpIndex;
}

uint32_t getEnrollingFID()
{
    return Lib_getFID(enrollingFpIndex);
}

int getEnrollmentRemain()
{
    std::lock_guard<std::mutex> lock(store_mutex);
    return enrollingFpIndex == kNoSlot ? 0 : FpTemplateInfo[enrollingFpIndex].remaining;
}

int Tarq_Verification(int /*mode*/)
{
    recognizedFpIndex = kNoSlot;
    HAL_LOG("[enroll_verify_lib] unable to process: this build cannot verify\n");
    return TARQ_UNABLE_TO_PROCESS;
}

int getRecognizedFpIndex()
{
    return recognizedFpIndex;
}

uint32_t getRecognizedFID()
{
    return Lib_getFID(recognizedFpIndex);
}

int updateAll()
{
    return TARQ_UNABLE_TO_PROCESS;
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
    if (gid == activeGID && FpTemplateInfo[slot].exist) {
        Lib_Reset_FingerprintTemplateInformation(slot);
        log_exist_flags("Remove");
    }
    return true;
}

int RemoveTemplateFromStorage_and_RemoveFromQZ(uint32_t gid, uint32_t fid)
{
    std::lock_guard<std::mutex> lock(store_mutex);
    const int slot = Lib_getFpIndexByFID(fid);
    RemovedGID = gid;
    RemovedFpIndex = slot;
    return slot < kSlots && remove_slot(gid, slot) ? 0 : -1;
}

int removeAll(uint32_t gid)
{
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
