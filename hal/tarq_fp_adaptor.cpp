// The adaptor's settings, its table of enrolled templates with their blobs, and the image calls.
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include "hal/tarq_env_settings.h"
#include "hal/tarq_fp_adaptor_state.h"
#include "imaging/preprocessor.h"
#include "imaging/quality.h"
#include "qz/image.h"
#include "qz/image_operations.h"
#include "qz/multitemplate.h"
#include "qz/session.h"

constexpr float kLibraryVersion = 1.002f;
constexpr char kLibraryRelease[] = "1.002";
constexpr int kSettingForThisSensor = 6;

// By the image's smaller side: 191 or more, 141.., 120.., 101.., 81.., 66.., 65 or less.
static const sensor_setting g_pSensorSetting[] = {
    {QZ_TEMPLATE_TYPE_EHM, &ehm_verifier, 2},
    {QZ_TEMPLATE_TYPE_EHM, &ehm_verifier, 3},
    {QZ_TEMPLATE_TYPE_EHM_VARIANT_2, &ehmhr_verifier, 4},
    {QZ_TEMPLATE_TYPE_EHM_VARIANT_2, &ehmhr_verifier, 5},
    {QZ_TEMPLATE_TYPE_EHM_VARIANT_2, &ehmhr_verifier, 6},
    {QZ_TEMPLATE_TYPE_EHM_VARIANT_2, &ehmhr_verifier, 7},
    {QZ_TEMPLATE_TYPE_EHM_VARIANT_2, &ehmhr_verifier, 8},
};
static int g_nSensorSettingID = kSettingForThisSensor;

// Written only before the first enrolment or verification can start (see initializeParameter).
static uint8_t ENROLL_COUNT = 18, COVERAGE = 0, MAX_TEMPLATES = 30, settings_flag = 0;

std::mutex MutexLock;
enroll_info EnrollInfo[kAdaptorFingers] = {
    {-1, nullptr, 0}, {-1, nullptr, 0}, {-1, nullptr, 0}, {-1, nullptr, 0}, {-1, nullptr, 0},
    {-1, nullptr, 0}, {-1, nullptr, 0}, {-1, nullptr, 0}, {-1, nullptr, 0}, {-1, nullptr, 0}};

// Nothing fills these; they are released with their finger all the same.
struct custom_data {
    uint8_t marker;
    uint8_t reserved;
    uint32_t length;
    uint8_t *data;
};
static custom_data CustomData[kAdaptorFingers];
static uint32_t next_serial = 1;

const sensor_setting &current_setting()
{
    return g_pSensorSetting[g_nSensorSettingID];
}

const sensor_setting &sensor_setting_of(int width, int height)
{
    return g_pSensorSetting[SensorSettingIdOf(width, height)];
}

int SensorSettingIdOf(int width, int height)
{
    const int side = width < height ? width : height;
    static const int kLeastSide[] = {191, 141, 120, 101, 81, 66};
    int id = 0;
    while (id < 6 && side < kLeastSide[id])
        id++;
    return id;
}

static void SetSensorSizeID(int width, int height)
{
    g_nSensorSettingID = SensorSettingIdOf(width, height);
    QZ_LOG("Sensor Size ID = %d\n", g_nSensorSettingID);
    if (settings_flag != 1) {
        ENROLL_COUNT = 18;
        MAX_TEMPLATES = 30;
    }
    QZ_LOG("MAX_TEMPLATES=%d , ENROLL_COUNT=%d\n", MAX_TEMPLATES, ENROLL_COUNT);
}

int RotationDegrees(uint8_t rotation)
{
    // Both senses alike, so that -90 degrees does not read as 271.
    const int turn = rotation <= 128 ? rotation : rotation - 256;
    const int degrees = 360 * (turn < 0 ? -turn : turn) / 255;
    return turn < 0 ? -degrees : degrees;
}

float getVersion_tarq_fp_QZ()
{
    QZ_LOG("QZ Library: %s\n", kLibraryRelease);
    return kLibraryVersion;
}

float FingerAlg_GetVersion()
{
    return getVersion_tarq_fp_QZ();
}

int FingerAlg_SetSetting(const uint8_t *settings)
{
    if (!settings)
        return 0;
    settings_flag = 1;
    const uint8_t count = settings[0], coverage = settings[1], templates = settings[2];
    ENROLL_COUNT = count > 50 ? 50 : count;
    if (count == 0) {
        ENROLL_COUNT = 18;
        settings_flag = 0;
    }
    COVERAGE = coverage > 100 ? 100 : coverage < 20 ? 0 : coverage;
    MAX_TEMPLATES = templates > 50 ? 50 : templates < 20 ? 20 : templates;
    return 1;
}

int Enroll_GetCount()
{
    return ENROLL_COUNT;
}

uint8_t Enroll_GetCoverageGoal()
{
    return COVERAGE;
}

uint8_t Enroll_GetMaxTemplates()
{
    return MAX_TEMPLATES;
}

