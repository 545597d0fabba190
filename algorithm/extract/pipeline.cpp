// The minutiae extractor: from a grey image to minutiae, ridge fields, reference points and quality.
#include <stdlib.h>
#include <string.h>

#include "imaging/binarize.h"
#include "imaging/crop.h"
#include "imaging/enhance.h"
#include "imaging/median.h"
#include "imaging/normalize.h"
#include "imaging/orientation.h"
#include "imaging/quality.h"
#include "imaging/resample.h"
#include "imaging/segment.h"
#include "imaging/singular.h"
#include "imaging/thinning.h"
#include "imaging/utilities.h"
#include "qz/extractor.h"

namespace
{

// Side of a square block in pixels. The mask and the coarse field grids hold one cell per block,
// so images are kept at multiples of it and a block index is a pixel index divided by 12.
constexpr int BLOCK = 12;
constexpr int SCALE = 1;
// The crop rounds these limits down to whole blocks: 1125 rows give 93 blocks or 1116 rows, while
// 804 columns are exactly 67 blocks.
constexpr int MAX_ROWS = 1125;
constexpr int MAX_COLS = 804;
constexpr int LONGEST_WAVELENGTH = 18;
constexpr int SHORTEST_WAVELENGTH = 5;
constexpr int MAX_SINGULARITIES = 16;

// Asks for at least one byte, because malloc(0) may return null; a null result here therefore
// always means out of memory.
uint8_t *bytes(size_t n)
{
    return static_cast<uint8_t *>(malloc(n ? n : 1));
}

// The work images of one run; everything is freed at the end whatever happens.
struct work {
    // Each pointer starts as null so that the destructor can run after a return at any stage. The
    // struct owns its buffers, so copying it would free them twice.
    uint8_t *ghostless = nullptr;
    uint8_t *image = nullptr; // whole blocks
    uint8_t *mask = nullptr;
    uint8_t *copy = nullptr; // before normalisation, for the wavelengths
    uint8_t *block_orientation = nullptr;
    uint8_t *reliability = nullptr;
    uint8_t *pixel_orientation = nullptr;
    uint8_t *quality = nullptr;
    uint8_t *smoothed = nullptr;
    uint8_t *scratch = nullptr;
    uint8_t *block_wavelength = nullptr;
    uint8_t *pixel_wavelength = nullptr;
    int8_t *enhanced = nullptr;
    uint8_t *ridge = nullptr;
    uint8_t *valley = nullptr;
    uint8_t *counts = nullptr;
    // Holds only row pointers into ridge or valley; the pixels belong to those buffers, and
    // freeing the table leaves them alone.
    uint8_t **row_table = nullptr;

