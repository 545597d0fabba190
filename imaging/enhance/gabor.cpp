/*
 * Filters an image in square tiles through the frequency domain, giving each pixel the gain table
 * that its own wavelength, orientation and quality select. A tile is transformed once with a
 * margin around it, its pixels are sorted into classes, and each class present gets its own
 * filtered spectrum and inverse transform, from which only that class's pixels are taken. Tables
 * and class lists live in one work block that is shared by all tiles of a call. Tiles that the
 * block mask does not select stay zero.
 */
#include <cstdlib>
#include <cstring>

#include "imaging/enhance.h"
#include "imaging/enhance/gabor_kernels.h"
#include "imaging/fft.h"
#include "imaging/pixels.h"

const gabor::Kernels gabor::portable_kernels = make_kernels<fft::Lanes4>();

namespace
{

using namespace gabor;

constexpr int kTilePixels = kTile * kTile;
constexpr int kBins = 16, kWavelengthClasses = 11;
constexpr int kLevelClasses = kBins * kWavelengthClasses, kClasses = kLevelClasses * kQualityLevels;
// Bins 0 to 8 have tables of their own; bins 9 to 15 borrow those of 7 down to 1, mirrored.
constexpr int kTableBins = kBins / 2 + 1;
constexpr int16_t kNone = -1;

// Everything a call needs, allocated once. A gain table is decoded the first time a class needs it, and
// its mirror image in v (row k to row -k) likewise; bit u of its columns is set where column u has a gain.
struct Work {
    int32_t window[kSize * kSize];
    int32_t re[kCoefficients], im[kCoefficients];
    int32_t filtered_re[kCoefficients], filtered_im[kCoefficients];
    // heads holds the first pixel of each class and links the pixel after each one. All heads must
    // be kNone when a tile starts.
    int16_t heads[kClasses], links[kTilePixels];
    const Kernels *kernels;
    bool decoded[2][GABOR_KERNEL_COUNT];
    uint32_t columns[GABOR_KERNEL_COUNT];
    uint8_t gains[2][GABOR_KERNEL_COUNT][GABOR_KERNEL_GAINS];
};

void decode(const uint8_t *run, uint8_t *gains)
{
    // A byte with its high bit set is followed by that many literal gains, any other byte stands
    // for that many zeros, and 0 ends the run. So 03 82 05 09 00 in hex gives 0, 0, 0, 5, 9 and
    // zeros to the end.
    int at = 0;
    for (; *run != 0 && at < GABOR_KERNEL_GAINS; run++) {
        const int count = imaging::lesser(*run & 0x7F, GABOR_KERNEL_GAINS - at);
        if (*run & 0x80) {
            memcpy(gains + at, run + 1, size_t(count));
            // Skips the literals by their stored count, not the clipped one; the loop's own step
            // then passes the count byte.
            run += *run & 0x7F;
        } else {
            memset(gains + at, 0, size_t(count));
        }
        at += count;
    }
    memset(gains + at, 0, size_t(GABOR_KERNEL_GAINS - at));
}

const uint8_t *decoded_gains(Work &work, int index, bool mirrored)
{
    uint8_t *gains = work.gains[mirrored][index];
    if (work.decoded[mirrored][index])
        return gains;
    if (mirrored) {
        // Going through the plain table also sets columns[index]. Mirroring only moves rows, so
        // both forms share that entry.
        const uint8_t *plain = decoded_gains(work, index, false);
        for (int v = 0; v < kSize; v++)
            memcpy(gains + v * kWidth, plain + (kSize - v) % kSize * kWidth, kWidth);
    } else {
        decode(gabor_kernels[index], gains);
        uint32_t columns = 0;
        // Each column needs a bit of its own, so kWidth must not exceed 32.
        for (int i = 0; i < GABOR_KERNEL_GAINS; i++)
            columns |= uint32_t(gains[i] != 0) << (i % kWidth);
        work.columns[index] = columns;
    }
    work.decoded[mirrored][index] = true;
    return gains;
}

bool mask_touches(const uint8_t *mask, int block_rows, int block_cols, int block_size, int y, int x)
{
    const int by = y / block_size, bx = x / block_size;
    // Points beyond the block grid count as unmasked; y and x are never negative here.
    return by < block_rows && bx < block_cols && mask[by * block_cols + bx] != 0;
}

bool tile_is_masked(const uint8_t *mask, int block_rows, int block_cols, int block_size, int top, int left)
{
    // Five points stand for the whole tile. In a tile at the image's edge some may lie outside the
    // image.
    const int last = kTile - 1, middle = kTile / 2;
    const int corners[5][2] = {{0, 0}, {last, 0}, {0, last}, {last, last}, {middle, middle}};
    for (const auto &corner : corners)
        if (mask_touches(mask, block_rows, block_cols, block_size, top + corner[0], left + corner[1]))
            return true;
    return false;
}

int pixel_class(uint8_t wavelength, uint8_t orientation, uint8_t quality)
{
    // Orientations repeat after 128 and are rounded to the nearest multiple of 8: 20 gives bin 3,
    // while 124 rounds up to 16, which is bin 0 again.
    int bin = ((orientation <= 128 ? orientation : orientation - 128) + 4) >> 3;
    if (bin == kBins)
        bin = 0;
    const int wavelength_class =
        imaging::lesser(imaging::greater(int(wavelength) - 5, 0), kWavelengthClasses - 1);
    const int level = quality >= 76 ? 0 : quality >= 31 ? 1 : 2;
    // filter_spectrum takes this number apart again, so the two must change together. Wavelength
    // 9, orientation 20 and quality 50 give 3 + 16 * (4 + 11 * 1) = 243.
    return bin + kBins * (wavelength_class + kWavelengthClasses * level);
}

const Kernels &kernels()
{
#ifdef __x86_64__
    if (__builtin_cpu_supports("avx2"))
        return avx2_kernels;
#endif
    return portable_kernels;
}

// The tile's spectrum times the class's gains, once per quality level. A bin past the quarter turn uses
// the table of its mirror image in v. Answers the columns that may hold values.
uint32_t filter_spectrum(Work &work, int filter_class)
{
    const int level = filter_class / kLevelClasses, bin = filter_class % kBins;
    const int wavelength_class = (filter_class % kLevelClasses) / kBins;
    const bool mirrored = bin >= kTableBins;
    // Bin 12 of wavelength class 4 uses table 9 * 4 + 4 = 40, mirrored.
    const int table = kTableBins * wavelength_class + (mirrored ? kBins - bin : bin);
    const uint8_t *gains = decoded_gains(work, table, mirrored);
    const auto apply = work.kernels->apply_gains[level];
    // The results go to separate arrays because the tile's spectrum is needed again for its next
    // class.
    apply(work.re, gains, work.filtered_re);
    apply(work.im, gains, work.filtered_im);
    return work.columns[table];
}

int8_t saturate(int32_t value)
{
    return int8_t(imaging::lesser(imaging::greater(value, -128), 127));
}

void filter_tile(Work &work, const uint8_t *pixels, int rows, int cols, const uint8_t *wavelengths,
                 const uint8_t *orientations, const uint8_t *quality, int top, int left, int8_t *out)
{
    // Window columns first to last - 1 lie inside the image, which keeps the reads of source[x]
    // within the row.
    const int first = imaging::greater(kMargin - left, 0),
              last = imaging::lesser(cols - left + kMargin, kSize);
    for (int y = 0; y < kSize; y++) {
        int32_t *line = work.window + y * kSize;
        const int row = top - kMargin + y;
        if (row < 0 || row >= rows || first >= last) {
            memset(line, 0, kSize * sizeof *line);
            continue;
        }
        const uint8_t *source = pixels + ptrdiff_t(row) * cols + left - kMargin;
        for (int x = 0; x < first; x++)
            line[x] = 0;
        // Mid-grey becomes 0, the same value as the padding outside the image, so the border adds
        // no step against grey. The factor gives the integer transform fractional bits, which the
        // gains and the division by 8 below rely on.
        for (int x = first; x < last; x++)
            line[x] = (source[x] - 128) * 8192;
        for (int x = last; x < kSize; x++)
            line[x] = 0;
    }
    fftn2d32(work.window, work.re, work.im);

    // One list of tile pixels per class, each in raster order.
    const int height = imaging::lesser(kTile, rows - top), width = imaging::lesser(kTile, cols - left);
    // Needs no initial values: a tail is read only once its class has a head, and both are set
    // together.
    int16_t tails[kClasses];
    int lowest = kClasses, highest = -1;
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            const ptrdiff_t at = ptrdiff_t(top + y) * cols + left + x;
            const int c = pixel_class(wavelengths[at], orientations[at], quality[at]);
            // The index uses the full tile width even in a narrower edge tile, so that link /
            // kTile and link % kTile give y and x back.
            const int16_t link = int16_t(y * kTile + x);
            work.links[link] = kNone;
            if (work.heads[c] == kNone)
                work.heads[c] = link;
            else
                work.links[tails[c]] = link;
            tails[c] = link;
            lowest = imaging::lesser(lowest, c);
            highest = imaging::greater(highest, c);
        }
    }

    for (int c = lowest; c <= highest; c++) {
        if (work.heads[c] == kNone)
            continue;
        // The inverse transform of the filtered spectrum, its imaginary part doubling as the work array:
        // only the rows of the tile, the same bits as fftni2d32 gives them.
        const uint32_t columns = filter_spectrum(work, c);
        // The window can be overwritten here, since the forward transform has already used it.
        work.kernels->inverse_middle_rows(work.filtered_re, work.filtered_im, work.window, work.filtered_im,
                                          columns);
        for (int16_t link = work.heads[c]; link != kNone; link = work.links[link]) {
            const int y = link / kTile, x = link % kTile;
            // The margin shifts tile coordinates to window coordinates. A value of 2000 becomes
            // 250 and is clamped to 127.
            out[ptrdiff_t(top + y) * cols + left + x] =
                saturate(work.window[(y + kMargin) * kSize + x + kMargin] / 8);
        }
        // Empties the list for the next tile, as heads is filled with kNone only once per call.
        work.heads[c] = kNone;
    }
}

} // namespace

