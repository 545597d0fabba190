// The image object: its life, its pixel buffer and its quality value.
#include "algorithm/core/image.h"

#include <string.h>

#include "algorithm/core/object.h"

// Pins render at the third pointer-sized slot, so a change of the table's layout that moves it
// fails to compile.
static_assert(offsetof(qz_image_render_ops, render) == 2 * sizeof(void *));

static void close_renderer(qz_image *image)
{
    // The fields are cleared after closing because a set render_ops means elsewhere that the
    // pixels are still to be rendered, and because close must not run twice on one context.
    image->render_ops->close(image->render_ctx);
    image->render_ops = nullptr;
    image->render_ctx = nullptr;
}

// Lets go of the pixels without freeing them, which is what a handover to the caller needs.
// Anything that must be freed has to be freed before this.
static void forget_pixels(qz_image *image)
{
    image->pixels = nullptr;
    image->release = nullptr;
    image->release_ctx = nullptr;
}

static void drop_pixels(qz_image *image)
{
    // Borrowed pixels go back through their release callback and owned ones through free. An image
    // still waiting to be rendered has null pixels, which free ignores, and closes its renderer
    // below.
    if (image->release)
        image->release(image->release_ctx);
    if (!image->not_owned)
        free(image->pixels);
    forget_pixels(image);
    if (image->render_ops)
        close_renderer(image);
}

static void qz_image_destroy(qz_image *image)
{
    drop_pixels(image);
    qz_quality_delete(image->quality);
    free(image);
}

static qz_image *create_record(uint16_t rows, uint16_t cols, uint16_t vres, uint16_t hres,
                               uint32_t impression)
{
    qz_image *image = object_create(qz_image_destroy);
    if (!image)
        return nullptr;
    image->rows = rows;
    image->cols = cols;
    image->vres = vres;
    image->hres = hres;
    image->impression = impression;
    return image;
}

static bool allocate_pixels(qz_image *image)
{
    const uint32_t size = qz_image_get_nbr_of_pixels(image);
    // malloc(0) may answer null, which would read as a failure.
    image->pixels = static_cast<uint8_t *>(malloc(size ? size : 1));
    // Equals the pixel count, not the single byte allocated for an empty image.
    image->buffer_size = size;
    return image->pixels;
}

qz_image *image_allocate(uint16_t rows, uint16_t cols, uint16_t vres, uint16_t hres, uint32_t impression)
{
    qz_image *image = create_record(rows, cols, vres, hres, impression);
    if (image && !allocate_pixels(image)) {
        // Deleting the record runs the usual destroy path, where freeing the null pixels does
        // nothing.
        qz_image_delete(image);
        return nullptr;
    }
    return image;
}

qz_image *qz_image_create(uint16_t rows, uint16_t cols, uint16_t vres, uint16_t hres, const uint8_t *pixels,
                          uint32_t impression)
{
    qz_image *image = image_allocate(rows, cols, vres, hres, impression);
    if (!image)
        return nullptr;
    // Null pixels ask for a blank image, which cropping and flipping use as their canvas.
    if (pixels)
        memcpy(image->pixels, pixels, image->buffer_size);
    else
        memset(image->pixels, QZ_IMAGE_BACKGROUND, image->buffer_size);
    return image;
}

qz_image *qz_image_create_mre(uint16_t rows, uint16_t cols, uint16_t vres, uint16_t hres,
                              const uint8_t *pixels, uint32_t impression, uint32_t buffer_size, int is_const,
                              void (*release)(void *), void *release_ctx)
{
    const uint32_t size = uint32_t{rows} * cols;
    // A buffer size of 0 means exactly rows * cols. For 10 rows of 20 columns, 0 becomes 200, 150
    // is refused and 256 is accepted and kept.
    if (buffer_size == 0)
        buffer_size = size;
    // When null is returned, here or below, release has not been called, so the pixels remain the
    // caller's to dispose of.
    if (!pixels || size > buffer_size)
        return nullptr;
    qz_image *image = create_record(rows, cols, vres, hres, impression);
    if (!image)
        return nullptr;
    image->pixels = const_cast<uint8_t *>(pixels);
    // From here on the image never frees these pixels itself; at most it calls release.
    image->not_owned = 1;
    image->buffer_size = buffer_size;
    image->mr_writable = !is_const;
    image->release = release;
    image->release_ctx = release_ctx;
    return image;
}

qz_image *qz_image_create_mr(uint16_t rows, uint16_t cols, uint16_t vres, uint16_t hres,
                             const uint8_t *pixels, uint32_t impression)
{
    return qz_image_create_mre(rows, cols, vres, hres, pixels, impression, 0, 0, nullptr, nullptr);
}

qz_image *qz_image_create_render(const qz_image_render_ops *ops, uintptr_t a, uintptr_t b, uintptr_t c,
                                 uintptr_t d)
{
    qz_image *image = object_create(qz_image_destroy);
    if (!image)
        return nullptr;
    if (ops->open(a, b, c, d, &image->render_ctx, &image->rows, &image->cols, &image->vres, &image->hres,
                  &image->impression) != 0) {
        qz_image_delete(image);
        return nullptr;
    }
    // Set after open has succeeded, so that the delete on the failure path above does not close a
    // renderer that never opened.
    image->render_ops = ops;
    return image;
}

qz_image *qz_image_retain(qz_image *image)
{
    return object_retain(image);
}

