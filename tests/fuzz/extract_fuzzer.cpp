// Feeds images of any size and content to the extraction front end, in every output format.
#include <stdlib.h>
#include <string.h>

#include "qz/extractor.h"
#include "qz/minutiae.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4)
        return 0;
    // Sides up to 191 pixels keep each run short; the pixels repeat to fill the image.
    const int rows = data[0] % 192, cols = data[1] % 192;
    const uint8_t format = data[2] % 9;
    const uint16_t flags = static_cast<uint16_t>((data[3] << 1) & 0x07FE);
    const uint8_t *pixels = data + 4;
    const size_t count = size - 4;
    const size_t area = size_t(rows) * size_t(cols);
    uint8_t *image = static_cast<uint8_t *>(malloc(area ? area : 1));
    for (size_t i = 0; i < area; i++)
        image[i] = count ? pixels[i % count] : 0;
    uint8_t *out = nullptr;
    uint32_t out_size = 0;
    const qzi_rc rc = bal_extract_template(image, rows, cols, 0, 0, 0, 0, 64, 21,
                                           static_cast<uint16_t>(flags | 0x2000), format, &out, &out_size);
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
