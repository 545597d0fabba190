// libpng reports errors by longjmp. Each setjmp stands in a function that owns nothing and changes no
// local; its caller holds the resources and releases them on every path.
#include "algorithm/formats/png_file.h"

#include <png.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "algorithm/formats/pixel_packing.h"

namespace
{

constexpr char HEADER_KEY[] = "QZBIR";
constexpr int SIGNATURE_SIZE = 8;
constexpr int BIT_DEPTH = 8;
constexpr uint32_t RGBA_SIZE = 4;
// The largest block that the phone can allocate; hosts keep to it too.
constexpr uint64_t MAX_IMAGE_BYTES = INT32_MAX;

// Jumps by itself: were it to return, libpng would print the message before jumping.
[[noreturn]] void qzpng_error_handler(png_structp png, png_const_charp)
{
    longjmp(png_jmpbuf(png), 1);
}

void qzpng_warning_handler(png_structp, png_const_charp) {}

void attach(png_structp png, FILE *file)
{
    png_set_error_fn(png, nullptr, qzpng_error_handler, qzpng_warning_handler);
    png_init_io(png, file);
}

void write_image(png_structp png, png_infop info, const png_source *source, uint8_t *row)
{
    png_set_IHDR(png, info, source->width, source->height, BIT_DEPTH, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color_8 significant_bits = {};
    significant_bits.gray = BIT_DEPTH;
    png_set_sBIT(png, info, &significant_bits);
    if (source->header_text) {
        png_text text = {};
        text.compression = PNG_TEXT_COMPRESSION_NONE;
        text.key = const_cast<char *>(HEADER_KEY);
        text.text = const_cast<char *>(source->header_text);
        png_set_text(png, info, &text, 1);
    }
    png_write_info(png, info);
    const size_t stride = packed_row_size(source->width, source->format);
    for (uint32_t y = 0; y < source->height; y++) {
        unpack_pixels(source->pixels + y * stride, source->width, source->format, row);
        png_write_row(png, row);
    }
    png_write_end(png, info);
}

qzi_rc try_write_image(png_structp png, png_infop info, FILE *file, const png_source *source, uint8_t *row)
{
    if (setjmp(png_jmpbuf(png)))
        return QZI_RC_INVALID_INPUT;
    attach(png, file);
    write_image(png, info, source, row);
    return QZ_RC_OK;
}

qzi_rc write_and_close(FILE *file, const png_source *source, uint8_t *row)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    const qzi_rc rc = info ? try_write_image(png, info, file, source, row) : QZI_RC_INVALID_INPUT;
    png_destroy_write_struct(&png, &info);
    // A small image is only written out here, so this is where a full disk shows.
    return fclose(file) == 0 ? rc : QZI_RC_INVALID_INPUT;
}

// False when the file has more than one.
bool take_header_text(png_structp png, png_infop info, png_grey_image *image)
{
    png_textp texts;
    const int count = png_get_text(png, info, &texts, nullptr);
    for (int i = 0; i < count; i++) {
        if (strcmp(texts[i].key, HEADER_KEY) != 0)
            continue;
        if (image->has_header_text)
            return false;
        image->has_header_text = true;
        if (strlen(texts[i].text) == PNG_HEADER_TEXT_LENGTH)
            memcpy(image->header_text, texts[i].text, sizeof image->header_text);
    }
    return true;
}

// 0 for a layout that is not supported.
uint32_t pixel_size_of(png_structp png, png_infop info)
{
    if (png_get_bit_depth(png, info) != BIT_DEPTH)
        return 0;
    const int type = png_get_color_type(png, info);
    if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_PALETTE)
        return 1;
    return type == PNG_COLOR_TYPE_RGB_ALPHA ? RGBA_SIZE : 0;
}

void rgba_to_grey(uint8_t *pixels, uint32_t count)
{
    const uint8_t *rgba = pixels;
    for (uint32_t i = 0; i < count; i++, rgba += RGBA_SIZE)
        pixels[i] = (rgba[0] + rgba[1] + rgba[2]) / 3;
}

qzi_rc read_image(png_structp png, png_infop info, png_grey_image *image)
{
    png_set_sig_bytes(png, SIGNATURE_SIZE);
    png_read_info(png, info);
    if (!take_header_text(png, info, image))
        return QZI_RC_INVALID_PARAMETER;
    const uint32_t pixel_size = pixel_size_of(png, info);
    if (!pixel_size)
        return QZI_RC_UNSUPPORTED;

    image->width = png_get_image_width(png, info);
    image->height = png_get_image_height(png, info);
    const uint64_t stride = uint64_t{image->width} * pixel_size;
    if (stride * image->height > MAX_IMAGE_BYTES)
        return QZ_RC_OUT_OF_MEMORY;
    image->pixels = static_cast<uint8_t *>(malloc(stride * image->height));
    if (!image->pixels)
        return QZ_RC_OUT_OF_MEMORY;

    for (int passes = png_set_interlace_handling(png); passes > 0; passes--) {
        for (uint32_t y = 0; y < image->height; y++)
            png_read_row(png, image->pixels + y * stride, nullptr);
    }
    if (pixel_size == RGBA_SIZE)
        rgba_to_grey(image->pixels, image->width * image->height);
    return QZ_RC_OK;
}

qzi_rc try_read_image(png_structp png, png_infop info, FILE *file, png_grey_image *image)
{
    if (setjmp(png_jmpbuf(png)))
        return QZI_RC_INVALID_INPUT;
    attach(png, file);
    return read_image(png, info, image);
}

qzi_rc read_stream(FILE *file, png_grey_image *image)
{
    png_byte signature[SIGNATURE_SIZE];
    if (fread(signature, sizeof signature, 1, file) != 1 || png_sig_cmp(signature, 0, sizeof signature) != 0)
        return QZI_RC_INVALID_INPUT;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    const qzi_rc rc = info ? try_read_image(png, info, file, image) : QZI_RC_INVALID_INPUT;
    png_destroy_read_struct(&png, &info, nullptr);
    return rc;
}

} // namespace

qzi_rc png_file_write(const char *path, const png_source *source)
{
    // libpng would refuse an empty image too, but only after an existing file has been emptied.
    if (source->width == 0 || source->height == 0)
        return QZI_RC_INVALID_INPUT;
    if (uint64_t{source->width} * source->height > MAX_IMAGE_BYTES)
        return QZ_RC_OUT_OF_MEMORY;
    auto *row = static_cast<uint8_t *>(malloc(source->width));
    if (!row)
        return QZ_RC_OUT_OF_MEMORY;
    FILE *file = fopen(path, "wb");
    const qzi_rc rc = file ? write_and_close(file, source, row) : QZI_RC_FILE_OPEN;
    free(row);
    return rc;
}

qzi_rc png_file_read(const char *path, png_grey_image *image)
{
    *image = {};
    FILE *file = fopen(path, "rb");
    if (!file)
        return QZI_RC_FILE_OPEN;
    const qzi_rc rc = read_stream(file, image);
    fclose(file);
    if (rc != QZ_RC_OK) {
        free(image->pixels);
        *image = {};
    }
    return rc;
}
