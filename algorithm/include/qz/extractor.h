/* Template extraction: the extractor records, the front end that writes a template in a requested
 * format from a grey buffer, and the minutiae extractor with its clean-up steps.
 *
 * Inner codes (qzi_rc) come from the buffer functions; the records answer API codes (qz_rc). */
#pragma once

#include "qz/finger.h"
#include "qz/image.h"
#include "qz/minutiae.h"
#include "qz/result.h"
#include "qz/session.h"
#include "qz/template.h"

/* The product identifier written into every minutiae record the extractor makes. */
#ifndef QZ_EXTRACTOR_PRODUCT_ID
#define QZ_EXTRACTOR_PRODUCT_ID 0x51A70001u
#endif

/* Flag word of an extraction, kept as the first word of the template container. */
#define BAL_EXTRACT_CORES 0x0002u
#define BAL_EXTRACT_DELTAS 0x0004u
#define BAL_EXTRACT_ZONAL_QUALITY 0x0008u
#define BAL_EXTRACT_ORIENTATION 0x0010u
#define BAL_EXTRACT_FREQUENCY 0x0020u
#define BAL_EXTRACT_PROPRIETARY 0x0040u
#define BAL_EXTRACT_FINE_FIELDS 0x0080u
#define BAL_EXTRACT_DEBUG_IMAGE 0x0100u
#define BAL_EXTRACT_IMAGE 0x0200u      /* carry the image into a fusion template */
#define BAL_EXTRACT_VERSION_3 0x0400u  /* 2011 / 2009 records instead of 2005 / 2004 */
#define BAL_EXTRACT_SPEED 0x0800u      /* not supported */
#define BAL_EXTRACT_HALF_RES 0x1000u   /* not supported */
#define BAL_EXTRACT_HANDED_OVER 0x2000u /* the pixels come from malloc and are freed on every path */

/* Output formats of bal_extract_template. */
#define BAL_FORMAT_ISO 1u
#define BAL_FORMAT_COMPACT_CARD 2u
#define BAL_FORMAT_ANSI 3u
#define BAL_FORMAT_EHM 4u
#define BAL_FORMAT_CONTAINER 8u

/* Minutiae order codes: the key in the low nibble, 16 added for descending order. */
#define BAL_ORDER_X_Y 1u
#define BAL_ORDER_Y_X 2u
#define BAL_ORDER_ANGLE 3u
#define BAL_ORDER_DISTANCE 4u
#define BAL_ORDER_QUALITY 5u
#define BAL_ORDER_DESCENDING 16u

/* An extractor: slot 0 makes a template object of the requested type from an image (the output is
 * written only on success); slot 1 tells the geometry slot 0 would extract at. */
typedef struct qz_extractor {
    qz_rc (*extract_template)(qz_session *session, qz_image *image, const qz_finger *finger, uint32_t type,
                              qz_template **out);
    void (*get_pref_idim)(qz_session *session, uint16_t vres, uint16_t hres, uint16_t rows, uint16_t cols,
                          uint16_t *out_vres, uint16_t *out_hres, uint16_t *out_rows, uint16_t *out_cols);
} qz_extractor;

/* At 500 dpi. Images of small sensors are magnified by 30 % first. */
QZ_API const qz_extractor embedded_extractor;
/* Their extraction always answers QZ_RC_NOT_SUPPORTED; their geometry works. */
QZ_API const qz_extractor embedded_speed_extractor;
QZ_API const qz_extractor embedded_speedmem_extractor; /* at 250 dpi */

/* Extracts and writes the result as `format` into a new buffer that only bal_free_template releases.
 * The reserved word is not read. Answers 0, 5 with the dummy template for the dummy image, 9, 13 for
 * the speed flags, 14 for a bad argument (also a side below 36 pixels), 24 with fewer than
 * min_minutiae, or a writer's code; the outputs are NULL and 0 on failure. `size` may be NULL. */
QZ_API qzi_rc bal_extract_template(const uint8_t *pixels, int32_t rows, int32_t cols, uint8_t finger_position,
                                   uint8_t impression_type, uint32_t reserved, uint8_t min_minutiae,
                                   uint8_t max_minutiae, uint8_t order, uint16_t flags, uint8_t format,
                                   uint8_t **data, uint32_t *size);

/* A compact card with proprietary data, at most 64 minutiae, farthest from the centre first. */
QZ_API qzi_rc BAL_EXTRACT_TEMPLATE_MOC(const uint8_t *pixels, int32_t rows, int32_t cols, uint8_t **data,
                                       uint32_t *size);

/* Frees what bal_extract_template made (a container too); NULL is accepted. Answers 0. */
QZ_API qzi_rc bal_free_template(uint8_t *data);

/* The dummy image is a fixed 16 x 16 pattern; its template is a fixed compact card. */
QZ_API int bal_origin_is_dummy(const uint8_t *pixels, int32_t rows, int32_t cols);
QZ_API qzi_rc bal_origin_get_dummy_template(uint8_t **data, uint32_t *size);

/* Fills the container's minutiae and the blocks its request bits ask for. With
 * BAL_EXTRACT_HANDED_OVER in its flags the pixels are freed on every path. */
QZ_API qzi_rc bal_extract(uint8_t *pixels, int32_t rows, int32_t cols, qz_template_container *container);

/* Skeleton images hold 0 on the skeleton. The neighbour-count image has rows x cols bytes.
 * Appends endings (type_flag non-zero) or bifurcations found at the skeleton's junctions, up to
 * QZ_MAX_MINUTIAE; the skeleton loses the spurs it had. */
QZ_API void bal_extract_bifurcations(uint8_t *skeleton, int32_t rows, int32_t cols, int32_t type_flag,
                                     const uint8_t *quality, qz_minutia *minutiae, int32_t *count,
                                     uint8_t *neighbour_count, int32_t scale);

/* The skeleton 8-neighbours of a pixel that is not on the border: up-left (code 5), up (1),
 * up-right (6), left (3), right (4), down-left (7), down (2), down-right (8). Answers their number. */
QZ_API int32_t bal_skeleton_neighbours(const uint8_t *skeleton, int32_t cols, int32_t position,
                                       int32_t *positions, uint8_t *codes);

/* Each returns the new count; the minutiae that stay keep their order. */
QZ_API int32_t bal_remove_duplicate_minutiae(qz_minutia *minutiae, int32_t count, int32_t scale);
QZ_API int32_t bal_remove_edge_endpoints(qz_minutia *minutiae, int32_t count, const uint8_t *skeleton,
                                         const uint8_t *neighbour_count, const uint8_t *wavelength,
                                         int32_t rows, int32_t cols, int32_t scale);
QZ_API int32_t bal_orientation_difference(qz_minutia *minutiae, int32_t count, const uint8_t *orientation,
                                          int32_t rows, int32_t cols, int32_t scale);
QZ_API int32_t bal_remove_low_variance_minutiae(qz_minutia *minutiae, int32_t count, const uint8_t *mask,
                                                int32_t rows, int32_t cols);

/* Stable sort by an order code; any other code leaves the order as it is. */
QZ_API void bal_sort_minutiae(minutiastruct *minutiae, uint8_t order, int32_t centre_row, int32_t centre_col);
