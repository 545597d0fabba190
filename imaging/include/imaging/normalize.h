/*
 * Normalisation to a target grey-level mean and spread, and percentile contrast stretches.
 *
 * Images are row-major with a stride of cols; out holds rows x cols pixels and may be the input. Block
 * grids are block_rows x block_cols square blocks of block_size pixels, with one mask byte per block,
 * nonzero for the print. A grid larger than the image is cut to it.
 *
 * A pixel p is pushed away from its centre value m by a gain with 5 fraction bits, about 32 x D / sqrt(var):
 * M + gain x (p - m) / 32, truncated toward M and cut to 0..255. A variance of 0 gives gain 0.
 */
#pragma once

#include "qz/api.h"
#include "qz/result.h"

/* Maps every pixel against mean, by the gain from var to target_var, to target_mean. */
QZ_API void bal_normalize_image_HWJ(const uint8_t *pixels, int rows, int cols, uint8_t mean, uint8_t target_mean,
                                    uint32_t var, uint32_t target_var, uint8_t *out);

/* Takes the image's own mean and variance to spread D and a mean half-way from its own to M. */
QZ_API void bal_normalize_image_simple(const uint8_t *pixels, int rows, int cols, uint8_t M, uint16_t D,
                                       uint8_t *out);

/* bal_normalize_image_simple to (127, 80) with 255 turned into 254; mean and spread are not used. */
QZ_API void bal_normalize_non_burn(const uint8_t *pixels, int rows, int cols, uint8_t mean, uint16_t spread,
                                   uint8_t *out);

/*
 * The block variants answer 0; QZ_RC_OUT_OF_MEMORY with out untouched; or QZI_RC_INVALID_ARGUMENT for a
 * block size below 1 or a negative grid.
 */

/* One mean and variance for the whole image, averaged over the masked blocks (0 when none is masked). */
QZ_API qzi_rc bal_normalize_globally(const uint8_t *pixels, int rows, int cols, const uint8_t *mask,
                                     int block_size, int block_rows, int block_cols, uint8_t M, uint16_t D,
                                     uint8_t *out);

/* Against smoothed local means and variances (at least 100); unmasked blocks become 255. The local
 * variants cut D to 255. */
QZ_API qzi_rc bal_normalize_locally(const uint8_t *pixels, int rows, int cols, const uint8_t *mask,
                                    int block_size, int block_rows, int block_cols, uint8_t M, uint16_t D,
                                    uint8_t *out);

/* As bal_normalize_locally, with the block centres (min + max) / 2 and the variances taken from the image
 * twice median-filtered. */
QZ_API qzi_rc bal_normalize_locally_minmax(const uint8_t *pixels, int rows, int cols, const uint8_t *mask,
                                           int block_size, int block_rows, int block_cols, uint8_t M,
                                           uint16_t D, uint8_t *out);

/* Against local fields in which the unmasked blocks take the print's average and the blocks on the mask's
 * edge the average of their inner neighbours, without a variance floor. The mask holds 0/1 bytes; 2 is
 * added to those of the edge blocks, which stay marked after the call (a print with no masked block leaves
 * the mask alone). */
QZ_API qzi_rc bal_normalize_locally_edgefix(const uint8_t *pixels, int rows, int cols, uint8_t *mask,
                                            int block_size, int block_rows, int block_cols, uint8_t M,
                                            uint16_t D, uint8_t *out);

/* The gain stage of the local variants: each masked block is mapped by the gain from its variance against
 * centre (rows x cols pixels), an unmasked one becomes 255. Pixels beyond the grid are copied. */
QZ_API void bal_normalize_locally_apply(const uint8_t *pixels, int rows, int cols, const uint8_t *mask,
                                        int block_size, int block_rows, int block_cols, uint8_t M, uint16_t D,
                                        const uint8_t *centre, const uint16_t *variances, uint8_t *out);

/* Stretches the grey levels between the percent-th lowest and highest pixels to 0..255. Without a valid
 * range (percent of 100 or more, no pixels, or the two points crossed) out is a copy of the input; a
 * negative percent of enough pixels to fall below 0 maps every level to itself. */
QZ_API void bal_stretch(const uint8_t *pixels, int rows, int cols, int percent, uint8_t *out);

/* The same with the points taken over the masked blocks' pixels; the whole image is mapped. */
QZ_API void bal_stretch_segmented(const uint8_t *pixels, int rows, int cols, int percent, const uint8_t *mask,
                                  uint16_t block_rows, uint16_t block_cols, uint16_t block_size,
                                  uint8_t *out);
