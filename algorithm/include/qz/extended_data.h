/* Extended data blocks of ISO minutiae records of either version.
 *
 * A writer appends one block: it replaces *record, which must come from malloc, and keeps the length
 * fields consistent. After a failure the record is unchanged: QZI_RC_INVALID_RECORD when it is not an
 * ISO record that ends with its first view's extended data, QZI_RC_INVALID_PARAMETER when the extended
 * data would exceed 65535 bytes.
 *
 * A reader takes the first block of its type and leaves the flags and fine grid of its output alone;
 * the caller frees the cells. QZI_RC_INVALID_RECORD when a block runs past the extended data or that
 * past the record. The _sized forms are as in qz/minutiae_record.h. */
#pragma once

#include "qz/minutiae.h"
#include "qz/result.h"

/* Either block may be NULL; nothing is appended when neither holds an entry.
 * QZI_RC_INVALID_ARGUMENT for a count above QZ_MAX_REF_POINTS. */
QZ_API qzi_rc qz_iso19794_2_extend_ref_points(uint8_t **record, const qz_core_block *cores,
                                              const qz_delta_block *deltas);

/* Keeps the first QZ_MAX_REF_POINTS of each kind. The counts are 0 without a block and on failure. */
QZ_API qzi_rc qz_iso19794_2_to_ref_points(const uint8_t *record, qz_core_block *cores,
                                          qz_delta_block *deltas);
QZ_API qzi_rc qz_iso19794_2_to_ref_points_sized(const uint8_t *record, uint32_t size, qz_core_block *cores,
                                                qz_delta_block *deltas);

/* Cells that lie wholly outside the record's image are left out.
 * QZI_RC_INVALID_ARGUMENT unless bits_per_cell is 1..8 and the cells have a size. */
QZ_API qzi_rc qz_iso19794_2_extend_zonal_quality(uint8_t **record, const qz_zonal_quality_block *quality,
                                                 uint32_t bits_per_cell);

/* Without a block the grid is empty and the answer 0. QZI_RC_INVALID_PARAMETER for a block that is
 * too short, has a cell size of 0 or bits per cell outside 1..8, or over 255 rows or columns. */
QZ_API qzi_rc qz_iso19794_2_to_quality_field(const uint8_t *record, qz_zonal_quality_block *quality);
QZ_API qzi_rc qz_iso19794_2_to_quality_field_sized(const uint8_t *record, uint32_t size,
                                                   qz_zonal_quality_block *quality);

/* The ridge fields. Negative origins are stored as 0 and wavelengths above 31 as 32; only orientations
 * 64..191 read back, the others as 0. */
QZ_API qzi_rc qz_iso19794_2_extend_orientation_field(uint8_t **record, const qz_field_block *field);
QZ_API qzi_rc qz_iso19794_2_extend_frequency_field(uint8_t **record, const qz_field_block *field);

/* QZI_RC_INVALID_PARAMETER, and no cells, when the block is absent or too short. */
QZ_API qzi_rc qz_iso19794_2_to_orientation_field(const uint8_t *record, qz_field_block *field);
QZ_API qzi_rc qz_iso19794_2_to_orientation_field_sized(const uint8_t *record, uint32_t size,
                                                       qz_field_block *field);
QZ_API qzi_rc qz_iso19794_2_to_frequency_field(const uint8_t *record, qz_field_block *field);
QZ_API qzi_rc qz_iso19794_2_to_frequency_field_sized(const uint8_t *record, uint32_t size,
                                                     qz_field_block *field);
