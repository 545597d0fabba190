/* The template: a typed byte string, counted as qz/finger.h describes. */
#pragma once

#include "qz/api.h"

typedef struct qz_template qz_template;

#define QZ_TEMPLATE_TYPE_ISO 1u          /* ISO/IEC 19794-2 record */
#define QZ_TEMPLATE_TYPE_COMPACT_CARD 2u /* ISO compact card */
#define QZ_TEMPLATE_TYPE_ANSI 3u         /* ANSI INCITS 378 record */
#define QZ_TEMPLATE_TYPE_EHM 67u
#define QZ_TEMPLATE_TYPE_IMAGE 71u  /* encoded image */
#define QZ_TEMPLATE_TYPE_FUSION 72u /* ehm plus encoded image */
#define QZ_TEMPLATE_TYPE_HMOC 76u
#define QZ_TEMPLATE_TYPE_MULTITEMPLATE 80u

/* Extraction requests: each asks for a variant of one of the types above. */
#define QZ_TEMPLATE_TYPE_ISO_2005 4u
#define QZ_TEMPLATE_TYPE_COMPACT_CARD_2005 5u
#define QZ_TEMPLATE_TYPE_ANSI_2004 6u
#define QZ_TEMPLATE_TYPE_EHM_VARIANT_1 73u
#define QZ_TEMPLATE_TYPE_EHM_VARIANT_2 74u
#define QZ_TEMPLATE_TYPE_FUSION_VARIANT_2 75u

/* Owns a const copy of the bytes. NULL also when data is missing and size is not 0. */
QZ_API qz_template *qz_template_create(uint32_t type, const uint8_t *data, uint32_t size);
/* Refers to the caller's bytes; release (may be NULL) gets release_ctx when the template is destroyed.
 * When this fails release is not called. */
QZ_API qz_template *qz_template_create_mre(uint32_t type, const uint8_t *data, uint32_t size, int is_const,
                                           void (*release)(void *), void *release_ctx);
/* Refers to bytes that the caller keeps alive for the template's life; not const. */
QZ_API qz_template *qz_template_create_mr(uint32_t type, const uint8_t *data, uint32_t size);
QZ_API qz_template *qz_template_retain(qz_template *templ);
QZ_API void qz_template_delete(qz_template *templ);
/* 0 for NULL. */
QZ_API uint32_t qz_template_get_num_refs(const qz_template *templ);
QZ_API qz_template *qz_template_copy(const qz_template *templ);
/* 1 when the stored type codes and the bytes are equal. */
QZ_API int qz_template_is_copy(const qz_template *a, const qz_template *b);

/* The stored code, a request code being reported as the type it asks for (all but FUSION_VARIANT_2). */
QZ_API uint32_t qz_template_get_type(const qz_template *templ);
QZ_API void qz_template_set_type(qz_template *templ, uint32_t type);
QZ_API const uint8_t *qz_template_get_data(const qz_template *templ);
QZ_API uint32_t qz_template_get_data_size(const qz_template *templ);
/* Other objects may refer into the bytes of a template that is not const; a const one they copy. */
QZ_API int qz_template_get_mr_const(const qz_template *templ);
QZ_API void qz_template_set_mr_const(qz_template *templ, int is_const);

/* EHM pairs with FUSION and EHM_VARIANT_2 with FUSION_VARIANT_2; other codes are left as they are. */
QZ_API uint32_t qz_template_type_to_fusion(uint32_t type);
QZ_API uint32_t qz_template_type_from_fusion(uint32_t type);
QZ_API int qz_template_type_is_fusion(uint32_t type);
