// A group's template files, loaded as set_active_group loads them. Input: the files fp1.bin to fp5.bin,
// separated by "--fp--" (an empty piece leaves its file out), then a sixth piece of anything, which asks
// for a fixed probe of a made-up finger to be verified against the first finger loaded (a thousand
// times slower than the load, so only some seeds ask). Whatever the files hold, a slot is enrolled
// exactly when its file is a whole blob of its own slot that holds a multitemplate that decodes, the
// adaptor then gives back the file's bytes, the probe verifies cleanly, and a template that learnt the
// probe loads again.
//
// The seeds are the files that the module wrote after enrolling made-up fingers (sim::Print::synthetic
// of seeds 1, 2 and 3) on the simulated sensor; the probe is the middle of finger 1.
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "hal/enroll_verify_lib.h"
#include "hal/tarq_env_settings.h"
#include "hal/tarq_fp_adaptor.h"
#include "platform/log.h"
#include "platform/path.h"
#include "qz/extractor.h"
#include "qz/finger.h"
#include "qz/image.h"
#include "qz/multitemplate.h"
#include "qz/verifier.h"
#include "sim/prints/synthetic.h"
#include "sim/temp_root.h"

namespace
{

constexpr char kSeparator[] = "--fp--";
constexpr int kSlots = 5;
constexpr uint32_t kGroup = 0;

void require(bool condition)
{
    if (!condition)
        abort();
}

uint32_t le(const uint8_t *bytes, int count)
{
    uint32_t value = 0;
    for (int i = count - 1; i >= 0; i--)
        value = value << 8 | bytes[i];
    return value;
}

std::vector<std::string> split(const uint8_t *data, size_t size)
{
    std::vector<std::string> pieces;
    const std::string input(reinterpret_cast<const char *>(data), size);
    size_t start = 0;
    while (pieces.size() <= kSlots) {
        const size_t end = input.find(kSeparator, start);
        pieces.push_back(input.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos)
            break;
        start = end + strlen(kSeparator);
    }
    pieces.resize(kSlots + 1);
    return pieces;
}

// What the store must accept in a slot's file.
bool is_usable_file(const std::string &file, int slot)
{
    const auto *bytes = reinterpret_cast<const uint8_t *>(file.data());
    if (file.size() <= kTemplateHeaderSize || file.size() > kMaxTemplateBlob || bytes[0] != 't' ||
        bytes[1] != 'q' || bytes[2] > kTemplateVersion || le(bytes + 4, 2) != uint32_t(slot) ||
        le(bytes + 6, 4) != QZ_TEMPLATE_TYPE_MULTITEMPLATE ||
        le(bytes + 10, 4) != file.size() - kTemplateHeaderSize)
        return false;
    qz_template *data = qz_template_create(QZ_TEMPLATE_TYPE_MULTITEMPLATE, bytes + kTemplateHeaderSize,
                                           uint32_t(file.size() - kTemplateHeaderSize));
    qz_multitemplate *decoded = nullptr;
    const bool usable = data && qz_multitemplate_decode(data, &decoded) == QZ_RC_OK;
    qz_multitemplate_delete(decoded);
    qz_template_delete(data);
    return usable;
}

std::string blob_of(int slot)
{
    std::string blob(Enroll_GetTemplateSize(slot), '\0');
    require(Enroll_GetTemplateInfo(reinterpret_cast<uint8_t *>(blob.data()), uint32_t(blob.size()), slot) ==
            int32_t(blob.size()));
    return blob;
}

// The middle of made-up finger 1, as the module enhances and extracts a touch.
qz_template *make_probe()
{
    sim::Impression plain;
    plain.seed = 1;
    plain.noise = 6;
    const sim::SyntheticFinger finger = sim::synthetic_finger(1);
    const std::vector<uint8_t> print = sim::render_impression(finger, plain);
    const int cols = get_ImageWidth(), rows = get_ImageHeight();
    std::vector<uint8_t> touch(size_t(cols) * rows);
    for (int row = 0; row < rows; row++)
        memcpy(&touch[size_t(row) * cols],
               &print[size_t(row + (finger.rows - rows) / 2) * finger.cols + (finger.cols - cols) / 2],
               size_t(cols));
    require(Image_enhance_qulity(touch.data(), cols, rows, 0) == 0);
    qz_image *image = qz_image_create(uint16_t(rows), uint16_t(cols), 500, 500, touch.data(), 0);
    qz_finger *position = qz_finger_create(0, QZ_USER_ANONYMOUS);
    qz_template *probe = nullptr;
    require(embedded_extractor.extract_template(nullptr, image, position, QZ_TEMPLATE_TYPE_EHM_VARIANT_2,
                                                &probe) == QZ_RC_OK);
    qz_finger_delete(position);
    qz_image_delete(image);
    return probe;
}

struct Phone {
    sim::TempRoot root;
    qz_template *probe;