qzi_rc bal_gabor_filter_32(const uint8_t *pixels, int rows, int cols, const uint8_t *wavelengths,
                           const uint8_t *orientations, const uint8_t *block_mask, const uint8_t *quality,
                           int block_rows, int block_cols, int block_size, int8_t *out)
{
    Work *work = static_cast<Work *>(malloc(sizeof(Work)));
    if (work == nullptr)
        return QZ_RC_OUT_OF_MEMORY;
    const size_t count = imaging::pixel_count(rows, cols);
    if (count != 0)
        memset(out, 0, count);
    // Without blocks no tile touches the mask.
    if (count != 0 && block_size > 0) {
        // Clearing the flags is enough, as a table is read only after it has been decoded. Tables
        // then serve all later tiles of the call.
        memset(work->decoded, 0, sizeof work->decoded);
        work->kernels = &kernels();
        for (int c = 0; c < kClasses; c++)
            work->heads[c] = kNone;
        for (int top = 0; top < rows; top += kTile)
            for (int left = 0; left < cols; left += kTile)
                if (tile_is_masked(block_mask, block_rows, block_cols, block_size, top, left))
                    filter_tile(*work, pixels, rows, cols, wavelengths, orientations, quality, top, left,
                                out);
    }
    free(work);
    return QZ_RC_OK;
}
