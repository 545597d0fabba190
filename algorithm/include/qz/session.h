/* The session: the algorithm's context, made of numbered slots and integer properties. It is counted as
 * qz/finger.h describes. Nothing here takes a lock. */
#pragma once

#include "qz/result.h"

typedef struct qz_session qz_session;
typedef struct qz_context qz_context;

/* The context slots that the library itself uses. */
#define QZ_CONTEXT_PROPERTIES 8u
#define QZ_CONTEXT_ENROLMENT 9u
#define QZ_CONTEXT_ALGORITHM 11u

/* The property keys, each with the default that its readers pass. */
#define QZ_PROPERTY_SENSOR_TYPE "qz.algorithm.sensor_type"
#define QZ_DEFAULT_SENSOR_TYPE 0
#define QZ_PROPERTY_SENSOR_SIZE "qz.algorithm.sensor_size"
#define QZ_DEFAULT_SENSOR_SIZE 0
#define QZ_PROPERTY_360_STATE "qz.algorithm.360"
#define QZ_DEFAULT_360_STATE 1
#define QZ_PROPERTY_SLICE_ROWS "slice_rows"
#define QZ_DEFAULT_SLICE_ROWS 96
#define QZ_PROPERTY_MINUTIAE_ORDER "qz.minutiae_order"
#define QZ_DEFAULT_MINUTIAE_ORDER 0
#define QZ_PROPERTY_MAX_MINUTIAE "qz.max_minutiae"
#define QZ_DEFAULT_MAX_MINUTIAE 64
#define QZ_PROPERTY_IGNORE_SCALING "qz.embedded_extractor.ignore_scaling"
#define QZ_DEFAULT_IGNORE_SCALING 0
#define QZ_PROPERTY_EHM_FSEARCH "ehm.fsearch"
#define QZ_DEFAULT_EHM_FSEARCH 0
#define QZ_PROPERTY_SPECTRAL_FULLSEARCH "qz.ehm.spectral_fullsearch"
#define QZ_DEFAULT_SPECTRAL_FULLSEARCH 0
#define QZ_PROPERTY_SPECTRAL_INCREASE_HR_SEARCH_RANGE "qz.ehm.spectral_increase_hr_search_range"
#define QZ_DEFAULT_SPECTRAL_INCREASE_HR_SEARCH_RANGE 1

QZ_API qz_session *qz_session_create(void);
QZ_API qz_session *qz_session_retain(qz_session *session);
/* The last delete removes the contexts, the most recently set first. */
QZ_API void qz_session_delete(qz_session *session);

/* The slot's data, or NULL. */
QZ_API void *qz_session_get_context(const qz_session *session, uint32_t id);
/* Fills a slot. destroy_data (may be NULL) gets the data when it is removed or replaced by other data.
 * Answers the slot's entry, or NULL with nothing changed when memory runs out. */
QZ_API qz_context *qz_session_set_context(qz_session *session, void *data, uint32_t id,
                                          void (*destroy_data)(void *));
QZ_API void qz_session_remove_context(qz_session *session, uint32_t id);

/* Properties. A NULL session stands for the process-wide list. */

/* Copies the key. 0, QZ_RC_OUT_OF_MEMORY, or QZ_RC_INVALID_DATA when the key holds no integer. */
QZ_API qz_rc qz_session_set_int(qz_session *session, const char *key, int32_t value);
/* The session's value, else the process-wide one, else the default. */
QZ_API int32_t qz_session_get_int(const qz_session *session, const char *key, int32_t default_value);
/* These two touch only the one list named. */
QZ_API void qz_session_clear_property(qz_session *session, const char *key);
QZ_API void qz_session_clear_properties(qz_session *session);

QZ_API qz_rc qz_session_set_sensor_type(qz_session *session, int32_t value);
QZ_API int32_t qz_session_get_sensor_type(const qz_session *session);
QZ_API qz_rc qz_session_set_sensor_size(qz_session *session, int32_t value);
QZ_API int32_t qz_session_get_sensor_size(const qz_session *session);
QZ_API qz_rc qz_session_set_360_state(qz_session *session, int32_t value);
QZ_API int32_t qz_session_get_360_state(const qz_session *session);
QZ_API qz_rc qz_session_set_slice_rows(qz_session *session, int32_t value);
QZ_API int32_t qz_session_get_slice_rows(const qz_session *session);