void initializeParameter_tarq_fp_adaptor()
{
    // The extractor and the verifiers read these process-wide properties from any thread; writing them
    // again later would race with that.
    static pthread_once_t once = PTHREAD_ONCE_INIT;
    pthread_once(&once, [] {
        const uint8_t settings[] = {uint8_t(get_EnrollmentTimes()), 0, uint8_t(get_MaxQZTemplateDepth())};
        FingerAlg_SetSetting(settings);
        SetSensorSizeID(get_ImageWidth(), get_ImageHeight());
        qz_session_set_sensor_type(nullptr, 1);
        qz_session_set_sensor_size(nullptr, current_setting().sensor_size);
    });
}

// The module may be unloaded and loaded again: nothing of it must run on or stay behind.
__attribute__((destructor)) static void release_at_unload()
{
    Tarq_WaitForUpdates();
    Enroll_Stop(0);
    VerifyDleteTemplate();
    Enroll_RemoveAll();
    qz_session_clear_properties(nullptr);
}

void FreeCustomData(int fingerId)
{
    if (fingerId < 0 || fingerId >= kAdaptorFingers)
        return;
    custom_data &custom = CustomData[fingerId];
    if (custom.length && custom.data) {
        QZ_LOG("Free Custom Data: FingerID=%d\n", fingerId);
        free(custom.data);
    }
    custom = {1, 0, 0, nullptr};
}

void FreeEnrollInfo(enroll_info *entry)
{
    if (entry->templ)
        QZ_LOG("FreeEnrollInfo: FingerID=%d\n", entry->id);
    qz_template_delete(entry->templ);
    entry->templ = nullptr;
    entry->id = -1;
    entry->serial = next_serial++;
}

void store_template(int fingerId, qz_template *templ)
{
    enroll_info &entry = EnrollInfo[fingerId];
    FreeEnrollInfo(&entry);
    FreeCustomData(fingerId);
    entry.templ = templ;
    entry.id = int16_t(fingerId);
}

static bool is_finger_id(int fingerId)
{
    return fingerId >= 0 && fingerId < kAdaptorFingers;
}

static void put_le(uint8_t *bytes, uint32_t value, int count)
{
    for (int i = 0; i < count; i++)
        bytes[i] = uint8_t(value >> (8 * i));
}

static uint32_t get_le(const uint8_t *bytes, int count)
{
    uint32_t value = 0;
    for (int i = count - 1; i >= 0; i--)
        value = value << 8 | bytes[i];
    return value;
}

static uint32_t blob_size_of(const qz_template *templ)
{
    return templ ? kTemplateHeaderSize + qz_template_get_data_size(templ) : 0;
}

uint32_t Enroll_GetTemplateSize(int fingerId)
{
    if (!is_finger_id(fingerId))
        return 0;
    std::lock_guard<std::mutex> lock(MutexLock);
    return blob_size_of(EnrollInfo[fingerId].templ);
}

int32_t Enroll_GetTemplateInfo(uint8_t *blob, uint32_t capacity, int fingerId)
{
    if (!blob || !is_finger_id(fingerId))
        return 0;
    // Size and bytes in one step: an update thread may replace the template at any moment.
    std::lock_guard<std::mutex> lock(MutexLock);
    const qz_template *templ = EnrollInfo[fingerId].templ;
    const uint32_t size = blob_size_of(templ);
    if (size == 0)
        return 0;
    if (size > capacity || size > uint32_t(INT32_MAX)) {
        QZ_FAIL("[Debug_QZ] GetTemplateInfo: %u bytes do not fit in %u\n", size, capacity);
        return -1;
    }
    blob[0] = 't';
    blob[1] = 'q';
    blob[2] = kTemplateVersion;
    blob[3] = 0;
    put_le(blob + 4, uint32_t(fingerId), 2);
    put_le(blob + 6, qz_template_get_type(templ), 4);
    put_le(blob + 10, qz_template_get_data_size(templ), 4);
    memcpy(blob + kTemplateHeaderSize, qz_template_get_data(templ), size - kTemplateHeaderSize);
    return int32_t(size);
}

// A template that the verifier can read: a multitemplate that decodes.
static bool is_readable_multitemplate(qz_template *templ)
{
    qz_multitemplate *decoded = nullptr;
    const qz_rc rc = qz_multitemplate_decode(templ, &decoded);
    qz_multitemplate_delete(decoded);
    return rc == QZ_RC_OK;
}

