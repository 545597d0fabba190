// Moving an extraction result into the coordinate range of a compact card.
#include <string.h>

#include <algorithm>

#include "algorithm/formats/card.h"

namespace
{

// Whole blocks to cut off, but never the one that holds the first minutia.
int blocks_to_drop(Extent extent, int block_size)
{
    return std::clamp((extent.max - MAX_CARD_PIXEL) / block_size + 1, 0, extent.min / block_size);
}

bool can_crop(const qz_field_block &field, int block_size, int top, int left)
{
    return field.rows == 0 || (field.block_size == block_size && top < field.rows && left < field.cols);
}

void crop_grid(uint8_t *cells, int rows, int cols, int top, int left)
{
    if (!cells)
        return;
    for (int row = top; row < rows; row++)
        memmove(cells + (row - top) * (cols - left), cells + row * cols + left, cols - left);
}

void crop_field(qz_field_block *field, int top, int left)
{
    if (field->rows == 0)
        return;
    constexpr int FINE = QZ_FINE_GRID_FACTOR;
    crop_grid(field->cells, field->rows, field->cols, top, left);
    crop_grid(field->fine, FINE * field->rows, FINE * field->cols, FINE * top, FINE * left);
    field->rows -= top;
    field->cols -= left;
}

// Its cells need not divide the shift: those that leave the image entirely are dropped.
void crop_zonal_quality(qz_zonal_quality_block *zonal, int x_shift, int y_shift)
{
    if (zonal->cell_height == 0 || zonal->cell_width == 0)
        return;
    const int top = std::min<int>(y_shift / zonal->cell_height, zonal->rows);
    const int left = std::min<int>(x_shift / zonal->cell_width, zonal->cols);
    crop_grid(zonal->cells, zonal->rows, zonal->cols, top, left);
    zonal->rows -= top;
    zonal->cols -= left;
}

// What lies before the shift lands on the edge.
void shift_back(uint16_t *coordinate, int shift)
{
    *coordinate = std::max(*coordinate - shift, 0);
}

template <typename Point, size_t CAPACITY>
void shift_points(Point (&points)[CAPACITY], size_t count, int x_shift, int y_shift)
{
    for (size_t i = 0; i < std::min(count, CAPACITY); i++) {
        shift_back(&points[i].x, x_shift);
        shift_back(&points[i].y, y_shift);
    }
}

} // namespace

void qz_normalize_for_isocc(qz_template_container *container)
{
    if (!container)
        return;
    minutiastruct &record = container->minutiae;
    if (record.rows <= MAX_CARD_PIXEL && record.cols <= MAX_CARD_PIXEL)
        return;
    const Extent x = minutiae_extent(record.minutiae, record.count, &qz_minutia::x);
    const Extent y = minutiae_extent(record.minutiae, record.count, &qz_minutia::y);
    if (std::max(x.max, y.max) <= MAX_CARD_PIXEL || std::max(x.max - x.min, y.max - y.min) > MAX_CARD_PIXEL)
        return;

    const int block_size = container->orientation.rows ? container->orientation.block_size : 1;
    if (block_size == 0)
        return;
    const int left = blocks_to_drop(x, block_size), top = blocks_to_drop(y, block_size);
    if (!can_crop(container->orientation, block_size, top, left) ||
        !can_crop(container->frequency, block_size, top, left))
        return;

    const int x_shift = left * block_size, y_shift = top * block_size;
    shift_points(record.minutiae, record.count, x_shift, y_shift);
    shift_points(container->cores.cores, container->cores.count, x_shift, y_shift);
    shift_points(container->deltas.deltas, container->deltas.count, x_shift, y_shift);
    crop_field(&container->orientation, top, left);
    crop_field(&container->frequency, top, left);
    crop_zonal_quality(&container->zonal_quality, x_shift, y_shift);
    shift_back(&record.cols, x_shift);
    shift_back(&record.rows, y_shift);
}
