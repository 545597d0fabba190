// Feeds images of any size and content to the extraction front end, in every output format.
//
// An input is a shape byte, two size bytes, a format byte, a flag byte, then the pixels, repeated to fill
// the image. Extraction takes time in proportion to the image, so most images are small and a few large.
// The kind of shape is the shape byte plus a hash of the pixels: a mutant draws its kind afresh, so runs
// keep these shares however many large images the corpus collects, while the size bytes keep the size
// within a kind.
#include <stdlib.h>
#include <string.h>

#include "qz/extractor.h"
#include "qz/minutiae.h"

namespace
{

struct Shape {
    int rows, cols;
};

// The smallest side the extractor takes: three blocks.
constexpr int kSmallest = 36;
constexpr size_t kHeader = 5;

Shape shape_of(uint8_t kind, uint8_t a, uint8_t b)
{
    // 3 in 4: three blocks a side, with every remainder of a block (cut, grown, grown by one pixel).
    if (kind < 0xC0)
        return {kSmallest + a % 12, kSmallest + b % 12};
    // 1 in 8: up to the sensor's 144 x 64, either way up.
    if (kind < 0xE0) {
        const int along = kSmallest + a % 109, across = kSmallest + b % 29;
        return b & 0x80 ? Shape{across, along} : Shape{along, across};
    }
    // 3 in 32: a side too short, or none (16 x 16 is the dummy image's size).
    if (kind < 0xF8)
        return {a % 48, b % 48};
    // 7 in 256: a whole print, up to 255 on a side.
    if (kind < 0xFF)
        return {64 + a % 192, 64 + b % 192};
    // 1 in 256: a strip longer than the extractor's window, either way up.
    const int across = kSmallest + a % 12;
    return b & 0x80 ? Shape{1126 + b % 128, across} : Shape{across, 805 + b % 128};
}

uint8_t pixel_hash(const uint8_t *pixels, size_t count)
{
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < count; i++)
        hash = (hash ^ pixels[i]) * 16777619u;
    return uint8_t(hash ^ hash >> 8 ^ hash >> 16 ^ hash >> 24);
}

// Mostly formats with an output; 0 and 9 have none.
constexpr uint8_t kFormats[16] = {BAL_FORMAT_ISO, BAL_FORMAT_COMPACT_CARD, BAL_FORMAT_ANSI, BAL_FORMAT_EHM,
                                  BAL_FORMAT_CONTAINER, BAL_FORMAT_ISO, BAL_FORMAT_COMPACT_CARD, BAL_FORMAT_ANSI,
                                  BAL_FORMAT_EHM, BAL_FORMAT_CONTAINER, BAL_FORMAT_COMPACT_CARD, BAL_FORMAT_EHM,
                                  BAL_FORMAT_ISO, BAL_FORMAT_CONTAINER, 0, 9};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < kHeader)
        return 0;
    const uint8_t *pixels = data + kHeader;
    const size_t count = size - kHeader;
    const Shape shape = shape_of(uint8_t(data[0] + pixel_hash(pixels, count)), data[1], data[2]);
    const int rows = shape.rows, cols = shape.cols;
    const uint8_t format = kFormats[data[3] & 0x0F];
    uint16_t flags = static_cast<uint16_t>((data[4] << 1) & 0x01FE);
    if (data[3] & 0x10)
        flags |= BAL_EXTRACT_VERSION_3;
    if (data[3] & 0x20)
        flags |= BAL_EXTRACT_IMAGE;
    // The fine fields repeat the ridge estimate on a grid four times as fine: asked for one time in four.
    if ((data[3] & 0xC0) != 0xC0)
        flags &= ~BAL_EXTRACT_FINE_FIELDS;
    const size_t area = size_t(rows) * size_t(cols);
    uint8_t *image = static_cast<uint8_t *>(malloc(area ? area : 1));
    for (size_t i = 0; i < area; i++)
        image[i] = count ? pixels[i % count] : 0;
    uint8_t *out = nullptr;
    uint32_t out_size = 0;
    const qzi_rc rc =
        bal_extract_template(image, rows, cols, 0, 0, 0, 0, 64, 21,
                             static_cast<uint16_t>(flags | BAL_EXTRACT_HANDED_OVER), format, &out, &out_size);
    // Whatever the image, what the extractor finds lies inside it.
    if (rc == 0 && format == BAL_FORMAT_CONTAINER) {
        const auto *c = reinterpret_cast<const qz_template_container *>(out);
        for (int i = 0; i < c->minutiae.count; i++)
            if (c->minutiae.minutiae[i].y >= rows || c->minutiae.minutiae[i].x >= cols ||
                c->minutiae.minutiae[i].quality < 10 || c->minutiae.minutiae[i].quality > 100)
                abort();
    }
    bal_free_template(out);
    return 0;
}