int Enroll_SetTemplateInfo(const uint8_t *blob, uint32_t length, int fingerId)
{
    if (!blob || length < kTemplateHeaderSize || blob[0] != 't' || blob[1] != 'q') {
        QZ_FAIL("[Debug_QZ] SetTemplateInfo is not identified Header ID!\n");
        return 0;
    }
    if (blob[2] > kTemplateVersion) {
        QZ_FAIL("[Debug_QZ] SetTemplateInfo is not correct version: version=%d\n", blob[2]);
        return 0;
    }
    const uint32_t slot = get_le(blob + 4, 2), type = get_le(blob + 6, 4), size = get_le(blob + 10, 4);
    // In 64 bits: a size near 2^32 must not wrap round to a small blob.
    if (uint64_t(kTemplateHeaderSize) + size != length) {
        QZ_FAIL("[Debug_QZ] SetTemplateInfo: %u data bytes in a blob of %u\n", size, length);
        return 0;
    }
    if (!is_finger_id(fingerId) || slot != uint32_t(fingerId) || type != QZ_TEMPLATE_TYPE_MULTITEMPLATE) {
        QZ_FAIL("[Debug_QZ] SetTemplateInfo: finger %u of type %u found for finger %d\n", slot, type,
                fingerId);
        return 0;
    }
    QZ_LOG("SetTemplateInfo FingerID=%d\n", fingerId);
    qz_template *templ = qz_template_create(type, blob + kTemplateHeaderSize, size);
    if (!templ || !is_readable_multitemplate(templ)) {
        QZ_FAIL("[Debug_QZ] SetTemplateInfo: finger %d holds no readable template\n", fingerId);
        qz_template_delete(templ);
        return 0;
    }
    std::lock_guard<std::mutex> lock(MutexLock);
    store_template(fingerId, templ);
    return 1;
}

void Enroll_RemoveFinger(int fingerId)
{
    QZ_LOG("Verify Unlock check in Tarq_EnrollRemoveFinger()\n");
    if (!is_finger_id(fingerId))
        return;
    std::lock_guard<std::mutex> lock(MutexLock);
    FreeEnrollInfo(&EnrollInfo[fingerId]);
    FreeCustomData(fingerId);
}

void Enroll_RemoveAll()
{
    std::lock_guard<std::mutex> lock(MutexLock);
    for (int id = 0; id < kAdaptorFingers; id++) {
        FreeEnrollInfo(&EnrollInfo[id]);
        FreeCustomData(id);
    }
    QZ_LOG("Verify Unlock check in Tarq_EnrollRemoveAllFinger()\n");
}

void Enroll_GetOccupy(uint8_t flags[kAdaptorFingers])
{
    std::lock_guard<std::mutex> lock(MutexLock);
    for (int id = 0; id < kAdaptorFingers; id++)
        flags[id] = EnrollInfo[id].templ != nullptr;
}

// Neither has anything to do on this phone.
void SaveEnrollTemplate(int fingerId);
void SaveEnrollTemplate(int) {}
void RemoveEnrollTemplate(int fingerId);
void RemoveEnrollTemplate(int) {}

// The sensor's image as an image object at 500 dpi: 0, or -1 without pixels and -2 without memory.
static int picture_of(const uint8_t *image, int width, int height, qz_image **picture)
{
    if (!image) {
        QZ_FAIL("[Debug_QZ] parameter error --, adress=%d\n", 0);
        return -1;
    }
    *picture = qz_image_create(uint16_t(height), uint16_t(width), 500, 500, image, 0);
    if (!*picture) {
        QZ_FAIL("[Debug_QZ] image create error\n");
        return -2;
    }
    return 0;
}

int Image_infomation(const uint8_t *image, int width, int height, uint8_t *quality, uint16_t *area,
                     uint8_t *condition)
{
    QZ_LOG("=== Fun:[%s], Image info start ===", __func__);
    qz_image *picture = nullptr;
    if (const int made = picture_of(image, width, height, &picture); made != 0)
        return made;
    qz_quality_value *value = nullptr;
    const qz_rc rc = qz_quality.compute(nullptr, picture, &value);
    const uint8_t q = qz_quality_get_image_quality(value), c = qz_quality_get_condition(value);
    const uint16_t a = qz_quality_get_area(value);
    qz_quality_delete(value);
    qz_image_delete(picture);
    if (rc != QZ_RC_OK) {
        QZ_FAIL("[Debug_QZ] image quality error %u\n", rc);
        return -3;
    }
    if (quality)
        *quality = q;
    if (area)
        *area = a;
    if (condition)
        *condition = c;
    QZ_LOG("=== image info: Quality=%d, Area=%d, Condition=%d ===\n", q, a, c);
    return 0;
}

int Image_enhance_qulity(uint8_t *image, int width, int height, int mode)
{
    qz_image *picture = nullptr;
    if (const int made = picture_of(image, width, height, &picture); made != 0)
        return made;
    qz_image *enhanced = nullptr;
    if (mode == 0 && qz_preprocessor.process(nullptr, picture, &enhanced) != QZ_RC_OK)
        enhanced = nullptr;
    else if (mode == 1)
        enhanced = qz_image_enhance_quality(picture);
    else if (mode != 0)
        enhanced = qz_image_enhance_quality_advanced(picture);
    if (!enhanced) {
        QZ_FAIL("[Debug_QZ] image enhancement error\n");
        qz_image_delete(picture);
        return -3;
    }
    const uint8_t *pixels = qz_image_get_pixels(enhanced);
    if (pixels && qz_image_get_rows(enhanced) == height && qz_image_get_cols(enhanced) == width)
        memcpy(image, pixels, size_t(width) * size_t(height));
    else
        QZ_FAIL("[Debug_QZ] image enhance none\n");
    qz_image_delete(enhanced);
    qz_image_delete(picture);
    return 0;
}
