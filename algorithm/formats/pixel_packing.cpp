#include "algorithm/formats/pixel_packing.h"

namespace
{

constexpr uint8_t LOWEST_SET_GREY = 129;

struct packing {
    uint32_t bits;
    uint32_t per_byte;
    bool high_first;
};

// By format.
constexpr packing PACKINGS[] = {{8, 1, true}, {1, 8, true}, {4, 2, true}, {1, 8, false}, {4, 2, false}};

uint32_t shift_of(const packing &p, uint32_t place_in_byte)
{
    return p.bits * (p.high_first ? p.per_byte - 1 - place_in_byte : place_in_byte);
}

} // namespace

uint32_t packed_row_size(uint32_t width, uint32_t format)
{
    const uint32_t per_byte = PACKINGS[format].per_byte;
    return width / per_byte + (width % per_byte != 0);
}

void unpack_pixels(const uint8_t *packed, uint32_t count, uint32_t format, uint8_t *grey)
{
    const packing &p = PACKINGS[format];
    for (const uint8_t *const end = grey + count; grey < end; packed++) {
        for (uint32_t place = 0; place < p.per_byte && grey < end; place++) {
            const uint32_t value = *packed >> shift_of(p, place);
            *grey++ = p.bits == 1 ? (value & 1) * UINT8_MAX : value << (8 - p.bits);
        }
    }
}

uint32_t pack_pixels(uint8_t *pixels, uint32_t count, uint32_t format)
{
    const packing &p = PACKINGS[format];
    const uint32_t size = count / p.per_byte;
    const uint8_t *grey = pixels;
    for (uint32_t i = 0; i < size; i++) {
        uint8_t byte = 0;
        for (uint32_t place = 0; place < p.per_byte; place++, grey++) {
            const uint32_t value = p.bits == 1 ? *grey >= LOWEST_SET_GREY : *grey >> (8 - p.bits);
            byte |= value << shift_of(p, place);
        }
        pixels[i] = byte;
    }
    return size;
}
