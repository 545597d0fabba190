#include "qz/png.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "algorithm/core/bytes.h"
#include "algorithm/formats/pixel_packing.h"
#include "algorithm/formats/png_file.h"
#include "qz/tlv.h"

namespace
{

constexpr uint8_t BLOB_TAG = 0xC3;

// The blob's image header.
constexpr uint32_t FORMAT_AT = 2;
constexpr uint32_t HRES_AT = 4;
constexpr uint32_t VRES_AT = 6;
constexpr uint32_t WIDTH_AT = 8;
constexpr uint32_t HEIGHT_AT = 10;
constexpr uint32_t HEADER_SIZE = 12;
static_assert(PNG_HEADER_TEXT_LENGTH == 2 * HEADER_SIZE);

constexpr uint16_t DEFAULT_DPI = 500;
// A square image of this side is taken to have half the resolution.
constexpr uint32_t LOW_RESOLUTION_SIDE = 96;

bool parse_header_text(const char *text, uint8_t *header)
{
    if (strspn(text, "0123456789abcdef") != PNG_HEADER_TEXT_LENGTH)
        return false;
    const auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    for (uint32_t i = 0; i < HEADER_SIZE; i++)
        header[i] = digit(text[2 * i]) << 4 | digit(text[2 * i + 1]);
    return is_pixel_format(header[FORMAT_AT]);
}

// Fills a zeroed header; false when the image's size does not fit its fields.
bool make_default_header(const png_grey_image &image, uint8_t *header)
{
    if (image.width > UINT16_MAX || image.height > UINT16_MAX)
        return false;
    const bool low_resolution = image.width == LOW_RESOLUTION_SIDE && image.height == LOW_RESOLUTION_SIDE;
    const uint16_t dpi = low_resolution ? DEFAULT_DPI / 2 : DEFAULT_DPI;
    store_be16(header + HRES_AT, dpi);
    store_be16(header + VRES_AT, dpi);
    store_be16(header + WIDTH_AT, image.width);
    store_be16(header + HEIGHT_AT, image.height);
    return true;
}

// Packs the image's pixels in place on the way.
qzi_rc make_blob(const png_grey_image &image, uint8_t **blob, uint32_t *blob_size)
{
    uint8_t header[HEADER_SIZE] = {};
    if (!(image.has_header_text ? parse_header_text(image.header_text, header)
                                : make_default_header(image, header)))
        return QZI_RC_INVALID_PARAMETER;
    const uint32_t pixel_bytes = pack_pixels(image.pixels, image.width * image.height, header[FORMAT_AT]);
    const uint32_t length = HEADER_SIZE + pixel_bytes;
    if (length > TLV_MAX_LENGTH)
        return QZI_RC_INVALID_PARAMETER;

    const uint32_t size = sizeof BLOB_TAG + tlv_get_bytes_for_length(length) + length;
    auto *next = static_cast<uint8_t *>(malloc(size));
    if (!next)
        return QZ_RC_OUT_OF_MEMORY;
    *blob = next;
    *blob_size = size;
    *next++ = BLOB_TAG;
    next += tlv_write_length(next, length);
    memcpy(next, header, HEADER_SIZE);
    memcpy(next + HEADER_SIZE, image.pixels, pixel_bytes);
    return QZ_RC_OK;
}

template <typename Value>
void set_if_given(Value *output, Value value = {})
{
    if (output)
        *output = value;
}

} // namespace

qzi_rc qzpng_buffer_to_pngfile(const uint8_t *pixels, uint32_t width, uint32_t height, uint32_t format,
                               const char *path)
{
    if (!pixels || !path || !is_pixel_format(format))
        return QZI_RC_INVALID_ARGUMENT;
    const png_source source = {width, height, format, pixels, nullptr};
    return png_file_write(path, &source);
}

qzi_rc qzpng_bir_to_pngfile(const uint8_t *blob, uint32_t blob_size, const char *path)
{
    if (!blob || !path)
        return QZI_RC_INVALID_ARGUMENT;
    tlv_item item;
    if (!tlv_read_validate(blob, &item, blob_size) || item.tag != BLOB_TAG || item.length < HEADER_SIZE)
        return QZI_RC_INVALID_RECORD;

    const uint8_t *header = item.value;
    char text[PNG_HEADER_TEXT_LENGTH + 1];
    for (uint32_t i = 0; i < HEADER_SIZE; i++)
        snprintf(text + 2 * i, sizeof "ff", "%02x", header[i]);
    const png_source source = {load_be16(header + WIDTH_AT), load_be16(header + HEIGHT_AT), header[FORMAT_AT],
                               header + HEADER_SIZE, text};
    if (source.format != QZPNG_FORMAT_GREY8 && source.format != QZPNG_FORMAT_1BIT_HIGH_FIRST)
        return QZI_RC_INVALID_RECORD;
    if (uint64_t{source.height} * packed_row_size(source.width, source.format) > item.length - HEADER_SIZE)
        return QZI_RC_INVALID_RECORD;
    return png_file_write(path, &source);
}

qzi_rc qzpng_pngfile_to_buffer(const char *path, uint32_t format, uint8_t **pixels, uint32_t *width,
                               uint32_t *height)
{
    set_if_given(pixels);
    set_if_given(width);
    set_if_given(height);
    if (!path || !pixels)
        return QZI_RC_INVALID_ARGUMENT;
    png_grey_image image;
    if (const qzi_rc rc = png_file_read(path, &image))
        return rc;
    if (!is_pixel_format(format)) {
        free(image.pixels);
        return QZI_RC_INVALID_ARGUMENT;
    }
    pack_pixels(image.pixels, image.width * image.height, format);
    *pixels = image.pixels;
    set_if_given(width, image.width);
    set_if_given(height, image.height);
    return QZ_RC_OK;
}

qzi_rc qzpng_pngfile_to_bir(const char *path, uint8_t **blob, uint32_t *blob_size)
{
    set_if_given(blob);
    set_if_given(blob_size);
    if (!path || !blob || !blob_size)
        return QZI_RC_INVALID_ARGUMENT;
    png_grey_image image;
    if (const qzi_rc rc = png_file_read(path, &image))
        return rc;
    const qzi_rc rc = make_blob(image, blob, blob_size);
    free(image.pixels);
    return rc;
}

qzi_rc qzpng_free(void *buffer)
{
    free(buffer);
    return QZ_RC_OK;
}

qzi_rc qzpng_initialize(uint32_t reserved1, uint32_t reserved2)
{
    if (reserved1)
        return QZI_RC_RESERVED_ARGUMENT;
    return reserved2 ? QZI_RC_INVALID_ARGUMENT : QZ_RC_OK;
}

qzi_rc qzpng_release()
{
    return QZ_RC_OK;
}
