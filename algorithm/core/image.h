// The image record, for the operations that build new images in place.
#pragma once

#include "qz/image.h"

enum class MrState : uint32_t { Normal, Soft, Weak };

struct qz_image {
    uint32_t refs;
    uint8_t *pixels; // null while a renderer stands in, and once released; written only when owned
    uint16_t rows;
    uint16_t cols;
    uint16_t vres;
    uint16_t hres;
    uint32_t impression;
    const qz_image_render_ops *render_ops;
    void *render_ctx;
    qz_quality_value *quality;
    uint8_t not_owned;
    uint32_t buffer_size;
    uint32_t mr_writable;
    MrState mr_state;
    void (*release)(void *);
    void *release_ctx;
    void (*destroy)(qz_image *);
};

// An owning, const image whose pixels the caller has yet to write; null when memory runs out.
qz_image *image_allocate(uint16_t rows, uint16_t cols, uint16_t vres, uint16_t hres, uint32_t impression);

// An owning copy of the pixels and geometry alone; null when the pixels cannot be had.
qz_image *image_copy_pixels(qz_image *image);

// value * numerator / denominator as a side or a resolution; 0 when undefined or beyond 16 bits.
inline uint16_t image_scale_dimension(uint16_t value, uint16_t numerator, uint16_t denominator)
{
    const uint32_t scaled = denominator ? uint32_t{value} * numerator / denominator : 0;
    return scaled <= UINT16_MAX ? scaled : 0;
}
