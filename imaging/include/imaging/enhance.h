/*
 * Ridge wavelengths and Gabor enhancement, both from the spectra of 32 x 32 windows.
 *
 * Images are row-major with a stride of cols. Block maps hold block_rows x block_cols entries, row by row;
 * block (by, bx) starts at pixel (by * block_size, bx * block_size). Wavelengths are in pixels, or in 1/256
 * pixel in a 16-bit map, where 0 means no estimate. The functions answer 0, or QZ_RC_OUT_OF_MEMORY when
 * their work memory is missing; they keep no state.
 */
#pragma once

#include "qz/api.h"
#include "qz/result.h"

enum { RIDGE_WINDOW_SIZE = 32, GABOR_KERNEL_COUNT = 99, GABOR_KERNEL_GAINS = 32 * 17 };

/* The window of the wavelength estimate: a triangle from 0 at both ends to 248 in the middle. */
QZ_API const uint8_t ridge_window[RIDGE_WINDOW_SIZE];

/* The gains of the Gabor filters for wavelength 5 + w pixels whose wave vector lies b / 16 of a half
 * turn from the u axis towards positive v, at index 9 w + b (w 0..10, b 0..8). Each is a stream of runs
 * over the 32 x 17 entries of a half spectrum, row by row: a byte 0x80 | n and n gains, or a byte n for
 * n zero gains, or 0 at the end. */
QZ_API const uint8_t *const gabor_kernels[GABOR_KERNEL_COUNT];

/* Smooths a map in place: each non-zero entry becomes the mean of its own and its non-zero edge
 * neighbours' values without the smallest and the largest (the mean of two; 0 when it has none). */
QZ_API qzi_rc ridge_wavelengths_smooth(uint16_t *map, int rows, int cols);

/*
 * Estimates the ridge wavelength of each block from the strongest peaks of the spectrum of the window of
 * 32 x 32 pixels centred on the block. The optional outputs, one byte per block, receive the wavelength in
 * pixels of a map that is smoothed, filled wherever no estimate was found (10 pixels where there is none at
 * all) and blurred; the frequency code round(1024 / wavelength) before the map was smoothed, 0 where no
 * estimate in shortest..longest was found; and the doubled angle of the wave vector, 256 to the turn, 0
 * where no peak was found. A flat block leaves its direction entry as it was. The block orientation and
 * reliability are not read and may be NULL.
 */
QZ_API qzi_rc ridge_wavelengths_fft(const uint8_t *pixels, int rows, int cols, int block_size, int longest,
                                    int shortest, const uint8_t *block_orientation, int block_rows,
                                    int block_cols, const uint8_t *block_reliability, uint8_t *wavelengths,
                                    uint8_t *frequencies, uint8_t *directions);

/*
 * Filters each 16 x 16 tile whose blocks touch the mask with the Gabor filter of every pixel's class
 * (orientation in 16 bins of the half turn, wavelength 5..15 pixels, three quality levels: the lower ones
 * take the gains squared or cubed), in the spectrum of the 32 x 32 window around the tile. Per pixel: the
 * wavelength in pixels, the orientation 256 to the turn and the quality 0..100; one mask byte per block.
 * out receives rows x cols signed values, saturated, and 0 outside the filtered tiles. A block size of 0
 * filters nothing.
 */
QZ_API qzi_rc bal_gabor_filter_32(const uint8_t *pixels, int rows, int cols, const uint8_t *wavelengths,
                                  const uint8_t *orientations, const uint8_t *block_mask,
                                  const uint8_t *quality, int block_rows, int block_cols, int block_size,
                                  int8_t *out);
