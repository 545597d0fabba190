#include "qz/reader.h"

#include <string.h>

#include "algorithm/core/object.h"

struct qz_reader {
    uint32_t refs;
    char id[QZ_READER_MAX_STRING + 1];
    char name[QZ_READER_MAX_STRING + 1];
    uint32_t is_swipe;
    uint16_t width;
    uint16_t height;
    uint16_t hres;
    uint16_t vres;
    qz_reader_ops ops;
    void *context;
    void (*destroy)(qz_reader *);
};

namespace
{

void reader_default_destroy(qz_reader *reader)
{
    free(reader);
}

void copy_string(char (&to)[QZ_READER_MAX_STRING + 1], const char *from)
{
    if (from)
        strncpy(to, from, QZ_READER_MAX_STRING);
    to[QZ_READER_MAX_STRING] = '\0';
}

// A side in 500-dpi pixels.
uint32_t side_at_500_dpi(uint16_t pixels, uint16_t resolution)
{
    return resolution ? uint32_t{pixels} * 500u / resolution : pixels;
}

} // namespace

qz_reader *qz_reader_create(const char *id, const char *name, uint32_t is_swipe, uint16_t width, uint16_t height,
                            uint16_t hres, uint16_t vres, const qz_reader_ops *ops, void *context)
{
    if (!ops)
        return nullptr;
    qz_reader *reader = object_create(reader_default_destroy);
    if (!reader)
        return nullptr;
    copy_string(reader->id, id);
    copy_string(reader->name, name);
    reader->is_swipe = is_swipe;
    reader->width = width;
    reader->height = height;
    reader->hres = hres;
    reader->vres = vres;
    reader->ops = *ops;
    reader->context = context;
    return reader;
}

qz_reader *qz_reader_retain(qz_reader *reader)
{
    return object_retain(reader);
}

void qz_reader_delete(qz_reader *reader)
{
    object_delete(reader);
}

const char *qz_reader_get_id(const qz_reader *reader)
{
    return reader->id;
}

const char *qz_reader_get_name(const qz_reader *reader)
{
    return reader->name;
}

uint32_t qz_reader_is_swipe(const qz_reader *reader)
{
    return reader->is_swipe;
}

uint16_t qz_reader_get_width(const qz_reader *reader)
{
    return reader->width;
}

uint16_t qz_reader_get_height(const qz_reader *reader)
{
    return reader->height;
}

uint16_t qz_reader_get_horizontal_resolution(const qz_reader *reader)
{
    return reader->hres;
}

uint16_t qz_reader_get_vertical_resolution(const qz_reader *reader)
{
    return reader->vres;
}

void *qz_reader_get_context(const qz_reader *reader)
{
    return reader->context;
}

uint32_t qz_reader_get_image_area(const qz_reader *reader)
{
    // At a few dpi a side grows to 2^25 pixels: multiply in 64 bits and saturate.
    const uint64_t w = side_at_500_dpi(reader->width, reader->hres);
    const uint64_t h = side_at_500_dpi(reader->height, reader->vres);
    const uint64_t area = (2 * w * h + 387) / 775;
    return area > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(area);
}

qz_rc qz_reader_capture_start(qz_reader *reader, uintptr_t a, uintptr_t b)
{
    if (!reader)
        return QZ_RC_INVALID_ARGUMENT;
    return reader->ops.capture_start ? reader->ops.capture_start(reader, a, b) : QZ_RC_NOT_SUPPORTED;
}

qz_rc qz_reader_capture_stop(qz_reader *reader, uintptr_t a, uintptr_t b)
{
    if (!reader)
        return QZ_RC_INVALID_ARGUMENT;
    return reader->ops.capture_stop ? reader->ops.capture_stop(reader, a, b) : QZ_RC_NOT_SUPPORTED;
}

qz_rc qz_reader_capture_image(qz_reader *reader, qz_reader_callback callback, void *user_data, uint32_t timeout_ms)
{
    if (!reader)
        return QZ_RC_INVALID_ARGUMENT;
    return reader->ops.capture_image ? reader->ops.capture_image(reader, callback, user_data, timeout_ms)
                                     : QZ_RC_NOT_SUPPORTED;
}

qz_rc qz_reader_capture_cancel(qz_reader *reader)
{
    if (!reader)
        return QZ_RC_INVALID_ARGUMENT;
    return reader->ops.capture_cancel ? reader->ops.capture_cancel(reader) : QZ_RC_NOT_SUPPORTED;
}
