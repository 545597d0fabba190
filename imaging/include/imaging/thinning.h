/*
 * Contour thinning and ghost removal.
 *
 * Images are row-major with a stride of cols unless they come as row pointers.
 */
#pragma once

#include "qz/api.h"
#include "qz/result.h"

enum { BAL_THIN_CODES = 256, BAL_GHOST_BLOCK_SIZE = 12 };

/* By the neighbourhood code of a contour pixel (bit 128 up-left, 64 up, 32 up-right, 16 left, 8 right,
 * 4 down-left, 2 down, 1 down-right, set for a neighbour that is object): 1 where a peeled contour pixel
 * goes, and 1 where a removed one comes back. In memory the second table directly follows the first. */
QZ_API const uint8_t thin_delete_codes[BAL_THIN_CODES];
QZ_API const uint8_t thin_restore_codes[BAL_THIN_CODES];

/*
 * Thins the objects of a binary image to lines one pixel wide by tracing and peeling their contours until
 * a pass removes nothing. Value 1 is background and every other value object; afterwards the lines are 0
 * and every other pixel is 1. Objects that reach the outermost rows or columns are thinned as if the image
 * went on with background. The scale is not used. Answers 0, or QZ_RC_OUT_OF_MEMORY with the image
 * partly thinned.
 */
QZ_API qzi_rc bal_contour_thin_scale(uint8_t **rows_of_pixels, int rows, int cols, int scale);
QZ_API qzi_rc bal_contour_thin(uint8_t **rows_of_pixels, int rows, int cols);

/*
 * Looks for a faint second print in the grey-level histogram of the blocks darker than the lightest
 * pixels, and whitens it with bal_filter_ghost at the valley that parts it from the finger. out receives
 * the image, so filtered or not, and may be the image. Answers 1 when a ghost was removed, else 0 (also
 * for a block size of 0, no whole block, or missing memory).
 */
QZ_API int bal_ghost_remove_bs(const uint8_t *pixels, int rows, int cols, uint8_t *out, int block_size);
QZ_API int bal_ghost_remove(const uint8_t *pixels, int rows, int cols, uint8_t *out);

/* Raises each pixel above the threshold towards 255 by an eighth of the way for each of its eight
 * neighbours that also lies above it; such pixels of the outermost rows and columns become 255. Without
 * work memory the image is left as it is. */
QZ_API void bal_filter_ghost(uint8_t *pixels, int rows, int cols, int threshold);
