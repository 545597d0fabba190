// The enrolment's own capture loop, which drives a reader through the capture helpers, and the forms that
// take their settings from an algorithm object.
#include <stdlib.h>

#include "algorithm/multitemplate/enroll_engine.h"
#include "qz/multitemplate_enroll_loop.h"

namespace
{

constexpr uint64_t kCoverageScale = 38800;
constexpr uint64_t kCoverageDivisor = 87500;
constexpr uint8_t kMinTemplates = 2;

const guide *callers_guide(qz_session *session)
{
    auto *engine =
        static_cast<struct qz_multitemplate_enroll *>(qz_session_get_context(session, QZ_CONTEXT_ENROLMENT));
    return engine ? engine->callbacks : nullptr;
}

// The guide that the capture helpers get: the caller hears of delivered images and their quality, and
// every image that passes the checks is accepted.
uint32_t capture_event(qz_session *session, uint32_t code, void *argument)
{
    const guide *callbacks = callers_guide(session);
    if (code != QZ_EVENT_IMAGE || !callbacks)
        return 1;
    return callbacks->event(session, code, argument);
}

uint32_t capture_query(qz_session *, uint32_t, uint32_t *answer)
{
    if (answer)
        *answer = 1;
    return 1;
}

uint32_t capture_image(qz_session *, qz_image *)
{
    return 1;
}

uint32_t capture_quality(qz_session *session, qz_quality_value *quality, uint32_t min_quality,
                         uint32_t min_area)
{
    const guide *callbacks = callers_guide(session);
    if (!callbacks || !callbacks->quality)
        return 0;
    return callbacks->quality(session, quality, min_quality, min_area);
}

guide make_capture_guide()
{
    guide callbacks = {};
    callbacks.event = capture_event;
    callbacks.query = capture_query;
    callbacks.image = capture_image;
    callbacks.quality = capture_quality;
    callbacks.final_image = capture_image;
    return callbacks;
}

const guide mte_capture_guide = make_capture_guide();

// The one place where mte_result_sink keeps its template.
qz_template *delivered_template = nullptr;

uint32_t keep_result(qz_session *, qz_template *templ, qz_finger *)
{
    qz_template *previous = delivered_template;
    delivered_template = qz_template_retain(templ);
    qz_template_delete(previous);
    return 0;
}

enroll_result_sink make_result_sink()
{
    enroll_result_sink sink = {};
    sink.result = keep_result;
    return sink;
}

void send_event(const guide *callbacks, qz_session *session, uint32_t code, void *argument)
{
    callbacks->event(session, code, argument);
}

} // namespace

const enroll_result_sink mte_result_sink = make_result_sink();

uint8_t enroll_required_coverage(uint32_t coverage)
{
    // The product passes 32 bits for values above 110692.
    const uint64_t percent = kCoverageScale * coverage / kCoverageDivisor;
    return uint8_t(percent < 100 ? percent : 100);
}

qz_rc qz_multitemplate_enroll(qz_session *session, qz_finger *finger, qz_reader *reader,
                              const qz_quality_estimator *quality, const qz_extractor *extractor,
                              const qz_verifier *verifier, const enroll_result_sink *sink,
                              const guide *callbacks, uint8_t max_templates, uint32_t template_type,
                              const enroll_params *params)
{
    if (max_templates < kMinTemplates || !sink || !sink->result ||
        !enroll_arguments_valid(session, extractor, verifier, callbacks, params))
        return QZ_RC_INVALID_ARGUMENT;
    const uint8_t required = enroll_required_coverage(params->coverage);
    struct qz_multitemplate_enroll *engine = qz_multitemplate_enroll_create(
        session, finger, quality, extractor, verifier, callbacks, template_type, params);
    if (!engine)
        return QZ_RC_OUT_OF_MEMORY;

    const capture_params capture = {params->min_quality & 0xffu, params->min_area, params->stable_check, 1};
    qz_image *image = nullptr;
    uint8_t coverage = 0;
    send_event(callbacks, session, QZ_EVENT_CAPTURE_BEGIN, finger);
    qz_rc rc = qz_capture_image(session, reader, finger, quality, &mte_capture_guide, 1, params->timeout,
                                &capture, &image);
    if (rc == QZ_RC_OK)
        rc = qz_multitemplate_enroll_run(engine, image, &coverage);
    while (rc == QZ_RC_OK && qz_multitemplate_enroll_get_nbr_of_captures(engine) < params->captures) {
        qz_image_delete(image);
        image = nullptr;
        send_event(callbacks, session, QZ_EVENT_CAPTURE_END, finger);
        rc = qz_wait_for_finger_absent(session, reader, quality, nullptr, params->timeout);
        if (rc != QZ_RC_OK)
            break;
        send_event(callbacks, session, QZ_EVENT_CAPTURE_BEGIN, finger);
        rc = qz_capture_image(session, reader, finger, quality, &mte_capture_guide, 1, params->timeout,
                              &capture, &image);
        if (rc == QZ_RC_OK)
            rc = qz_multitemplate_enroll_run(engine, image, &coverage);
    }
    if (rc == QZ_RC_OK) {
        send_event(callbacks, session, QZ_EVENT_CAPTURE_END, finger);
        if (coverage < required) {
            rc = QZ_RC_STOPPED;
        } else {
            qz_template *result = nullptr;
            rc = qz_multitemplate_enroll_finalize_template(engine, max_templates, &result);
            if (rc == QZ_RC_OK) {
                const uint32_t answer = sink->result(session, result, finger);
                qz_template_delete(result);
                if (answer == 0)
                    send_event(callbacks, session, QZ_EVENT_ENROLL_DONE, nullptr);
            }
        }
    }
    qz_image_delete(image);
    qz_multitemplate_enroll_delete(engine);
    return rc;
}

