#include "qz/tlv.h"

#include <string.h>

#include <algorithm>

#include "algorithm/core/bytes.h"

static_assert(offsetof(tlv_item, length) == 4 && offsetof(tlv_item, value) == 8);

namespace
{

// The first byte of a tag.
constexpr int CLASS_SHIFT = 6;
constexpr uint8_t CONSTRUCTED_BIT = 0x20;
constexpr uint8_t NUMBER_MASK = 0x1F;

constexpr uint32_t MAX_TAG_NUMBER = 127;
// Set in the first byte of a length whose low bits count the bytes that follow.
constexpr uint8_t LONG_FORM = 0x80;
constexpr uint32_t MAX_LENGTH_BYTES = 4;
constexpr int MAX_OPEN_FRAMES = 8;

// The bytes of one level that are still to be read.
struct frame {
    const uint8_t *next;
    uint32_t remaining;
};

uint32_t announced_tag_bytes(uint8_t first)
{
    return (first & NUMBER_MASK) == NUMBER_MASK ? 2 : 1;
}

uint32_t announced_length_bytes(uint8_t first)
{
    return first < LONG_FORM ? 1 : 1 + (first - LONG_FORM);
}

bool read_next(frame *from, tlv_item *item)
{
    const uint32_t size = tlv_read_validate(from->next, item, from->remaining);
    from->next += size;
    from->remaining -= size;
    return size != 0;
}

} // namespace

uint16_t tlv_construct_tag(uint32_t tag_class, int constructed, uint32_t number)
{
    if (number > MAX_TAG_NUMBER)
        return 0;
    const uint32_t flags =
        std::min(tag_class, TLV_CLASS_PRIVATE) << CLASS_SHIFT | (constructed ? CONSTRUCTED_BIT : 0);
    return number < NUMBER_MASK ? flags | number : (flags | NUMBER_MASK) << 8 | number;
}

uint32_t tlv_get_bytes_for_tag(uint16_t tag)
{
    const uint8_t high = tag >> 8;
    const uint8_t low = tag;
    if (high == 0)
        return announced_tag_bytes(low) == 1 ? 1 : 0;
    return announced_tag_bytes(high) == 2 && low != 0 && low <= MAX_TAG_NUMBER ? 2 : 0;
}

uint32_t tlv_write_tag(uint8_t *buffer, uint16_t tag)
{
    const uint32_t size = tlv_get_bytes_for_tag(tag);
    if (size == 1)
        buffer[0] = tag;
    else if (size == 2)
        store_be16(buffer, tag);
    return size;
}

uint32_t tlv_read_tag(const uint8_t *buffer, uint16_t *tag)
{
    const uint16_t read = announced_tag_bytes(buffer[0]) == 1 ? buffer[0] : load_be16(buffer);
    const uint32_t size = tlv_get_bytes_for_tag(read);
    *tag = size ? read : 0;
    return size;
}

uint32_t tlv_get_bytes_for_length(uint32_t length)
{
    if (length < LONG_FORM)
        return 1;
    if (length <= UINT8_MAX)
        return 2;
    return length <= UINT16_MAX ? 3 : 4;
}

uint32_t tlv_write_length(uint8_t *buffer, uint32_t length)
{
    if (length > TLV_MAX_LENGTH)
        return 0;
    const uint32_t size = tlv_get_bytes_for_length(length);
    buffer[0] = size == 1 ? length : LONG_FORM + (size - 1);
    for (uint32_t i = size - 1; i > 0; i--, length >>= 8)
        buffer[i] = length;
    return size;
}

uint32_t tlv_read_length(const uint8_t *buffer, uint32_t *length)
{
    const uint32_t size = announced_length_bytes(buffer[0]);
    *length = buffer[0] < LONG_FORM ? buffer[0] : 0;
    if (buffer[0] == LONG_FORM || size > MAX_LENGTH_BYTES)
        return 0;
    for (uint32_t i = 1; i < size; i++)
        *length = *length << 8 | buffer[i];
    return size;
}

uint32_t tlv_get_tag_class(uint16_t tag)
{
    const uint32_t size = tlv_get_bytes_for_tag(tag);
    return size ? tag >> (8 * (size - 1) + CLASS_SHIFT) : TLV_CLASS_PRIVATE;
}

int tlv_is_constructed(uint16_t tag)
{
    const uint32_t size = tlv_get_bytes_for_tag(tag);
    return size ? tag & (CONSTRUCTED_BIT << 8 * (size - 1)) : 0;
}

int tlv_is_primitive(uint16_t tag)
{
    return !tlv_is_constructed(tag);
}

uint32_t tlv_write(uint8_t *buffer, const tlv_item *item)
{
    if (!tlv_get_bytes_for_tag(item->tag) || item->length > TLV_MAX_LENGTH)
        return 0;
    uint32_t header = tlv_write_tag(buffer, item->tag);
    header += tlv_write_length(buffer + header, item->length);
    if (item->length)
        memcpy(buffer + header, item->value, item->length);
    return header + item->length;
}

uint32_t tlv_read(const uint8_t *buffer, tlv_item *item)
{
    return tlv_read_validate(buffer, item, UINT32_MAX);
}

uint32_t tlv_read_validate(const uint8_t *buffer, tlv_item *item, uint32_t available)
{
    *item = {};
    // A tag is always followed by at least one length byte.
    if (available == 0 || available <= announced_tag_bytes(buffer[0]))
        return 0;
    uint16_t tag;
    const uint32_t tag_size = tlv_read_tag(buffer, &tag);
    if (!tag_size)
        return 0;
    const uint32_t header = tag_size + announced_length_bytes(buffer[tag_size]);
    uint32_t length;
    if (header > available || !tlv_read_length(buffer + tag_size, &length) || length > available - header)
        return 0;
    *item = {tag, length, buffer + header};
    return header + length;
}

uint32_t tlv_get_buffer_length(const uint8_t *buffer)
{
    uint16_t tag;
    uint32_t length;
    const uint32_t tag_size = tlv_read_tag(buffer, &tag);
    if (!tag_size || !tlv_read_length(buffer + tag_size, &length))
        return 0;
    return tag_size + tlv_get_bytes_for_length(length) + length;
}

qzi_rc tlv_validate(const uint8_t *buffer, uint32_t size)
{
    frame frames[MAX_OPEN_FRAMES] = {{buffer, size}};
    int open = 1;
    while (open > 0) {
        tlv_item item;
        if (!read_next(&frames[open - 1], &item))
            return QZI_RC_INVALID_RECORD;
        if (frames[open - 1].remaining == 0)
            open--;
        if (tlv_is_constructed(item.tag)) {
            if (open == MAX_OPEN_FRAMES)
                return QZI_RC_INVALID_RECORD;
            frames[open++] = {item.value, item.length};
        }
    }
    return QZ_RC_OK;
}

int tlv_find_tag(const uint8_t *buffer, uint32_t size, uint16_t tag, tlv_item *item)
{
    frame rest = {buffer, size};
    while (read_next(&rest, item)) {
        if (item->tag == tag)
            return 1;
    }
    return 0;
}

int tlv_find_nested_tag(const uint8_t *buffer, uint32_t size, const uint16_t *path, uint32_t path_length,
                        tlv_item *item)
{
    for (uint32_t i = 0; i < path_length; i++) {
        if (!tlv_find_tag(buffer, size, path[i], item))
            return 0;
        buffer = item->value;
        size = item->length;
    }
    return 1;
}
