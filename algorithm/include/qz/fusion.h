/* The library's own templates: a compact card with a ridge field (ehm), and also the image (fusion).
 * They come in two shapes, which every reader accepts:
 *   card shape     7F2E { A1 { card objects }, A2 { 82, C1, C2, C3 } }
 *   wrapped shape  E1 { 7F2E card, C1 }
 * A result is a new buffer that the caller frees; it is NULL after a failure. Readers stay within the
 * size they are given, and the parts they hand out point into their input. */
#pragma once

#include "qz/minutiae.h"
#include "qz/result.h"
#include "qz/tlv.h"

#define QZ_FUSION_TAG_WRAPPER 0xE1
#define QZ_FUSION_TAG_SPECTRAL 0xC1
#define QZ_FUSION_TAG_IMAGE 0xC2
#define QZ_FUSION_TAG_DIMENSIONS 0xC3
#define QZ_HMOC_TAG_C4 0xC4
#define QZ_HMOC_TAG_C5 0xC5

/* Splits a template. Each output may be NULL; an absent part is zeroed. `card` spans the whole 7F2E
 * object, header included. QZI_RC_INVALID_PARAMETER unless the bytes are exactly one template. */
QZ_API qzi_rc qz_fusion_to_parts(const uint8_t *data, uint32_t size, tlv_item *card, tlv_item *spectral,
                                 tlv_item *image, tlv_item *dimensions);
QZ_API qzi_rc qz_hmoc_to_parts(const uint8_t *data, uint32_t size, tlv_item *card, tlv_item *image,
                               tlv_item *c4, tlv_item *c5);

/* The minutiae of the card part; the split's or the card reader's code. */
QZ_API qzi_rc qz_fusion_to_minutiastruct(const uint8_t *data, uint32_t size, minutiastruct *minutiae);
QZ_API qzi_rc qz_ehm_to_minutiastruct(const uint8_t *data, uint32_t size, minutiastruct *minutiae);

/* The writers answer QZI_RC_INVALID_PARAMETER for a card that is no 7F2E object within card_size, and
 * for a field that the spectral part cannot express: a block size outside 1..15, an origin outside
 * -128..127, or fine grids too large for its 16-bit lengths. */

/* The wrapped shape, without fine grids. QZI_RC_CONVERSION_FAILED when the fields are empty or differ
 * in size, or memory runs out. */
QZ_API qzi_rc qz_iso_compactcard_to_ehm(const uint8_t *card, uint32_t card_size,
                                        const qz_field_block *orientation, const qz_field_block *frequency,
                                        uint8_t **data, uint32_t *size);

/* The card shape. C1 needs `frequency` (may be NULL) with the same non-empty grid as `orientation`, and
 * carries the fine grids when both have one. C2 needs `pixels` (may be NULL; 500 dpi) and is left out when
 * there is no memory to encode them. C2 and C3 need rows and cols. */
QZ_API qzi_rc qz_iso_compactcard_to_iso_fusion(const uint8_t *card, uint32_t card_size,
                                               const qz_field_block *orientation,
                                               const qz_field_block *frequency, const uint8_t *pixels,
                                               uint16_t rows, uint16_t cols, uint8_t impression_type,
                                               uint8_t finger_quality, uint8_t **data, uint32_t *size);

/* The same without an image. */
QZ_API qzi_rc qz_iso_compactcard_to_iso_ehm(const uint8_t *card, uint32_t card_size,
                                            const qz_field_block *orientation,
                                            const qz_field_block *frequency, uint16_t rows, uint16_t cols,
                                            uint8_t finger_quality, uint8_t **data, uint32_t *size);

/* The template without its image; QZI_RC_INVALID_PARAMETER when it has none. */
QZ_API qzi_rc qz_fusion_to_ehm(const uint8_t *fusion, uint32_t fusion_size, uint8_t **data, uint32_t *size);

/* hmoc templates are only read: always QZI_RC_UNSUPPORTED. */
QZ_API qzi_rc qz_fusion_to_hmoc(const uint8_t *fusion, uint32_t fusion_size, uint8_t **data, uint32_t *size);
QZ_API void qz_hmoc_template_free(uint8_t *data);

/* The "QZIT" image block: part C2, and the whole of an encoded-image template. */
QZ_API qzi_rc qz_fusion_qzimage_encode(const uint8_t *pixels, uint16_t rows, uint16_t cols, uint16_t hres,
                                       uint16_t vres, uint8_t impression_type, uint8_t **data,
                                       uint32_t *size);

/* The last three outputs may be NULL. QZI_RC_INVALID_PARAMETER for a wrong magic, version or size. */
QZ_API qzi_rc qz_fusion_qzimage_to_parts(const uint8_t *block, uint32_t size, const uint8_t **pixels,
                                         uint16_t *rows, uint16_t *cols, uint16_t *hres, uint16_t *vres,
                                         uint8_t *impression_type);

/* Reads part C3. Outputs may be NULL; rows and cols are written only together, the quality only when the
 * part has one. QZI_RC_INVALID_PARAMETER for a short part or wrong version. */
QZ_API qzi_rc qz_fusion_idim_to_parts(const uint8_t *part, uint32_t length, uint16_t *rows, uint16_t *cols,
                                      uint8_t *finger_quality);

/* Turns part C1 into the spectral template (5B DA) that the spectral matcher reads. Every output may be
 * NULL; without `data` only the grid's origin and size are read. With coarse_only a fine grid's area
 * stays zero and no check byte is written. Fine values that a short step stream lacks are 0.
 *   QZI_RC_INVALID_INPUT      too short, or the cells do not match the grid
 *   QZI_RC_INVALID_RECORD     unknown form
 *   QZI_RC_INVALID_PARAMETER  the coarse grid runs past the part, a block size outside 1..15, or a
 *                             template of more than 65535 bytes
 *   QZI_RC_DATA_OVERRUN       the fine grid runs past the part */
QZ_API qzi_rc qz_fusion_spectral_to_matcher(const uint8_t *part, uint32_t length, uint8_t **data,
                                            uint16_t *size, int8_t *y_origin, int8_t *x_origin,
                                            uint16_t *rows, uint16_t *cols, int coarse_only);

/* Decodes up to max_steps steps (-2..2) of a fine grid. Answers -1 when the bytes hold fewer, 1 when
 * a whole byte or more is left over, else 0. */
QZ_API int qz_spectral_decode_steps(const uint8_t *data, uint32_t size, uint32_t max_steps, int8_t *steps,
                                    uint32_t *count);

/* These two read the header of a spectral template: QZI_RC_INVALID_RECORD when there is none,
 * QZI_RC_UNSUPPORTED for a wrong magic or version. */

/* The size of its grid in 500-dpi pixels; 192 x 192 on failure or when it names no resolution. */
QZ_API qzi_rc qz_spectral_to_idim(const uint8_t *spectral, uint32_t size, uint16_t *width, uint16_t *height);

/* The size of its grid in cells, and the first two words of `extra` (QZI_RC_INVALID_RECORD if shorter). */
QZ_API qzi_rc qz_hmoc_sdim_to_parts(const uint8_t *spectral, uint32_t size, const uint8_t *extra,
                                    uint32_t extra_size, uint32_t *first, uint32_t *second, uint16_t *rows,
                                    uint16_t *cols);
