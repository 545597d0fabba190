#include "qz/algorithm.h"

#include <string.h>

#include "algorithm/core/object.h"
#include "algorithm/multitemplate/coherence_limit.h"
#include "qz/multitemplate_manager.h"

struct qz_algorithm {
    uint32_t refs;
    qz_session *session; // retained
    const qz_extractor *extractor;
    const qz_verifier *verifier;
    uint32_t template_type;
    uint32_t sensor_type;
    uint32_t sensor_size;
    uint32_t feature_state[QZ_ALGORITHM_FEATURE_COUNT];
    uint32_t feature_mutable[QZ_ALGORITHM_FEATURE_COUNT];
    uint32_t config[QZ_ALGORITHM_CONFIG_WORDS];
    void (*destroy)(qz_algorithm *);
};

namespace
{

// Multitemplates count their templates in 8 bits.
constexpr uint32_t kMaxTemplates = 255;
// Byte 1 of the captures word.
constexpr uint32_t kCoherenceLimitShift = 8;

bool coherence_limit(const qz_session *session, uint32_t *limit)
{
    const auto *algorithm = static_cast<const qz_algorithm *>(qz_session_get_context(session, QZ_CONTEXT_ALGORITHM));
    if (!algorithm)
        return false;
    *limit = algorithm->config[QZ_ALGORITHM_CONFIG_CAPTURES] >> kCoherenceLimitShift & 0xFF;
    return true;
}

void algorithm_destroy(qz_algorithm *algorithm)
{
    qz_session *session = algorithm->session;
    if (session) {
        // The high-resolution search range stays: it was the session's before the object came.
        qz_session_clear_property(session, QZ_PROPERTY_SENSOR_SIZE);
        qz_session_clear_property(session, QZ_PROPERTY_SENSOR_TYPE);
        qz_session_clear_property(session, QZ_PROPERTY_SPECTRAL_FULLSEARCH);
        qz_session_clear_property(session, QZ_PROPERTY_360_STATE);
        if (qz_session_get_context(session, QZ_CONTEXT_ALGORITHM) == algorithm)
            qz_session_remove_context(session, QZ_CONTEXT_ALGORITHM);
        qz_session_delete(session);
    }
    free(algorithm);
}

qz_rc write_feature(qz_session *session, uint32_t feature, uint32_t state)
{
    const auto value = static_cast<int32_t>(state);
    switch (feature) {
    case QZ_ALGORITHM_FEATURE_360:
        return qz_session_set_360_state(session, value);
    case QZ_ALGORITHM_FEATURE_SPECTRAL_FULLSEARCH:
        return qz_session_set_int(session, QZ_PROPERTY_SPECTRAL_FULLSEARCH, value);
    default:
        return qz_session_set_int(session, QZ_PROPERTY_SPECTRAL_INCREASE_HR_SEARCH_RANGE, value);
    }
}

void mark_features(uint32_t (&flags)[QZ_ALGORITHM_FEATURE_COUNT], const uint32_t *indices, uint32_t count)
{
    for (uint32_t i = 0; indices && i < count; i++)
        if (indices[i] < QZ_ALGORITHM_FEATURE_COUNT)
            flags[indices[i]] = 1;
}

qz_rc create_multitemplate(qz_algorithm *algorithm, qz_template **templates, uint32_t count, qz_template **out,
                           bool incremental)
{
    if (out)
        *out = nullptr;
    if (!algorithm || !out)
        return QZ_RC_INVALID_ARGUMENT;
    const uint32_t *config = algorithm->config;
    qz_multitemplate_manager *manager =
        qz_multitemplate_manager_create(static_cast<uint8_t>(config[QZ_ALGORITHM_CONFIG_MAX_TEMPLATES]));
    if (!manager)
        return QZ_RC_OUT_OF_MEMORY;
    qz_multitemplate_manager_set_max_template_size(manager, config[QZ_ALGORITHM_CONFIG_MAX_SIZE]);
    if (incremental)
        qz_multitemplate_manager_set_incremental_mode(manager);
    qz_rc rc = qz_multitemplate_manager_enroll_templates(manager, templates, count, algorithm->session,
                                                         algorithm->verifier, config[QZ_ALGORITHM_CONFIG_STRICT] != 0,
                                                         nullptr);
    if (rc == QZ_RC_OK) {
        *out = qz_multitemplate_manager_encode(manager, config[QZ_ALGORITHM_CONFIG_LOCK] != 0);
        if (!*out)
            rc = QZ_RC_OUT_OF_MEMORY;
    }
    qz_multitemplate_manager_delete(manager);
    return rc;
}

} // namespace

