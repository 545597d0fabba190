// The enrolment of one finger through the multitemplate enrolment engine, and the guide table that the
// engine reports through. The engine runs under MutexLock, so that a new enrolment, a removal or the
// module's unloading never frees it in mid-run; its feedback callbacks run inside those calls.
#include <inttypes.h>
#include <string.h>

#include "hal/tarq_env_settings.h"
#include "hal/tarq_fp_adaptor_state.h"
#include "platform/path.h"
#include "qz/capture.h"
#include "qz/extractor.h"
#include "qz/finger.h"
#include "qz/multitemplate_enroll.h"
#include "qz/png.h"

constexpr int kAcceptedCaptures = 50;

struct enroll_controller {
    enroll_params params;
    struct qz_multitemplate_enroll *engine;
    qz_session *session;
    qz_image *image;
    int16_t finger_id;
    uint16_t width, height;
    uint16_t touches;
    int32_t accepted;
};

// All need MutexLock.
static enroll_controller controller;
// Identities of the captures the enrolment accepted, in order; they only number the outlines in the log.
static uintptr_t accepted_captures[kAcceptedCaptures];
static uint16_t duplicate_flag, g_uEnrollEvent;

static uint32_t enroll_feedback_event(qz_session *, uint32_t code, void *)
{
    g_uEnrollEvent = 0;
    if (code == QZ_EVENT_MOVE_MORE) {
        QZ_LOG("        UI feedback: Move finger more!\n");
        g_uEnrollEvent = 1;
    } else if (code == QZ_EVENT_MOVE_LESS) {
        QZ_LOG("        UI feedback: Do not move finger too much\n");
        g_uEnrollEvent = 2;
    } else if (code == QZ_EVENT_ENROLL_OVERLAP) {
        g_uEnrollEvent = 3;
    }
    return 0;
}

static int find_seq(uintptr_t identity)
{
    for (int i = 0; i < controller.accepted && i < kAcceptedCaptures; i++)
        if (accepted_captures[i] == identity)
            return i;
    return -1;
}

static uint32_t enroll_feedback_islands(qz_session *, island_outline *outlines, uint32_t count)
{
    QZ_FAIL("[Debug_QZ] valid enroll cnt=%d", controller.accepted);
    bool found = false;
    for (uint32_t i = 0; i < count && !found; i++) {
        for (int r = 0; r < outlines[i].count; r++) {
            const island_rect &rect = outlines[i].rects[r];
            if (!(rect.flags & QZ_ISLAND_RECT_CURRENT))
                continue;
            // A duplicate of this run sends the search on to the next island.
            if (!(rect.flags & QZ_ISLAND_RECT_DUPLICATE)) {
                if (controller.accepted < kAcceptedCaptures)
                    accepted_captures[controller.accepted] = uintptr_t(rect.templ);
                controller.accepted++;
                found = true;
            }
            break;
        }
    }
    for (uint32_t i = 0; i < count; i++) {
        for (int r = 0; r < outlines[i].count; r++) {
            const island_rect &rect = outlines[i].rects[r];
            if (rect.flags == (QZ_ISLAND_RECT_CURRENT | QZ_ISLAND_RECT_DUPLICATE))
                duplicate_flag = 1;
            const int16_t *c = rect.corners;
            QZ_FAIL("[Debug_QZ]  seq=%d, rect (%4d,%4d)(%4d,%4d)(%4d,%4d)(%4d,%4d) , flag=%d, address=%p\n",
                    find_seq(uintptr_t(rect.templ)), c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7],
                    rect.flags, static_cast<void *>(rect.templ));
        }
    }
    // Freed here, so the engine must not free them too.
    qz_mte_delete_islands(outlines, int32_t(count));
    return 0;
}

static uint32_t enroll_feedback_image(qz_session *, qz_image *image)
{
    const uint8_t *pixels = qz_image_get_pixels(image);
    if (!pixels)
        return 0;
    char path[256];
    snprintf(path, sizeof path, "%s/ui-enr-feedback.png", get_EnrollFeedbackFolder());
    qzpng_buffer_to_pngfile(pixels, qz_image_get_cols(image), qz_image_get_rows(image), 0,
                            platform_path(path).text);
    return 0;
}

static uint32_t enroll_feedback_quality(qz_session *, qz_quality_value *, uint32_t, uint32_t)
{
    return 0;
}

static uint32_t enroll_feedback_progress(qz_session *, uint32_t, uint32_t)
{
    return 0;
}

static const guide enroll_feedback_callbacks = {enroll_feedback_event,
                                                {enroll_feedback_islands},
                                                enroll_feedback_image,
                                                enroll_feedback_quality,
                                                enroll_feedback_progress,
                                                nullptr,
                                                {}};

// Needs MutexLock.
static void FreeControllerInfo()
{
    qz_image_delete(controller.image);
    qz_multitemplate_enroll_delete(controller.engine);
    qz_session_delete(controller.session);
    controller = {};
    controller.finger_id = -1;
}