    Phone()
    {
        platform_set_log_hook([](void *, int, const char *, const char *) {}, nullptr);
        LoadParametersFromSettingH();
        initializeParameter_tarq_enroll_verify_handler();
        require(platform_make_folders(("/data/system/users/" + std::to_string(kGroup) + "/fpdata").c_str(),
                                      0700) == 0);
        probe = make_probe();
    }
    ~Phone() { qz_template_delete(probe); }

    std::string file(int slot) const
    {
        return root.host_path("/data/system/users/" + std::to_string(kGroup) + "/fpdata/fp" +
                              std::to_string(slot + 1) + ".bin");
    }
};

void write_file(const std::string &path, const std::string &bytes)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    require(fd >= 0 && write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size()) && close(fd) == 0);
}

// Verifies the probe as the module does, and keeps what the finger learnt as the update would.
void verify(const Phone &phone, int slot)
{
    const std::string blob = blob_of(slot);
    qz_template *enrolled = qz_template_create(
        QZ_TEMPLATE_TYPE_MULTITEMPLATE, reinterpret_cast<const uint8_t *>(blob.data()) + kTemplateHeaderSize,
        uint32_t(blob.size() - kTemplateHeaderSize));
    require(enrolled != nullptr);
    uint16_t score = 1;
    uint32_t decision = 2;
    qz_alignment *alignment = nullptr;
    qz_template *updated = nullptr;
    const qz_rc rc = ehmhr_verifier.verify_template(nullptr, enrolled, phone.probe, 9, &score, &decision,
                                                    &alignment, &updated);
    if (rc != QZ_RC_OK)
        require(score == 0 && decision == 0 && alignment == nullptr && updated == nullptr);
    else
        require(decision <= 1 && (decision == 1 || updated == nullptr));
    qz_alignment_delete(alignment);
    if (updated) {
        const uint32_t size = qz_template_get_data_size(updated);
        std::string learnt(kTemplateHeaderSize + size, '\0');
        memcpy(&learnt[0], blob.data(), kTemplateHeaderSize);
        for (int i = 0; i < 4; i++)
            learnt[10 + i] = char(size >> (8 * i));
        memcpy(&learnt[kTemplateHeaderSize], qz_template_get_data(updated), size);
        require(qz_template_get_type(updated) == QZ_TEMPLATE_TYPE_MULTITEMPLATE &&
                Enroll_SetTemplateInfo(reinterpret_cast<const uint8_t *>(learnt.data()),
                                       uint32_t(learnt.size()), slot) == 1 &&
                blob_of(slot) == learnt);
        qz_template_delete(updated);
    }
    qz_template_delete(enrolled);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Phone phone;
    const std::vector<std::string> pieces = split(data, size);
    for (int slot = 0; slot < kSlots; slot++) {
        unlink(phone.file(slot).c_str());
        if (!pieces[slot].empty())
            write_file(phone.file(slot), pieces[slot]);
    }
    template_Initialize(kGroup);

    uint8_t occupied[kAdaptorFingers];
    Enroll_GetOccupy(occupied);
    bool verifying = pieces[kSlots].size() > 0;
    int enrolled = 0;
    for (int slot = 0; slot < kAdaptorFingers; slot++) {
        const bool expected = slot < kSlots && is_usable_file(pieces[slot], slot);
        require(bool(occupied[slot]) == expected);
        if (!expected)
            continue;
        enrolled++;
        // The adaptor writes the header afresh: the current version and a zero byte.
        std::string file = pieces[slot];
        file[2] = char(kTemplateVersion);
        file[3] = '\0';
        require(blob_of(slot) == file);
        if (verifying)
            verify(phone, slot);
        verifying = false;
    }
    require(Lib_getEnrolledFingerprintNum() == enrolled);
    return 0;
}