qz_algorithm *qz_algorithm_create(qz_session *session, const qz_extractor *extractor, const qz_verifier *verifier,
                                  uint32_t template_type, uint32_t sensor_type, uint32_t sensor_size,
                                  const uint32_t *features, uint32_t feature_count, const uint32_t *mutable_features,
                                  uint32_t mutable_count, const uint32_t *config)
{
    if (config && config[QZ_ALGORITHM_CONFIG_MAX_TEMPLATES] > kMaxTemplates)
        return nullptr;
    if (session && qz_session_get_context(session, QZ_CONTEXT_ALGORITHM))
        return nullptr;
    multitemplate_set_coherence_limit_reader(coherence_limit);
    qz_session *own = session ? qz_session_retain(session) : qz_session_create();
    if (!own)
        return nullptr;
    qz_algorithm *algorithm = object_create(algorithm_destroy);
    if (!algorithm) {
        qz_session_delete(own);
        return nullptr;
    }
    algorithm->session = own;
    algorithm->extractor = extractor;
    algorithm->verifier = verifier;
    algorithm->template_type = template_type;
    algorithm->sensor_type = sensor_type;
    algorithm->sensor_size = sensor_size;
    mark_features(algorithm->feature_state, features, feature_count);
    mark_features(algorithm->feature_mutable, mutable_features, mutable_count);
    if (config)
        memcpy(algorithm->config, config, sizeof(algorithm->config));

    bool written = qz_session_set_context(own, algorithm, QZ_CONTEXT_ALGORITHM, nullptr) != nullptr;
    written = written && qz_session_set_sensor_type(own, static_cast<int32_t>(sensor_type)) == QZ_RC_OK;
    written = written && qz_session_set_sensor_size(own, static_cast<int32_t>(sensor_size)) == QZ_RC_OK;
    for (uint32_t feature = 0; written && feature < QZ_ALGORITHM_FEATURE_COUNT; feature++)
        written = write_feature(own, feature, algorithm->feature_state[feature]) == QZ_RC_OK;
    if (!written) {
        algorithm_destroy(algorithm);
        return nullptr;
    }
    return algorithm;
}

qz_algorithm *qz_algorithm_retain(qz_algorithm *algorithm)
{
    return object_retain(algorithm);
}

void qz_algorithm_delete(qz_algorithm *algorithm)
{
    object_delete(algorithm);
}

qz_rc qz_algorithm_extract_template(qz_algorithm *algorithm, qz_image *image, const qz_finger *finger,
                                    qz_template **out)
{
    if (!algorithm || !algorithm->extractor)
        return QZ_RC_INVALID_ARGUMENT;
    if (!algorithm->extractor->extract_template)
        return QZ_RC_NOT_SUPPORTED;
    qz_finger *temporary = nullptr;
    if (!finger) {
        temporary = qz_finger_create(0, QZ_USER_ANONYMOUS);
        if (!temporary)
            return QZ_RC_OUT_OF_MEMORY;
        finger = temporary;
    }
    const qz_rc rc =
        algorithm->extractor->extract_template(algorithm->session, image, finger, algorithm->template_type, out);
    qz_finger_delete(temporary);
    return rc;
}

qz_rc qz_algorithm_verify_template(qz_algorithm *algorithm, qz_template *enrolled, qz_template *probe,
                                   uint32_t far_level, uint16_t *score, uint32_t *decision, qz_alignment **alignment)
{
    if (!algorithm || !algorithm->verifier)
        return QZ_RC_INVALID_ARGUMENT;
    if (!algorithm->verifier->verify_template)
        return QZ_RC_NOT_SUPPORTED;
    return algorithm->verifier->verify_template(algorithm->session, enrolled, probe, far_level, score, decision,
                                                alignment, nullptr);
}

qz_rc qz_algorithm_decision_from_score(qz_algorithm *algorithm, qz_template *enrolled, qz_template *reserved,
                                       uint16_t score, uint32_t far_level, uint32_t *decision)
{
    if (!algorithm || !algorithm->verifier)
        return QZ_RC_INVALID_ARGUMENT;
    if (!algorithm->verifier->decision_from_score)
        return QZ_RC_NOT_SUPPORTED;
    return algorithm->verifier->decision_from_score(algorithm->session, enrolled, reserved, score, far_level,
                                                    decision);
}

qz_rc qz_algorithm_create_multitemplate(qz_algorithm *algorithm, qz_template **templates, uint32_t count,
                                        qz_template **out)
{
    return create_multitemplate(algorithm, templates, count, out, false);
}

qz_rc qz_algorithm_create_incr_multitemplate(qz_algorithm *algorithm, qz_template **templates, uint32_t count,
                                             qz_template **out)
{
    return create_multitemplate(algorithm, templates, count, out, true);
}

