/* Finger minutiae records: ISO/IEC 19794-2:2005 (v2) and :2011 (v3), ANSI INCITS 378-2004 (v2) and
 * -2009 (v3). A written record is a new buffer that the caller frees; it is NULL after a failure.
 *
 * A function without a size trusts the record's length field and stays within that many bytes.
 * For bytes from outside use the _sized forms: they stay within `size`, and answer
 * QZI_RC_INVALID_RECORD when a length field disagrees with it. */
#pragma once

#include "qz/minutiae.h"
#include "qz/result.h"

/* Build settings: who computed the qualities, and the product of records that name none. */
#ifndef QZ_QUALITY_VENDOR_ID
#define QZ_QUALITY_VENDOR_ID 0x0103u
#endif
#ifndef QZ_DEFAULT_PRODUCT_ID
#define QZ_DEFAULT_PRODUCT_ID 0x01030001u
#endif

/* Writers. QZI_RC_INVALID_PARAMETER unless the resolution is 197; `size` may be NULL.
 * The names without a version write version 2. */
QZ_API qzi_rc qz_minutiastruct_to_iso19794_2(const minutiastruct *minutiae, uint8_t **record);
QZ_API qzi_rc qz_minutiastruct_to_iso19794_2_v2(const minutiastruct *minutiae, uint8_t **record);
QZ_API qzi_rc qz_minutiastruct_to_iso19794_2_v3(const minutiastruct *minutiae, uint8_t **record);
QZ_API qzi_rc qz_minutiastruct_to_ansi378(const minutiastruct *minutiae, uint8_t **record, uint32_t *size);
QZ_API qzi_rc qz_minutiastruct_to_ansi378_v2(const minutiastruct *minutiae, uint8_t **record, uint32_t *size);
QZ_API qzi_rc qz_minutiastruct_to_ansi378_v3(const minutiastruct *minutiae, uint8_t **record, uint32_t *size);

/* Readers of a record's first view. They fill all but max_minutiae and order, and nothing on failure:
 * QZI_RC_INVALID_RECORD for a bad header or length, QZI_RC_UNSUPPORTED for a resolution other than 197.
 * The names without a version accept both. */
QZ_API qzi_rc qz_iso19794_2_to_minutiastruct(const uint8_t *record, minutiastruct *minutiae);
QZ_API qzi_rc qz_iso19794_2_v2_to_minutiastruct(const uint8_t *record, minutiastruct *minutiae);
QZ_API qzi_rc qz_iso19794_2_v3_to_minutiastruct(const uint8_t *record, minutiastruct *minutiae);
QZ_API qzi_rc qz_iso19794_2_to_minutiastruct_sized(const uint8_t *record, uint32_t size,
                                                   minutiastruct *minutiae);
QZ_API qzi_rc qz_ansi378_to_minutiastruct(const uint8_t *record, minutiastruct *minutiae);
QZ_API qzi_rc qz_ansi378_v2_to_minutiastruct(const uint8_t *record, minutiastruct *minutiae);
QZ_API qzi_rc qz_ansi378_v3_to_minutiastruct(const uint8_t *record, minutiastruct *minutiae);
QZ_API qzi_rc qz_ansi378_to_minutiastruct_sized(const uint8_t *record, uint32_t size,
                                                minutiastruct *minutiae);

/* An ANSI record of either version as an ISO record (version 2 unless named) of at most its first
 * `max_minutiae`. The reader's or writer's code; QZI_RC_INVALID_PARAMETER for a negative maximum. */
QZ_API qzi_rc qz_convert_ansi378_to_iso19794_2(const uint8_t *ansi, int32_t max_minutiae, uint8_t **iso);
QZ_API qzi_rc qz_convert_ansi378_to_iso19794_2_v2(const uint8_t *ansi, int32_t max_minutiae, uint8_t **iso);
QZ_API qzi_rc qz_convert_ansi378_to_iso19794_2_v3(const uint8_t *ansi, int32_t max_minutiae, uint8_t **iso);
QZ_API qzi_rc qz_convert_ansi378_to_iso19794_2_v2_sized(const uint8_t *ansi, uint32_t size,
                                                        int32_t max_minutiae, uint8_t **iso);
QZ_API qzi_rc qz_convert_ansi378_to_iso19794_2_v3_sized(const uint8_t *ansi, uint32_t size,
                                                        int32_t max_minutiae, uint8_t **iso);

/* The length field of an ISO record; 0 for any other header. */
QZ_API uint32_t qz_iso19794_2_get_length(const uint8_t *record);

/* 0 when the header is an ISO header, the length field is `size` and, in version 3, the
 * representations fill the record exactly; else QZI_RC_INVALID_RECORD. */
QZ_API qzi_rc qz_is_iso19794_2(const uint8_t *record, uint32_t size);

/* Finds the 2-byte extended data length behind the minutiae of an ISO record.
 * QZI_RC_INVALID_RECORD, and NULL, when it lies outside the record. */
QZ_API qzi_rc qz_iso19794_2_get_extended_data(const uint8_t *record, const uint8_t **length_field);

/* Adds to that field. QZI_RC_INVALID_PARAMETER, and no change, when the sum exceeds 65535. */
QZ_API qzi_rc qz_iso19794_2_add_extended_data_length(uint8_t *record, uint32_t amount);