int Enroll_Init(int width, int height, int fingerId)
{
    std::lock_guard<std::mutex> lock(MutexLock);
    QZ_LOG("Verify Unlock check in Tarq_EnrollInit()\n");
    FreeControllerInfo();
    // The sensor setting was chosen once for this sensor; an image of another size would need another.
    if (fingerId < 0 || fingerId >= kAdaptorFingers ||
        &current_setting() != &sensor_setting_of(width, height))
        return 0;
    controller.params = enroll_params_default;
    controller.params.captures = uint16_t(Enroll_GetCount());
    controller.params.lock = 0;
    controller.params.strict = 0;
    controller.finger_id = int16_t(fingerId);
    controller.width = uint16_t(width);
    controller.height = uint16_t(height);
    memset(accepted_captures, 0, sizeof accepted_captures);
    duplicate_flag = g_uEnrollEvent = 0;

    controller.session = qz_session_create();
    qz_finger *finger = qz_finger_create(0, QZ_USER_ANONYMOUS);
    const sensor_setting &setting = current_setting();
    if (controller.session && finger)
        controller.engine = qz_multitemplate_enroll_create(
            controller.session, finger, nullptr, &embedded_extractor, setting.verifier,
            &enroll_feedback_callbacks, setting.template_type, &controller.params);
    qz_finger_delete(finger);
    if (!controller.engine) {
        QZ_FAIL("[Debug_QZ] Tarq_EnrollInit: the enrolment cannot be made\n");
        FreeControllerInfo();
        return 0;
    }
    return Enroll_GetCount();
}

// Needs MutexLock. Puts the finished template into the finger's entry and ends the enrolment.
static int keep_template(qz_template *templ)
{
    const int fingerId = controller.finger_id;
    store_template(fingerId, templ);
    FreeControllerInfo();
    QZ_LOG("Tarq_Enroll: Success, FingerID=%d\n", fingerId);
    return 1;
}

int Enroll_AddFinger(const uint8_t *image, uint8_t *coverage)
{
    std::lock_guard<std::mutex> lock(MutexLock);
    if (!image || !controller.engine) {
        QZ_FAIL("[Debug_QZ] Tarq_Enroll: parameter error\n");
        return 0;
    }
    qz_image *picture = qz_image_create(controller.height, controller.width, 500, 500, image, 0);
    if (!picture) {
        QZ_FAIL("[Debug_QZ] Tarq_Enroll: image create error\n");
        return 0;
    }
    uint8_t reached = 0;
    const qz_rc rc = qz_multitemplate_enroll_run(controller.engine, picture, &reached);
    qz_image_delete(picture);
    if (coverage)
        *coverage = reached;
    if (rc != QZ_RC_OK) {
        QZ_FAIL("[Debug_QZ] Tarq_Enroll: failed!\n");
        FreeControllerInfo();
        return 0;
    }
    controller.touches++;
    QZ_LOG("=== Enroll #%02d Coverage= %d ===\n", controller.touches, reached);
    if (Enroll_GetCoverageGoal() == 0 || reached < Enroll_GetCoverageGoal()) {
        QZ_LOG("Tarq_Enroll: Next\n");
        return 2;
    }
    QZ_LOG("=== Enroll Finished ===\n");
    qz_template *templ = nullptr;
    const qz_rc finished =
        qz_multitemplate_enroll_finalize_template(controller.engine, Enroll_GetMaxTemplates(), &templ);
    if (!templ) {
        QZ_FAIL("[Debug_QZ] qz_multitemplate_enroll_finalize_template failed res=%u\n", finished);
        return 0;
    }
    return keep_template(templ);
}

int Enroll_GetLastEvent()
{
    std::lock_guard<std::mutex> lock(MutexLock);
    const int event = duplicate_flag ? 3 : g_uEnrollEvent;
    QZ_FAIL("[Debug_QZ] Tarq_EnrollGetLastEvent result=%d", event);
    duplicate_flag = 0;
    return event;
}

int Enroll_Stop(int mode)
{
    std::lock_guard<std::mutex> lock(MutexLock);
    if (!controller.engine)
        return 0;
    QZ_LOG("=== Enroll Finished ===\n");
    const int fingerId = controller.finger_id;
    FreeEnrollInfo(&EnrollInfo[fingerId]);
    FreeCustomData(fingerId);
    qz_template *templ = nullptr;
    // Without a capture the result would be a finger without a template.
    const qz_rc rc =
        qz_multitemplate_enroll_get_nbr_of_captures(controller.engine) == 0
            ? QZ_RC_INVALID_INPUT
            : qz_multitemplate_enroll_finalize_template(controller.engine, Enroll_GetMaxTemplates(), &templ);
    if (!templ) {
        QZ_FAIL("qz_multitemplate_enroll_finalize_template failed %u\n", rc);
        FreeControllerInfo();
        return 0;
    }
    if (mode == 1)
        return keep_template(templ);
    QZ_LOG("Tarq_Enroll: abandon, FingerID=%d\n", fingerId);
    qz_template_delete(templ);
    FreeControllerInfo();
    return 0;
}
