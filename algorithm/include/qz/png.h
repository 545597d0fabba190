/* Fingerprint images as PNG files. Files are written as 8-bit grey; 8-bit grey, palette (the indices
 * taken as grey) and RGBA files are read.
 *
 * An image blob (BIR) is the tag C3, a BER length, a 12-byte header and the pixels. The header holds,
 * big-endian: 2 reserved bytes, the pixel format, 1 reserved byte, then as 16 bits each the horizontal and
 * vertical resolution, the width and the height. In a file it travels as the text chunk "QZBIR".
 *
 * Each conversion answers 0 or: QZI_RC_INVALID_ARGUMENT (missing argument, unknown format),
 * QZI_RC_FILE_OPEN, QZI_RC_INVALID_INPUT (no PNG file, a damaged one, or a failed write),
 * QZ_RC_OUT_OF_MEMORY (also for an image of 2 GiB or more), or a code named with it. */
#pragma once

#include "qz/result.h"

/* Pixel formats. Unpacked, a set bit is 255 and a nibble v is 16 v; packed, 129 and above sets a bit. */
#define QZPNG_FORMAT_GREY8 0u
#define QZPNG_FORMAT_1BIT_HIGH_FIRST 1u
#define QZPNG_FORMAT_4BIT_HIGH_FIRST 2u
#define QZPNG_FORMAT_1BIT_LOW_FIRST 3u
#define QZPNG_FORMAT_4BIT_LOW_FIRST 4u

/* The writers take packed pixels with each row starting on a new byte. */
QZ_API qzi_rc qzpng_buffer_to_pngfile(const uint8_t *pixels, uint32_t width, uint32_t height, uint32_t format,
                                      const char *path);
/* QZI_RC_INVALID_RECORD for a malformed blob, or one whose format is not GREY8 or 1BIT_HIGH_FIRST. */
QZ_API qzi_rc qzpng_bir_to_pngfile(const uint8_t *blob, uint32_t blob_size, const char *path);

/* The readers pack the whole image as one stream, dropping a last partial byte. Free the result with
 * qzpng_free; on failure the outputs are cleared. QZI_RC_UNSUPPORTED for another PNG layout,
 * QZI_RC_INVALID_PARAMETER for more than one "QZBIR" chunk. width and height may be NULL. */
QZ_API qzi_rc qzpng_pngfile_to_buffer(const char *path, uint32_t format, uint8_t **pixels, uint32_t *width,
                                      uint32_t *height);
/* A file without the chunk gets a GREY8 header of 500 dpi (250 for 96 x 96 pixels). Also
 * QZI_RC_INVALID_PARAMETER for a malformed chunk or an image too large for a blob. */
QZ_API qzi_rc qzpng_pngfile_to_bir(const char *path, uint8_t **blob, uint32_t *blob_size);
QZ_API qzi_rc qzpng_free(void *buffer);

/* There is nothing to prepare or release. A first argument other than 0 answers
 * QZI_RC_RESERVED_ARGUMENT, a second one QZI_RC_INVALID_ARGUMENT. */
QZ_API qzi_rc qzpng_initialize(uint32_t reserved1, uint32_t reserved2);
QZ_API qzi_rc qzpng_release(void);
