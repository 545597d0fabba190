// Test doubles for the enrolment engine: an extractor and a verifier that work on poses written into the
// images, and a guide that records what the engine tells it.
#pragma once

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "algorithm/multitemplate/enroll_guide.h"
#include "qz/multitemplate_enroll.h"
#include "tests/support/owned.h"
#include "tests/support/pose.h"

namespace enroll_doubles
{

using Image = Owned<qz_image, qz_image_delete>;
using Session = Owned<qz_session, qz_session_delete>;
using Finger = Owned<qz_finger, qz_finger_delete>;
using Template = Owned<qz_template, qz_template_delete>;
using Engine = Owned<struct qz_multitemplate_enroll, qz_multitemplate_enroll_delete>;

// Where a touch lies on the finger: the finger point (x, y) shows at (x - dx, y - dy) in the capture.
struct Touch {
    int id;
    int dx;
    int dy;
};

constexpr uint16_t kRows = 144;
constexpr uint16_t kCols = 64;
// The pixel that tells a touch from an empty sensor.
constexpr size_t kFingerMark = 6;

// The touch is written into the first pixels; the rest is background.
inline Image touch_image(const Touch &touch, uint16_t vres = 500, uint16_t hres = 500)
{
    std::vector<uint8_t> pixels(size_t(kRows) * kCols, 255);
    const int16_t values[3] = {int16_t(touch.id), int16_t(touch.dx), int16_t(touch.dy)};
    memcpy(pixels.data(), values, sizeof values);
    pixels[kFingerMark] = 0;
    return Image(qz_image_create(kRows, kCols, vres, hres, pixels.data(), 0));
}

inline Touch touch_of(const qz_template *templ)
{
    int16_t values[3];
    memcpy(values, qz_template_get_data(templ), sizeof values);
    return {values[0], values[1], values[2]};
}

// Process-wide knobs of the doubles; each test starts with reset().
struct Doubles {
    int extractions = 0;
    qz_rc extractor_rc = 0;
    int verifications = 0;
    int fail_probe = -1; // the touch id whose verification fails
    int fail_verification = 0; // the verification, counted from 1, that fails; 0 for none
    qz_rc verifier_rc = QZ_RC_INVALID_DATA;
    int reach = 48; // touches overlap when both offsets are within this
    uint32_t far_level = 0; // of the last verification
};

inline Doubles &doubles()
{
    static Doubles state;
    return state;
}

inline void reset_doubles()
{
    doubles() = Doubles{};
}

inline qz_rc extract(qz_session *, qz_image *image, const qz_finger *, uint32_t type, qz_template **out)
{
    doubles().extractions++;
    if (doubles().extractor_rc)
        return doubles().extractor_rc;
    *out = qz_template_create(type, qz_image_get_pixels(image), 6);
    return *out ? QZ_RC_OK : QZ_RC_OUT_OF_MEMORY;
}

inline const qz_extractor test_extractor = {extract, nullptr};

// Overlapping touches match with the enrolled frame carried onto the probe's; the score falls with the
// distance.
inline qz_rc verify(qz_session *, qz_template *enrolled, qz_template *probe, uint32_t far_level, uint16_t *score,
                    uint32_t *decision, qz_alignment **alignment, qz_template **)
{
    doubles().verifications++;
    doubles().far_level = far_level;
    const Touch a = touch_of(enrolled), b = touch_of(probe);
    *score = 0;
    *decision = 0;
    *alignment = nullptr;
    if (b.id == doubles().fail_probe || doubles().verifications == doubles().fail_verification)
        return doubles().verifier_rc;
    const int dx = a.dx - b.dx, dy = a.dy - b.dy;
    if (abs(dx) > doubles().reach || abs(dy) > doubles().reach)
        return QZ_RC_OK;
    *score = uint16_t(1000 - abs(dx) - abs(dy));
    *decision = 1;
    *alignment = qz_alignment_create(dx, dy, 0);
    return *alignment ? QZ_RC_OK : QZ_RC_OUT_OF_MEMORY;
}

inline const qz_verifier test_verifier = {verify, nullptr, nullptr, nullptr, nullptr, nullptr};

struct Rect {
    int id;
    uint8_t flags;
    std::vector<int16_t> corners;
};
using Outline = std::vector<std::vector<Rect>>; // islands of rects

// What the guide was told.
struct Record {
    std::vector<std::pair<uint32_t, void *>> events;
    std::vector<Outline> outlines;
    std::vector<Image> images; // copies of what slot 2 showed
    std::vector<std::pair<uint32_t, uint32_t>> progress;
    int islands_answer = 1; // 1: the engine frees the outlines
};

inline Record &record()
{
    static Record state;
    return state;
}

inline uint32_t on_event(qz_session *, uint32_t code, void *argument)
{
    record().events.emplace_back(code, argument);
    return 0;
}

inline uint32_t on_islands(qz_session *, island_outline *outlines, uint32_t count)
{
    Outline outline;
    for (uint32_t k = 0; k < count; ++k) {
        std::vector<Rect> rects;
        for (uint32_t r = 0; r < outlines[k].count; ++r) {
            const island_rect &rect = outlines[k].rects[r];
            rects.push_back({touch_of(rect.templ).id, rect.flags, {rect.corners, rect.corners + 8}});
        }
        outline.push_back(rects);
    }
    record().outlines.push_back(outline);
    if (record().islands_answer != 1)
        qz_mte_delete_islands(outlines, int32_t(count));
    return uint32_t(record().islands_answer);
}

inline uint32_t on_image(qz_session *, qz_image *image)
{
    record().images.emplace_back(qz_image_copy(image));
    return 0;
}

inline uint32_t on_progress(qz_session *, uint32_t done, uint32_t required)
{
    record().progress.emplace_back(done, required);
    return 0;
}

inline guide make_guide(bool islands)
{
    guide callbacks = {};
    callbacks.event = on_event;
    callbacks.islands = islands ? on_islands : nullptr;
    callbacks.image = on_image;
    callbacks.progress = on_progress;
    return callbacks;
}

inline const guide recording_guide = make_guide(true);
inline const guide guide_without_islands = make_guide(false);

inline void reset_record()
{
    record() = Record{};
}

// The event codes of the record, and then forgets them.
inline std::vector<uint32_t> take_events()
{
    std::vector<uint32_t> codes;
    for (const auto &event : record().events)
        codes.push_back(event.first);
    record().events.clear();
    return codes;
}

} // namespace enroll_doubles
