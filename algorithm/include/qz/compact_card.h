/* The ISO/IEC 19794-2 compact card: a TLV object 7F2E whose minutiae take three bytes each (x and y in
 * 0.1 mm; type in the top two bits and angle in 1/64 of a turn).
 *
 * A result is a new buffer that the caller frees; it is NULL after a failure. Out sizes may be NULL.
 * A function that is given no size trusts the outermost length of its input and stays within it.
 * Malformed input answers QZI_RC_INVALID_RECORD. */
#pragma once

#include "qz/minutiae.h"
#include "qz/result.h"
#include "qz/tlv.h"

#define QZ_CC_TAG_CARD 0x7F2E
#define QZ_CC_TAG_STANDARD_DATA 0xA1    /* may hold 81 and 90..95 */
#define QZ_CC_TAG_PROPRIETARY_DATA 0xA2 /* may hold 82 and the parts of a fusion template */
#define QZ_CC_TAG_MINUTIAE_V3 0x81
#define QZ_CC_TAG_MINUTIAE_V2 0x90
#define QZ_CC_TAG_RIDGE_COUNTS 0x91
#define QZ_CC_TAG_CORES 0x92
#define QZ_CC_TAG_DELTAS 0x93
#define QZ_CC_TAG_CELL_QUALITY 0x94
#define QZ_CC_TAG_IMPRESSION 0x95
/* The marker, then a byte per minutia: quality in the high four bits, wavelength code in the low. */
#define QZ_CC_TAG_PROPRIETARY 0x82
#define QZ_CC_PROPRIETARY_MARKER 0x98EC15E1u /* big-endian */
#define QZ_CC_PROPRIETARY_MARKER_SIZE 4

#define QZ_CC_MINUTIA_SIZE 3
#define QZ_CC_MAX_MINUTIAE 128 /* in a card written here */

/* The encoded size of the card at `buffer`; 0 when it starts with another tag. */
QZ_API uint32_t qz_iso19794_2_compact_card_get_length(const uint8_t *buffer);

/* Lookups. The item points into the card; when it is not found it is zeroed and the answer is
 * QZI_RC_INVALID_RECORD. The path of qz_cc_read_tag starts inside 7F2E. */
QZ_API qzi_rc qz_cc_read_tag(const uint8_t *card, const uint16_t *path, uint32_t depth, tlv_item *item);
QZ_API qzi_rc qz_cc_read_tag_sized(const uint8_t *card, uint32_t size, const uint16_t *path, uint32_t depth,
                                   tlv_item *item);

/* With under_a1: at the top level, then under A1. Without: under A2, but 82 at the top level first. */
QZ_API qzi_rc qz_cc_read_extended_data(const uint8_t *card, int under_a1, uint16_t tag, tlv_item *item);
QZ_API qzi_rc qz_cc_read_extended_data_sized(const uint8_t *card, uint32_t size, int under_a1, uint16_t tag,
                                             tlv_item *item);

/* Object 81, else 90; each at the top level, then under A1. */
QZ_API qzi_rc qz_cc_read_minutiae_data(const uint8_t *card, tlv_item *item);
QZ_API qzi_rc qz_cc_read_minutiae_data_sized(const uint8_t *card, uint32_t size, tlv_item *item);

/* A card of the first max_minutiae of a single-view ISO record, with its cores, deltas and zonal
 * quality: 7F2E { A1 { 90 ... } } from version 2, 7F2E { 81 ... } from version 3. The print is shifted
 * into the card's range when it fits; otherwise coordinates beyond 25.5 mm become 25.5 mm.
 * QZI_RC_UNSUPPORTED for a resolution other than 197. */
QZ_API qzi_rc qz_convert_iso_standard_to_compactcard(const uint8_t *record, uint32_t max_minutiae,
                                                     uint8_t **card, uint32_t *card_size);
QZ_API qzi_rc qz_convert_iso_v2_standard_to_compactcard(const uint8_t *record, uint32_t max_minutiae,
                                                        uint8_t **card, uint32_t *card_size);
QZ_API qzi_rc qz_convert_iso_v3_standard_to_compactcard(const uint8_t *record, uint32_t max_minutiae,
                                                        uint8_t **card, uint32_t *card_size);
QZ_API qzi_rc qz_convert_iso_standard_to_compactcard_sized(const uint8_t *record, uint32_t size,
                                                           uint32_t max_minutiae, uint8_t **card,
                                                           uint32_t *card_size);

/* The same through the ISO writer of that version (2 unless named), whose failures are returned. */
QZ_API qzi_rc qz_convert_minutiastruct_to_iso_compactcard(const minutiastruct *minutiae,
                                                          uint32_t max_minutiae, uint8_t **card,
                                                          uint32_t *card_size);
QZ_API qzi_rc qz_convert_minutiastruct_to_iso_compactcard_v2(const minutiastruct *minutiae,
                                                             uint32_t max_minutiae, uint8_t **card,
                                                             uint32_t *card_size);
QZ_API qzi_rc qz_convert_minutiastruct_to_iso_compactcard_v3(const minutiastruct *minutiae,
                                                             uint32_t max_minutiae, uint8_t **card,
                                                             uint32_t *card_size);

/* A card of ready card minutiae and the record's extended data, whose positions move by the shifts.
 * Zonal quality with a cell size or grid that the card's bytes cannot express is left out. */
QZ_API qzi_rc qz_cc_encode(const uint8_t *record, const uint8_t *minutiae, uint32_t minutiae_length,
                           uint16_t x_shift, uint16_t y_shift, uint8_t **card, uint32_t *card_size);

/* The card, which must lie within `size` bytes, as an ISO record (version 2 unless named) or as
 * minutiae. Qualities are 0; the image size is that of the cell-quality grid, else of the minutiae. */
QZ_API qzi_rc qz_convert_iso_compactcard_to_standard(const uint8_t *card, uint32_t size, uint8_t **record);
QZ_API qzi_rc qz_convert_iso_compactcard_to_standard_v2(const uint8_t *card, uint32_t size, uint8_t **record);
QZ_API qzi_rc qz_convert_iso_compactcard_to_standard_v3(const uint8_t *card, uint32_t size, uint8_t **record);
QZ_API qzi_rc qz_convert_iso_compactcard_to_minutiastruct(const uint8_t *card, uint32_t size,
                                                          minutiastruct *minutiae);

/* Writes the extended data length field and, behind it, the blocks for the card objects 92, 93 and 94
 * (length 0: absent); `version` is 30 for ISO version 3. The blocks take at most 12 bytes more than
 * the objects. Object 94 replaces *width and *height. Nothing is written on failure. */
QZ_API qzi_rc qz_cc_to_standard_extended_data(uint8_t *length_field, uint32_t version, uint32_t cores_length,
                                              const uint8_t *cores, uint32_t deltas_length,
                                              const uint8_t *deltas, uint32_t quality_length,
                                              const uint8_t *quality, uint16_t *width, uint16_t *height);

/* Replaces *card, which must come from malloc, by one that also carries object 82, with a byte for each
 * of its minutiae. `minutiae` is what the card was made from. The card is unchanged after a failure. */
QZ_API qzi_rc qz_iso_compactcard_extend_proprietary_data(uint8_t **card, const minutiastruct *minutiae,
                                                         uint32_t *card_size);

/* Moves a print that fits the card's range, but lies outside it, up and left by whole blocks, and
 * crops the ridge fields and the zonal quality to match. Does nothing when a ridge field cannot be cropped
 * so. NULL is accepted. */
QZ_API void qz_normalize_for_isocc(qz_template_container *container);
