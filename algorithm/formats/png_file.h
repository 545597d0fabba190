// Grey images to and from PNG files: the only code that calls libpng.
#pragma once

#include "qz/result.h"

// The length of a well-formed "QZBIR" text.
constexpr size_t PNG_HEADER_TEXT_LENGTH = 24;

struct png_source {
    uint32_t width;
    uint32_t height;
    uint32_t format;
    const uint8_t *pixels;   // each row starts on a new byte
    const char *header_text; // null for a file without the chunk
};

struct png_grey_image {
    uint8_t *pixels; // the caller frees them
    uint32_t width;
    uint32_t height;
    bool has_header_text;
    char header_text[PNG_HEADER_TEXT_LENGTH + 1]; // empty when the file's has another length
};

qzi_rc png_file_write(const char *path, const png_source *source);
// On failure there is nothing to free.
qzi_rc png_file_read(const char *path, png_grey_image *image);