    ~work()
    {
        free(ghostless);
        free(image);
        free(mask);
        free(copy);
        free(block_orientation);
        free(reliability);
        free(pixel_orientation);
        free(quality);
        free(smoothed);
        free(scratch);
        free(block_wavelength);
        free(pixel_wavelength);
        free(enhanced);
        free(ridge);
        free(valley);
        free(counts);
        free(row_table);
    }
};

// Takes the pointer by reference so that the member itself becomes null. Without that, the
// destructor of work would free the same buffer again. Used to drop large images as soon as their
// last reader is done.
template <typename T>
void release(T *&p)
{
    free(p);
    p = nullptr;
}

// Allocates a field block's cells for the grid of the run.
bool prepare_field(qz_field_block *field, int brows, int bcols)
{
    // Cells of an earlier run are replaced, so the pointer must be null or come from malloc. After
    // a failed allocation it is null, not dangling.
    free(field->cells);
    field->cells = bytes(static_cast<size_t>(brows) * static_cast<size_t>(bcols));
    if (!field->cells)
        return false;
    memset(field->cells, 0, static_cast<size_t>(brows) * static_cast<size_t>(bcols));
    // The narrowing to eight bits holds because fields are prepared after the crop, when the grid
    // is at most 93 by 67 blocks.
    field->rows = static_cast<uint8_t>(brows);
    field->cols = static_cast<uint8_t>(bcols);
    field->block_size = BLOCK;
    // Provisional origin; bal_extract writes the real one at its end, once every step has
    // succeeded.
    field->x_origin = 0;
    field->y_origin = 0;
    return true;
}

// Zeroes the cells of each block whose mask byte is 0. The mask has one byte per block, while
// cells has factor by factor entries per block. With bcols 3 and factor 2 a row has 6 cells, so
// block (1, 2) clears cells 16 to 17 and 22 to 23.
void clear_masked_blocks(uint8_t *cells, const uint8_t *mask, int brows, int bcols, int factor)
{
    const int cols = bcols * factor;
    for (int br = 0; br < brows; br++) {
        for (int bc = 0; bc < bcols; bc++) {
            if (mask[br * bcols + bc])
                continue;
            for (int r = 0; r < factor; r++)
                memset(&cells[(br * factor + r) * cols + bc * factor], 0, static_cast<size_t>(factor));
        }
    }
}

// Expects lo <= hi; the lower bound is tested first.
int clamp(int v, int lo, int hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

} // namespace

// Runs the stages in a fixed order on one shared set of work images and writes the results into
// the container. Optional blocks are computed only when their request flag is set. On an error
// return the container may already be partly filled, so its contents count only with QZ_RC_OK.
extern "C" qzi_rc bal_extract(uint8_t *pixels, int32_t rows, int32_t cols, qz_template_container *container)
{
    // With the hand-over flag this function owns pixels and must free them on every path,
    // including the early refusals. Without it the pointer is null and each free below does
    // nothing.
    uint8_t *handed_over = container->flags & BAL_EXTRACT_HANDED_OVER ? pixels : nullptr;
    if (container->flags & (BAL_EXTRACT_SPEED | BAL_EXTRACT_HALF_RES)) {
        free(handed_over);
        return QZI_RC_UNSUPPORTED;
    }
    if (rows <= 0 || cols <= 0) {
        free(handed_over);
        return QZI_RC_INVALID_ARGUMENT;
    }
    // From here on a plain return is enough to clean up, apart from handed_over and the crop's two
    // local buffers.
    work w;
    const size_t area = static_cast<size_t>(rows) * static_cast<size_t>(cols);
    w.ghostless = bytes(area + 64 + bal_image_pad_bytes(rows, cols, BLOCK, 1) +
                        static_cast<size_t>(rows / BLOCK + 1) * static_cast<size_t>(cols / BLOCK + 1));
    if (!w.ghostless) {
        free(handed_over);
        return QZ_RC_OUT_OF_MEMORY;
    }
    bal_ghost_remove_bs(pixels, rows, cols, w.ghostless, BLOCK);
    // The later steps read the ghostless image, so the input can go now, before the larger buffers
    // are allocated.
    free(handed_over);
    pixels = nullptr;

    // Whole blocks; the offsets say where the padded image's origin lies in the input.
    int prows = 0, pcols = 0, row_offset = 0, col_offset = 0;
    // w.image is passed by address, so the new image belongs to w and is freed with it.
    qzi_rc rc = bal_resize_block_size(w.ghostless, rows, cols, BLOCK, 0, &w.image, &prows, &pcols, &row_offset,
                                      &col_offset);
    if (rc != QZ_RC_OK)
        return rc;
    release(w.ghostless);
    int brows = prows / BLOCK, bcols = pcols / BLOCK;

    w.mask = bytes(static_cast<size_t>(brows) * static_cast<size_t>(bcols));
    if (!w.mask)
        return QZ_RC_OUT_OF_MEMORY;
    rc = bal_segment_image_scale(w.image, prows, pcols, brows, bcols, BLOCK, w.mask, SCALE);
    if (rc != QZ_RC_OK)
        return rc;
    int32_t centre_row = 0, centre_col = 0;
    // The centre is needed before the crop, since the window is placed around it.
    bal_segmentation_center(w.mask, brows, bcols, BLOCK, prows, pcols, &centre_row, &centre_col);

    // Very large prints: a window around the centre, kept inside the image.
    if (prows > MAX_ROWS || pcols > MAX_COLS) {
        // Each side is limited on its own; one that is within its limit keeps its full length, and
        // its offset is clamped to 0.
        const int crows = BLOCK * ((prows < MAX_ROWS ? prows : MAX_ROWS) / BLOCK);
        const int ccols = BLOCK * ((pcols < MAX_COLS ? pcols : MAX_COLS) / BLOCK);
        int top = centre_row <= crows / 2 ? 0 : (centre_row - crows / 2) / BLOCK * BLOCK;
        int left = centre_col <= ccols / 2 ? 0 : (centre_col - ccols / 2) / BLOCK * BLOCK;
        // Keeps the window inside the image. With 1200 rows and centre row 900, crows is 1116 and
        // top is (900 - 558) / 12 * 12 = 336, which is clamped to 84. The bounds are multiples of
        // BLOCK, so top stays one too.
        top = clamp(top, 0, prows - crows);
        left = clamp(left, 0, pcols - ccols);
        uint8_t *image = bytes(static_cast<size_t>(crows) * static_cast<size_t>(ccols));
        uint8_t *mask = bytes(static_cast<size_t>(crows / BLOCK) * static_cast<size_t>(ccols / BLOCK));
        // These two buffers are not yet owned by w, so a failure of either must free both by hand.
        if (!image || !mask) {
            free(image);
            free(mask);
            return QZ_RC_OUT_OF_MEMORY;
        }
        bal_crop_image(w.image, prows, pcols, crows, ccols, top, left, image);
        // The mask is cut by the same window in block units. This is exact only because top, left
        // and the window's sides are whole blocks.
        bal_crop_image(w.mask, brows, bcols, crows / BLOCK, ccols / BLOCK, top / BLOCK, left / BLOCK, mask);
        free(w.image);
        free(w.mask);
        w.image = image;
        w.mask = mask;
        prows = crows;
        pcols = ccols;
        brows = crows / BLOCK;
        bcols = ccols / BLOCK;
        // The offsets now turn window coordinates into input coordinates by addition: with a
        // padding offset of -4 and top 84, window row 0 is input row 80. The centre moves the
        // opposite way, so that adding the offset later gives the same input point.
        row_offset += top;
        col_offset += left;
        centre_row -= top;
        centre_col -= left;
    }
    const size_t parea = static_cast<size_t>(prows) * static_cast<size_t>(pcols);
    const size_t blocks = static_cast<size_t>(brows) * static_cast<size_t>(bcols);

    w.copy = bytes(parea);
    if (!w.copy)
        return QZ_RC_OUT_OF_MEMORY;
    // Source and target sizes are equal. The copy must be taken here, because the next call writes
    // the normalised image over w.image.
    bal_scale_bilinear(w.image, prows, pcols, w.copy, prows, pcols);
    rc = bal_normalize_locally(w.image, prows, pcols, w.mask, BLOCK, brows, bcols, 150, 120, w.image);
    if (rc != QZ_RC_OK)
        return rc;

    // A null pointer stands for a field that was not requested; the rest of the function tests
    // these pointers instead of the flags.
    qz_field_block *orientation = container->orientation.flags & QZ_BLOCK_REQUESTED ? &container->orientation : nullptr;
    qz_field_block *frequency = container->frequency.flags & QZ_BLOCK_REQUESTED ? &container->frequency : nullptr;
    if (orientation && !prepare_field(orientation, brows, bcols))
        return QZ_RC_OUT_OF_MEMORY;
    w.block_orientation = bytes(blocks);
    w.reliability = bytes(blocks);
    w.pixel_orientation = bytes(parea);
    w.quality = bytes(parea);
    if (!w.block_orientation || !w.reliability || !w.pixel_orientation || !w.quality)
        return QZ_RC_OUT_OF_MEMORY;
    rc = ridge_orientations_scale(w.image, prows, pcols, w.mask, w.block_orientation, w.reliability, brows, bcols,
                                  BLOCK, orientation ? orientation->cells : nullptr, SCALE);
    if (rc != QZ_RC_OK)
        return rc;
    // One orientation per pixel, used by the two smoothing filters, the Gabor filter, the
    // singularity search and the last minutia filter.
    scale_up_orientation(w.block_orientation, brows, bcols, BLOCK, w.pixel_orientation, prows, pcols);

    uint8_t finger_quality = 0;
    uint32_t foreground = 0;
    rc = bal_image_quality_qual(w.image, prows, pcols, brows, bcols, BLOCK, w.mask, w.reliability, prows, pcols,
                                &finger_quality, &foreground, SCALE);
    // Runs only if the first quality step succeeded; the check below covers both calls.
    if (rc == QZ_RC_OK)
        rc = bal_quality_from_reliability(w.reliability, w.mask, brows, bcols, BLOCK, w.quality, prows, pcols);
    if (rc != QZ_RC_OK)
        return rc;

    // Smoothing along the ridges; the filters leave their margins as they were.
    w.smoothed = bytes(parea);
    w.scratch = bytes(parea);
    if (!w.smoothed || !w.scratch)
        return QZ_RC_OUT_OF_MEMORY;
    // Filled beforehand so that the margins the filter skips hold image data and not uninitialised
    // memory.
    memcpy(w.smoothed, w.image, parea);
    rc = oriented_median(w.image, prows, pcols, w.pixel_orientation, w.smoothed);
    if (rc != QZ_RC_OK)
        return rc;
    // The second filter needs its source apart from its target. The target already holds the
    // median result, so the margins stay valid here as well.
    memcpy(w.scratch, w.smoothed, parea);
    rc = oriented_mean(w.scratch, prows, pcols, w.pixel_orientation, w.smoothed);
    if (rc != QZ_RC_OK)
        return rc;
    release(w.scratch);

    if (frequency && !prepare_field(frequency, brows, bcols))
        return QZ_RC_OUT_OF_MEMORY;
    w.block_wavelength = bytes(blocks);
    w.pixel_wavelength = bytes(parea);
    if (!w.block_wavelength || !w.pixel_wavelength)
        return QZ_RC_OUT_OF_MEMORY;
    // Wavelengths are measured on the copy taken before normalisation, but with the orientations
    // found on the normalised image.
    rc = ridge_wavelengths_fft(w.copy, prows, pcols, BLOCK, LONGEST_WAVELENGTH, SHORTEST_WAVELENGTH,
                               w.block_orientation, brows, bcols, w.reliability, w.block_wavelength,
                               frequency ? frequency->cells : nullptr, orientation ? orientation->cells : nullptr);
    if (rc != QZ_RC_OK)
        return rc;
    // The copy stays alive, as the fine grid below may still need it.
    release(w.image);
    scale_up_bilinear_uint8(w.block_wavelength, brows, bcols, BLOCK, w.pixel_wavelength, prows, pcols);

    if (frequency) {
        // Must follow the wavelength step, which is given these cells as output.
        clear_masked_blocks(frequency->cells, w.mask, brows, bcols, 1);
        if (orientation)
            clear_masked_blocks(orientation->cells, w.mask, brows, bcols, 1);
    }
    // The fine grid needs both fields, though its flag is read from the frequency field alone.
    if (frequency && orientation && (frequency->flags & QZ_BLOCK_FINE_REQUESTED)) {
        const int frows = QZ_FINE_GRID_FACTOR * brows, fcols = QZ_FINE_GRID_FACTOR * bcols;
        const size_t fine = static_cast<size_t>(frows) * static_cast<size_t>(fcols);
        free(frequency->fine);
        free(orientation->fine);
        frequency->fine = bytes(fine);
        orientation->fine = bytes(fine);
        if (!frequency->fine || !orientation->fine)
            return QZ_RC_OUT_OF_MEMORY;
        memset(frequency->fine, 0, fine);
        memset(orientation->fine, 0, fine);
        // The same analysis with smaller blocks and no block orientations or reliabilities passed
        // in; only the two fine grids receive results.
        rc = ridge_wavelengths_fft(w.copy, prows, pcols, BLOCK / QZ_FINE_GRID_FACTOR, LONGEST_WAVELENGTH,
                                   SHORTEST_WAVELENGTH, nullptr, frows, fcols, nullptr, nullptr, frequency->fine,
                                   orientation->fine);
        if (rc != QZ_RC_OK)
            return rc;
        clear_masked_blocks(frequency->fine, w.mask, brows, bcols, QZ_FINE_GRID_FACTOR);
        clear_masked_blocks(orientation->fine, w.mask, brows, bcols, QZ_FINE_GRID_FACTOR);
    }

    w.enhanced = static_cast<int8_t *>(malloc(parea));
    if (!w.enhanced)
        return QZ_RC_OUT_OF_MEMORY;
    rc = bal_gabor_filter_32(w.smoothed, prows, pcols, w.pixel_wavelength, w.pixel_orientation, w.mask, w.quality,
                             brows, bcols, BLOCK, w.enhanced);
    if (rc != QZ_RC_OK)
        return rc;
    release(w.copy);
    release(w.smoothed);

    w.ridge = bytes(parea);
    w.valley = bytes(parea);
    if (!w.ridge || !w.valley)
        return QZ_RC_OUT_OF_MEMORY;
    rc = bal_binarize_local_histogram_threshold(w.enhanced, w.quality, prows, pcols, w.mask, BLOCK, 47, w.ridge,
                                                w.valley);
    if (rc != QZ_RC_OK)
        return rc;
    release(w.enhanced);
    // Since the image is whole blocks, both computed arguments come to 1: 804 + 1 - 12 * 67 = 1.
    bal_binarize_remove_edges(w.ridge, w.valley, prows, pcols, 1, pcols + 1 - BLOCK * bcols, 1,
                              prows + 1 - BLOCK * brows);
    bal_binarize_remove_dots(w.ridge, w.valley, w.quality, prows, pcols);
    // The pixel orientation and wavelength images are still those scaled up from the block arrays, which
    // nothing has changed since: the later steps use them as they are.

    qz_core_block *cores = container->cores.flags & QZ_BLOCK_REQUESTED ? &container->cores : nullptr;
    qz_delta_block *deltas = container->deltas.flags & QZ_BLOCK_REQUESTED ? &container->deltas : nullptr;
    if (cores || deltas) {
        bal_singularity list[MAX_SINGULARITIES];
        int found = 0;
        rc = bal_find_singularities_poincare(w.pixel_orientation, w.quality, prows, pcols, list, &found,
                                             MAX_SINGULARITIES);
        if (rc != QZ_RC_OK)
            return rc;
        // Either target may be null when only cores or only deltas were requested.
        bal_convert_singularities(list, found, pcols, cores, deltas);
    }
    release(w.block_orientation);
    release(w.block_wavelength);
    release(w.reliability);
    minutiastruct *m = &container->minutiae;
    m->finger_quality = finger_quality;

    if (container->zonal_quality.flags & QZ_BLOCK_REQUESTED) {
        // Negative offsets come from padding and are raised to 0, because the cast to uint16_t
        // would turn -4 into 65532.
        rc = bal_quality_image_to_field(w.quality, rows, cols, static_cast<uint16_t>(prows),
                                        static_cast<uint16_t>(pcols),
                                        static_cast<uint16_t>(row_offset > 0 ? row_offset : 0),
                                        static_cast<uint16_t>(col_offset > 0 ? col_offset : 0), BLOCK, BLOCK,
                                        &container->zonal_quality);
        if (rc != QZ_RC_OK)
            return rc;
    }
    if (container->debug_image.flags & QZ_BLOCK_REQUESTED) {
        qz_debug_image_block *debug = &container->debug_image;
        free(debug->pixels);
        debug->pixels = bytes(area);
        if (!debug->pixels)
            return QZ_RC_OUT_OF_MEMORY;
        memset(debug->pixels, 255, area);
        // Drawn before thinning, which works on w.ridge in place; later the picture would show
        // only the skeleton. The buffer has the input's size and belongs to the container.
        bal_image_draw_image(debug->pixels, rows, cols, w.ridge, static_cast<uint16_t>(prows),
                             static_cast<uint16_t>(pcols), col_offset, row_offset, 256);
        debug->rows = static_cast<uint16_t>(rows);
        debug->cols = static_cast<uint16_t>(cols);
    }

    w.row_table = static_cast<uint8_t **>(malloc(sizeof(uint8_t *) * static_cast<size_t>(prows)));
    w.counts = bytes(parea);
    if (!w.row_table || !w.counts)
        return QZ_RC_OUT_OF_MEMORY;
    bal_images_1D_to_2D(w.ridge, prows, pcols, w.row_table);
    rc = bal_contour_thin_scale(w.row_table, prows, pcols, SCALE);
    if (rc != QZ_RC_OK)
        return rc;
    // The table is pointed at the valley image only after the ridge image is thinned, so one table
    // serves both.
    bal_images_1D_to_2D(w.valley, prows, pcols, w.row_table);
    rc = bal_contour_thin_scale(w.row_table, prows, pcols, SCALE);
    if (rc != QZ_RC_OK)
        return rc;

    // Junctions of the valley skeleton are ridge endings; those of the ridge skeleton bifurcations.
    int32_t count = 0;
    m->rows = static_cast<uint16_t>(prows);
    m->cols = static_cast<uint16_t>(pcols);
    m->resolution = QZ_MINUTIAE_RESOLUTION;
    // Both calls share the list and the running count. The ridge call comes last, so w.counts goes
    // on to the edge filter together with w.ridge as that call left it.
    bal_extract_bifurcations(w.valley, prows, pcols, 1, w.quality, m->minutiae, &count, w.counts, SCALE);
    bal_extract_bifurcations(w.ridge, prows, pcols, 0, w.quality, m->minutiae, &count, w.counts, SCALE);
    count = bal_remove_duplicate_minutiae(m->minutiae, count, SCALE);
    count = bal_remove_edge_endpoints(m->minutiae, count, w.ridge, w.counts, w.pixel_wavelength, prows, pcols, SCALE);
    count = bal_orientation_difference(m->minutiae, count, w.pixel_orientation, prows, pcols, SCALE);
    for (int i = 0; i < count; i++) {
        qz_minutia &mi = m->minutiae[i];
        // Stored relative to the shortest wavelength, so 9 pixels become code 4. This must come
        // before the shift to input coordinates, since x and y index the work image here.
        mi.wavelength_code = static_cast<uint8_t>(w.pixel_wavelength[mi.y * pcols + mi.x] - SHORTEST_WAVELENGTH);
    }
    m->count = static_cast<uint8_t>(count);
    if (m->count > m->max_minutiae) {
        // The best qualities stay; the sort is stable, so earlier minutiae win among equals.
        bal_sort_minutiae(m, BAL_ORDER_QUALITY | BAL_ORDER_DESCENDING, 0, 0);
        m->count = m->max_minutiae;
    }

    // Back to the input's coordinates. Minutiae found in the padding stay on the image's edge.
    for (int i = 0; i < m->count; i++) {
        qz_minutia &mi = m->minutiae[i];
        // A minutia at row 2 with offset -4 would land on row -2 and is moved to row 0.
        mi.y = static_cast<uint16_t>(clamp(mi.y + row_offset, 0, rows - 1));
        mi.x = static_cast<uint16_t>(clamp(mi.x + col_offset, 0, cols - 1));
    }
    // Replaces the work image's size set earlier, to match the shifted coordinates.
    m->rows = static_cast<uint16_t>(rows);
    m->cols = static_cast<uint16_t>(cols);
    for (int i = 0; cores && i < cores->count; i++) {
        cores->cores[i].y = static_cast<uint16_t>(cores->cores[i].y + row_offset);
        cores->cores[i].x = static_cast<uint16_t>(cores->cores[i].x + col_offset);
    }
    for (int i = 0; deltas && i < deltas->count; i++) {
        deltas->deltas[i].y = static_cast<uint16_t>(deltas->deltas[i].y + row_offset);
        deltas->deltas[i].x = static_cast<uint16_t>(deltas->deltas[i].x + col_offset);
    }
    qz_field_block *fields[2] = {orientation, frequency};
    for (qz_field_block *field : fields) {
        if (field) {
            // Signed, because padding can put the grid's origin outside the input.
            field->x_origin = static_cast<int16_t>(col_offset);
            field->y_origin = static_cast<int16_t>(row_offset);
        }
    }
    container->centre_y = centre_row + row_offset;
    container->centre_x = centre_col + col_offset;
    container->image_quality = finger_quality;
    container->quality_area = foreground;

    // The caller's order is applied last: the centre is in input coordinates, so the minutiae must
    // be in them too.
    bal_sort_minutiae(m, m->order, container->centre_y, container->centre_x);
    return QZ_RC_OK;
}
