/* Fixed-point Fourier transforms of 32, 128 and 256 points.
 *
 * Every input word must lie within +-2^20; the arithmetic then stays inside 32 bits. The functions
 * cannot fail, allocate nothing and keep no state. Buffers need no more than int32_t's alignment.
 *
 * An image is N x N words, row by row. Its half spectrum is two arrays (real, imaginary) of N rows x
 * (N/2 + 1) columns: entry [v][u] has vertical frequency v (v - N above N/2) and horizontal frequency
 * u. The columns left out are the conjugates of [(N - v) mod N][N - u]. */
#pragma once

#include "qz/api.h"

/* Forward complex transform of N words, scaled by 1/N. Input and output must not overlap. */
QZ_API void fftn32(const int32_t *in_re, const int32_t *in_im, int32_t *out_re, int32_t *out_im);
QZ_API void fftn128(const int32_t *in_re, const int32_t *in_im, int32_t *out_re, int32_t *out_im);
QZ_API void fftn256(const int32_t *in_re, const int32_t *in_im, int32_t *out_re, int32_t *out_im);

/* Image to half spectrum, scaled by 1/N^2: entry [0][0] is the mean. The buffers must not overlap. */
QZ_API void fftn2d32(const int32_t *image, int32_t *re, int32_t *im);
QZ_API void fftn2d128(const int32_t *image, int32_t *re, int32_t *im);
QZ_API void fftn2d256(const int32_t *image, int32_t *re, int32_t *im);

/* Half spectrum to image, also scaled by 1/N^2, so a round trip divides the image by N^2.
 * `work` is N x (N/2 + 1) words of scratch. It may be `im` itself, which is then lost; otherwise
 * the buffers must not overlap. */
QZ_API void fftni2d32(const int32_t *re, const int32_t *im, int32_t *image, int32_t *work);
QZ_API void fftni2d128(const int32_t *re, const int32_t *im, int32_t *image, int32_t *work);
QZ_API void fftni2d256(const int32_t *re, const int32_t *im, int32_t *image, int32_t *work);

typedef void (*fftn2d_fn)(const int32_t *image, int32_t *re, int32_t *im);
typedef void (*fftni2d_fn)(const int32_t *re, const int32_t *im, int32_t *image, int32_t *work);

enum { FFT_LOG2_SLOTS = 9 };

/* The whole-image transforms by log2 N: slots 7 and 8 are filled, the others are NULL.
 * In memory the second table directly follows the first. */
QZ_API const fftn2d_fn fftn2d_by_log2[FFT_LOG2_SLOTS];
QZ_API const fftni2d_fn fftni2d_by_log2[FFT_LOG2_SLOTS];