qz_rc qz_algorithm_update_multitemplate(qz_algorithm *algorithm, qz_template *multitemplate, qz_template **templates,
                                        uint32_t count, qz_template **out)
{
    if (out)
        *out = nullptr;
    if (!algorithm || !out)
        return QZ_RC_INVALID_ARGUMENT;
    qz_multitemplate_manager *manager = qz_multitemplate_manager_create_with_template(multitemplate);
    if (!manager)
        return multitemplate ? QZ_RC_INVALID_DATA : QZ_RC_INVALID_ARGUMENT;
    uint32_t result = QZ_MTM_RESULT_UNCHANGED;
    qz_rc rc = qz_multitemplate_manager_enroll_templates(
        manager, templates, count, algorithm->session, algorithm->verifier,
        algorithm->config[QZ_ALGORITHM_CONFIG_STRICT] != 0, &result);
    // An update keeps the multitemplate open: the lock applies to creation only.
    if (rc == QZ_RC_OK && result != QZ_MTM_RESULT_UNCHANGED) {
        *out = qz_multitemplate_manager_encode(manager, 0);
        if (!*out)
            rc = QZ_RC_OUT_OF_MEMORY;
    }
    qz_multitemplate_manager_delete(manager);
    return rc;
}

qz_rc qz_algorithm_verify_template_quickly(qz_algorithm *algorithm, qz_template **multitemplates, uint16_t count,
                                           qz_template *probe, uint32_t far_level, uint32_t *decision,
                                           qz_alignment **alignment, int32_t *index, int32_t *position)
{
    if (!algorithm)
        return QZ_RC_INVALID_ARGUMENT;
    return qz_multitemplate_verify_template_quickly(multitemplates, count, algorithm->verifier, algorithm->session,
                                                    probe, far_level, decision, alignment, index, position);
}

qz_rc qz_algorithm_set_feature_state(qz_algorithm *algorithm, uint32_t feature, uint32_t state)
{
    if (!algorithm)
        return QZ_RC_INVALID_ARGUMENT;
    if (feature >= QZ_ALGORITHM_FEATURE_COUNT || !algorithm->feature_mutable[feature])
        return QZ_RC_NOT_SUPPORTED;
    const uint32_t value = state ? 1 : 0;
    const qz_rc rc = write_feature(algorithm->session, feature, value);
    if (rc == QZ_RC_OK)
        algorithm->feature_state[feature] = value;
    return rc;
}

uint32_t qz_algorithm_get_feature_state(const qz_algorithm *algorithm, uint32_t feature)
{
    return feature < QZ_ALGORITHM_FEATURE_COUNT ? algorithm->feature_state[feature] : 0;
}

uint32_t qz_algorithm_feature_is_mutable(const qz_algorithm *algorithm, uint32_t feature)
{
    return feature < QZ_ALGORITHM_FEATURE_COUNT ? algorithm->feature_mutable[feature] : 0;
}

qz_session *qz_algorithm_get_session(const qz_algorithm *algorithm)
{
    return algorithm->session;
}

const qz_extractor *qz_algorithm_get_extractor(const qz_algorithm *algorithm)
{
    return algorithm->extractor;
}

const qz_verifier *qz_algorithm_get_verifier(const qz_algorithm *algorithm)
{
    return algorithm->verifier;
}

uint32_t qz_algorithm_get_template_type(const qz_algorithm *algorithm)
{
    return algorithm->template_type;
}

uint32_t qz_algorithm_get_sensor_type(const qz_algorithm *algorithm)
{
    return algorithm->sensor_type;
}

uint32_t qz_algorithm_get_sensor_size(const qz_algorithm *algorithm)
{
    return algorithm->sensor_size;
}

const uint32_t *qz_algorithm_get_config(const qz_algorithm *algorithm)
{
    return algorithm->config;
}

void qz_algorithm_get_pref_idim(const qz_algorithm *algorithm, uint16_t vres, uint16_t hres, uint16_t rows,
                                uint16_t cols, uint16_t *out_vres, uint16_t *out_hres, uint16_t *out_rows,
                                uint16_t *out_cols)
{
    if (algorithm && algorithm->extractor && algorithm->extractor->get_pref_idim) {
        // The extractor writes all four; give it places for those the caller does not want.
        uint16_t ignored[4];
        algorithm->extractor->get_pref_idim(algorithm->session, vres, hres, rows, cols,
                                            out_vres ? out_vres : &ignored[0], out_hres ? out_hres : &ignored[1],
                                            out_rows ? out_rows : &ignored[2], out_cols ? out_cols : &ignored[3]);
        return;
    }
    if (out_vres)
        *out_vres = vres;
    if (out_hres)
        *out_hres = hres;
    if (out_rows)
        *out_rows = rows;
    if (out_cols)
        *out_cols = cols;
}

qz_rc qz_algorithm_set_slice_rows(qz_algorithm *algorithm, int32_t rows)
{
    if (!algorithm)
        return QZ_RC_INVALID_ARGUMENT;
    return qz_session_set_slice_rows(algorithm->session, rows);
}

int32_t qz_algorithm_get_slice_rows(const qz_algorithm *algorithm)
{
    return qz_session_get_slice_rows(algorithm->session);
}