void qz_image_delete(qz_image *image)
{
    object_delete(image);
}

uint32_t qz_image_get_num_refs(const qz_image *image)
{
    return image ? image->refs : 0;
}

uint16_t qz_image_get_rows(const qz_image *image)
{
    return image->rows;
}

uint16_t qz_image_get_cols(const qz_image *image)
{
    return image->cols;
}

uint32_t qz_image_get_nbr_of_pixels(const qz_image *image)
{
    // Widened before multiplying; the largest product, 65535 * 65535, still fits 32 bits.
    return uint32_t{image->rows} * image->cols;
}

uint16_t qz_image_get_vertical_resolution(const qz_image *image)
{
    return image->vres;
}

uint16_t qz_image_get_horizontal_resolution(const qz_image *image)
{
    return image->hres;
}

uint32_t qz_image_get_impression_type(const qz_image *image)
{
    return image->impression;
}

const uint8_t *qz_image_get_pixels(qz_image *image)
{
    // The first call renders the whole image into an owned buffer and closes the renderer, and
    // later calls return that buffer. If allocation fails the renderer stays open, so the result
    // is null but a later call can try again.
    if (image->render_ops && allocate_pixels(image)) {
        image->render_ops->render(image->render_ctx, 0, 0, image->rows, image->cols, image->cols,
                                  image->pixels);
        close_renderer(image);
    }
    return image->pixels;
}

qz_image *image_copy_pixels(qz_image *image)
{
    // Reading the pixels may render the source, which is why it is not const here or in
    // qz_image_copy.
    const uint8_t *pixels = qz_image_get_pixels(image);
    if (!pixels)
        return nullptr;
    return qz_image_create(image->rows, image->cols, image->vres, image->hres, pixels, image->impression);
}

qz_image *qz_image_copy(qz_image *image)
{
    qz_image *copy = image_copy_pixels(image);
    if (!copy || !image->quality)
        return copy;
    copy->quality = qz_quality_copy(image->quality);
    // A copy lacking the quality value of its source would be misleading, so it is dropped and the
    // caller gets null.
    if (!copy->quality) {
        qz_image_delete(copy);
        return nullptr;
    }
    return copy;
}

void qz_image_set_quality_values(qz_image *image, qz_quality_value *quality)
{
    // Retain first: the image may hold the only reference to this very value.
    qz_quality_retain(quality);
    qz_quality_delete(image->quality);
    image->quality = quality;
}

qz_quality_value *qz_image_get_quality_values(const qz_image *image)
{
    // No reference is added: the pointer is the image's own, and replacing the quality value or
    // destroying the image gives up that reference.
    return image->quality;
}

uint8_t qz_image_get_quality(const qz_image *image)
{
    return image->quality ? qz_quality_get_image_quality(image->quality) : 0;
}

uint16_t qz_image_get_fingerprint_area(const qz_image *image)
{
    return image->quality ? qz_quality_get_area(image->quality) : 0;
}

uint8_t qz_image_get_fingerprint_condition(const qz_image *image)
{
    return image->quality ? qz_quality_get_condition(image->quality) : 0;
}

uint32_t qz_image_get_mr_size(const qz_image *image)
{
    // A renderer-backed image has no buffer before it is rendered, so its pixel count stands in.
    return image->buffer_size ? image->buffer_size : qz_image_get_nbr_of_pixels(image);
}

int qz_image_get_mr_const(const qz_image *image)
{
    return !image->mr_writable;
}

void qz_image_set_mr_const(qz_image *image, int is_const)
{
    image->mr_writable = !is_const;
}

void qz_image_mr_soft(qz_image *image)
{
    // Moves up from Normal alone, so an image that is already Weak stays Weak.
    if (image->mr_state == MrState::Normal)
        image->mr_state = MrState::Soft;
}

void qz_image_mr_weakify(qz_image *image)
{
    // An image still Normal is left as it is; qz_image_mr_weak goes to Weak from any state.
    if (image->mr_state == MrState::Soft)
        image->mr_state = MrState::Weak;
}

void qz_image_mr_weak(qz_image *image)
{
    image->mr_state = MrState::Weak;
}

// Whether calling `free_fn` on the pixels is all that the image would do to release them.
static bool can_hand_over(const qz_image *image, void (*free_fn)(void *))
{
    if (!image->pixels)
        return false;
    // Borrowed pixels qualify when their release callback is this very function and its context is
    // the pixel pointer; any other context would need a different call.
    if (image->not_owned)
        return image->release == free_fn && image->release_ctx == image->pixels;
    return free_fn == free;
}

static bool can_drop(const qz_image *image)
{
    // Borrowed pixels without a release callback are excluded, since dropping them would give
    // nothing back.
    return image->render_ops || (image->pixels && (!image->not_owned || image->release));
}

int qz_image_mr_release(qz_image *image, void (*free_fn)(void *))
{
    // Pixels are given up when the image is Weak and has a single reference, so no other holder
    // loses them.
    if (image->refs != 1 || image->mr_state != MrState::Weak)
        return 0;
    // With free_fn the pixels are forgotten, not freed, and freeing them passes to the caller, who
    // must have fetched the pointer beforehand. Without it the image drops them itself. Either way
    // the record and its geometry live on.
    if (free_fn && can_hand_over(image, free_fn)) {
        forget_pixels(image);
        return 1;
    }
    if (!free_fn && can_drop(image)) {
        drop_pixels(image);
        return 1;
    }
    return 0;
}
