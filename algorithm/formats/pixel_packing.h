// Between 8-bit grey and the packed pixel formats QZPNG_FORMAT_*.
#pragma once

#include "qz/png.h"

inline bool is_pixel_format(uint32_t format)
{
    return format <= QZPNG_FORMAT_4BIT_LOW_FIRST;
}

// The bytes of a packed row, a last partial one included.
uint32_t packed_row_size(uint32_t width, uint32_t format);
void unpack_pixels(const uint8_t *packed, uint32_t count, uint32_t format, uint8_t *grey);
// Packs in place, dropping a last partial byte, and answers the packed size.
uint32_t pack_pixels(uint8_t *pixels, uint32_t count, uint32_t format);
