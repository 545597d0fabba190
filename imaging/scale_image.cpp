// The image object's scalings: bilinear resampling of its pixels into a new image.
#include "imaging/resample.h"

#include "algorithm/core/image.h"

qz_image *qz_image_scale_size_res(qz_image *image, uint16_t rows, uint16_t cols, uint16_t vres, uint16_t hres)
{
    if (rows == 0 || cols == 0 || qz_image_get_nbr_of_pixels(image) == 0 || !qz_image_get_pixels(image))
        return nullptr;
    qz_image *scaled = image_allocate(rows, cols, vres, hres, image->impression);
    if (scaled)
        bal_scale_bilinear(image->pixels, image->rows, image->cols, scaled->pixels, rows, cols);
    return scaled;
}

qz_image *qz_image_scale_res(qz_image *image, uint16_t vres, uint16_t hres)
{
    return qz_image_scale_size_res(image, image_scale_dimension(image->rows, vres, image->vres),
                                   image_scale_dimension(image->cols, hres, image->hres), vres, hres);
}

qz_image *qz_image_scale_size(qz_image *image, uint16_t rows, uint16_t cols)
{
    const uint16_t vres = image_scale_dimension(image->vres, rows, image->rows);
    const uint16_t hres = image_scale_dimension(image->hres, cols, image->cols);
    // An unknown (zero) resolution stays unknown; a known one must not get lost.
    if ((image->vres && !vres) || (image->hres && !hres))
        return nullptr;
    return qz_image_scale_size_res(image, rows, cols, vres, hres);
}