qz_rc qz_multitemplate_cancel_enroll(qz_session *session, qz_reader *reader)
{
    return qz_cancel_capture(session, reader);
}

struct qz_multitemplate_enroll *qz_multitemplate_enroll_create_algorithm(qz_algorithm *algorithm,
                                                                         qz_finger *finger,
                                                                         const guide *callbacks,
                                                                         qz_image *background)
{
    if (!algorithm)
        return nullptr;
    const uint32_t *config = qz_algorithm_get_config(algorithm);
    enroll_params params = enroll_params_default;
    params.captures = uint16_t(config[QZ_ALGORITHM_CONFIG_CAPTURES] & 0xffu);
    params.lock = config[QZ_ALGORITHM_CONFIG_LOCK];
    params.strict = config[QZ_ALGORITHM_CONFIG_STRICT];
    params.max_template_size = config[QZ_ALGORITHM_CONFIG_MAX_SIZE];
    params.background = background;
    return qz_multitemplate_enroll_create(
        qz_algorithm_get_session(algorithm), finger, nullptr, qz_algorithm_get_extractor(algorithm),
        qz_algorithm_get_verifier(algorithm), callbacks, qz_algorithm_get_template_type(algorithm), &params);
}

qz_rc qz_multitemplate_enroll_finalize_template_algorithm(qz_algorithm *algorithm,
                                                          struct qz_multitemplate_enroll *engine,
                                                          qz_template **templ)
{
    if (!algorithm) {
        if (templ)
            *templ = nullptr;
        return QZ_RC_INVALID_ARGUMENT;
    }
    const uint32_t *config = qz_algorithm_get_config(algorithm);
    return qz_multitemplate_enroll_finalize_template(
        engine, uint8_t(config[QZ_ALGORITHM_CONFIG_MAX_TEMPLATES]), templ);
}

qz_rc qz_multitemplate_enroll_algorithm(qz_algorithm *algorithm, qz_finger *finger, qz_reader *reader,
                                        const qz_quality_estimator *quality, const guide *callbacks,
                                        qz_image *background, qz_template **templ)
{
    if (!templ)
        return QZ_RC_INVALID_ARGUMENT;
    *templ = nullptr;
    if (!algorithm)
        return QZ_RC_INVALID_ARGUMENT;
    const uint32_t *config = qz_algorithm_get_config(algorithm);
    enroll_params params = enroll_params_default;
    params.min_quality = config[QZ_ALGORITHM_CONFIG_MIN_QUALITY] & 0xffu;
    params.coverage = config[QZ_ALGORITHM_CONFIG_COVERAGE];
    params.min_area = config[QZ_ALGORITHM_CONFIG_MIN_AREA];
    params.captures = uint16_t(config[QZ_ALGORITHM_CONFIG_CAPTURES] & 0xffu);
    params.strict = config[QZ_ALGORITHM_CONFIG_STRICT];
    params.lock = 0;
    params.max_template_size = 0;
    params.background = background;
    const qz_rc rc = qz_multitemplate_enroll(
        qz_algorithm_get_session(algorithm), finger, reader, quality, qz_algorithm_get_extractor(algorithm),
        qz_algorithm_get_verifier(algorithm), &mte_result_sink, callbacks,
        uint8_t(config[QZ_ALGORITHM_CONFIG_MAX_TEMPLATES] & 0xffu), qz_algorithm_get_template_type(algorithm),
        &params);
    // The slot is cleared whatever happened, so that no later enrolment can pick up this one's result.
    qz_template *delivered = delivered_template;
    delivered_template = nullptr;
    if (rc == QZ_RC_OK)
        *templ = delivered;
    else
        qz_template_delete(delivered);
    return rc;
}

qz_rc qz_multitemplate_cancel_enroll_algorithm(qz_algorithm *algorithm, qz_reader *reader)
{
    return qz_multitemplate_cancel_enroll(algorithm ? qz_algorithm_get_session(algorithm) : nullptr, reader);
}
