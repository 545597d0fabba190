// Loads and stores of multi-byte fields in either byte order, at any alignment.
#pragma once

#include <stdint.h>

inline uint16_t load_be16(const uint8_t *p)
{
    // The bytes 0x12, 0x34 give 0x1234 whatever the host's byte order.
    return p[0] << 8 | p[1];
}

inline void store_be16(uint8_t *p, uint16_t value)
{
    p[0] = value >> 8;
    p[1] = value;
}

inline uint32_t load_be24(const uint8_t *p)
{
    return p[0] << 16 | p[1] << 8 | p[2];
}

// Writes exactly three bytes; bits 24 to 31 of the value are dropped.
inline void store_be24(uint8_t *p, uint32_t value)
{
    p[0] = value >> 16;
    p[1] = value >> 8;
    p[2] = value;
}

inline uint32_t load_be32(const uint8_t *p)
{
    // The top byte is widened to unsigned first, because a byte of 128 or more shifted by 24 would
    // not fit a signed int.
    return uint32_t{p[0]} << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

inline void store_be32(uint8_t *p, uint32_t value)
{
    p[0] = value >> 24;
    p[1] = value >> 16;
    p[2] = value >> 8;
    p[3] = value;
}

inline uint16_t load_le16(const uint8_t *p)
{
    return p[0] | p[1] << 8;
}

inline void store_le16(uint8_t *p, uint16_t value)
{
    p[0] = value;
    p[1] = value >> 8;
}

inline uint32_t load_le24(const uint8_t *p)
{
    // Three bytes stay below 2^24, so plain int shifts suffice and the top byte of the result is
    // zero.
    return p[0] | p[1] << 8 | p[2] << 16;
}

inline void store_le24(uint8_t *p, uint32_t value)
{
    p[0] = value;
    p[1] = value >> 8;
    p[2] = value >> 16;
}

inline uint32_t load_le32(const uint8_t *p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24;
}

inline void store_le32(uint8_t *p, uint32_t value)
{
    p[0] = value;
    p[1] = value >> 8;
    p[2] = value >> 16;
    p[3] = value >> 24;
}
