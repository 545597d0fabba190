#include <cstdlib>
#include <cstring>

#include "imaging/enhance.h"
#include "imaging/fft.h"
#include "imaging/pixels.h"

namespace
{

constexpr int kSize = 32, kWidth = kSize / 2 + 1, kCoefficients = kSize * kWidth;
constexpr int kTile = 16, kMargin = (kSize - kTile) / 2, kTilePixels = kTile * kTile;
constexpr int kBins = 16, kWavelengthClasses = 11, kQualityLevels = 3;
constexpr int kLevelClasses = kBins * kWavelengthClasses, kClasses = kLevelClasses * kQualityLevels;
constexpr int kTableBins = kBins / 2 + 1;
constexpr int16_t kNone = -1;

using ApplyGains = void (*)(const int32_t *in, const uint8_t *gains, int32_t *out);

// Everything a call needs, allocated once. A gain table is decoded the first time a class needs it, and
// its mirror image in v (row k to row -k) likewise.
struct Work {
    int32_t window[kSize * kSize];
    int32_t re[kCoefficients], im[kCoefficients];
    int32_t filtered_re[kCoefficients], filtered_im[kCoefficients];
    int16_t heads[kClasses], links[kTilePixels];
    const ApplyGains *apply;
    bool decoded[2][GABOR_KERNEL_COUNT];
    uint8_t gains[2][GABOR_KERNEL_COUNT][GABOR_KERNEL_GAINS];
};

void decode(const uint8_t *run, uint8_t *gains)
{
    int at = 0;
    for (; *run != 0 && at < GABOR_KERNEL_GAINS; run++) {
        const int count = imaging::lesser(*run & 0x7F, GABOR_KERNEL_GAINS - at);
        if (*run & 0x80) {
            memcpy(gains + at, run + 1, size_t(count));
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
        const uint8_t *plain = decoded_gains(work, index, false);
        for (int v = 0; v < kSize; v++)
            memcpy(gains + v * kWidth, plain + (kSize - v) % kSize * kWidth, kWidth);
    } else {
        decode(gabor_kernels[index], gains);
    }
    work.decoded[mirrored][index] = true;
    return gains;
}

bool mask_touches(const uint8_t *mask, int block_rows, int block_cols, int block_size, int y, int x)
{
    const int by = y / block_size, bx = x / block_size;
    return by < block_rows && bx < block_cols && mask[by * block_cols + bx] != 0;
}

bool tile_is_masked(const uint8_t *mask, int block_rows, int block_cols, int block_size, int top, int left)
{
    const int last = kTile - 1, middle = kTile / 2;
    const int corners[5][2] = {{0, 0}, {last, 0}, {0, last}, {last, last}, {middle, middle}};
    for (const auto &corner : corners)
        if (mask_touches(mask, block_rows, block_cols, block_size, top + corner[0], left + corner[1]))
            return true;
    return false;
}

int pixel_class(uint8_t wavelength, uint8_t orientation, uint8_t quality)
{
    int bin = ((orientation <= 128 ? orientation : orientation - 128) + 4) >> 3;
    if (bin == kBins)
        bin = 0;
    const int wavelength_class = imaging::lesser(imaging::greater(int(wavelength) - 5, 0), kWavelengthClasses - 1);
    const int level = quality >= 76 ? 0 : quality >= 31 ? 1 : 2;
    return bin + kBins * (wavelength_class + kWavelengthClasses * level);
}

// The products fit 32 bits: coefficients stay within 2^20 and gains below 2^8.
template <int Level>
inline void apply_gains(const int32_t *in, const uint8_t *gains, int32_t *out)
{
    for (int i = 0; i < kCoefficients; i++) {
        const int32_t gain = gains[i];
        int32_t value = in[i];
        for (int level = 0; level <= Level; level++)
            value = (value * gain) >> 8;
        out[i] = value;
    }
}

template <int Level>
void apply_gains_portable(const int32_t *in, const uint8_t *gains, int32_t *out)
{
    apply_gains<Level>(in, gains, out);
}

constexpr ApplyGains kPortable[kQualityLevels] = {apply_gains_portable<0>, apply_gains_portable<1>,
                                                   apply_gains_portable<2>};

#ifdef __x86_64__
// Baseline x86-64 has no 32-bit vector multiplication.
template <int Level>
__attribute__((target("avx2"))) void apply_gains_avx2(const int32_t *in, const uint8_t *gains, int32_t *out)
{
    apply_gains<Level>(in, gains, out);
}

constexpr ApplyGains kAvx2[kQualityLevels] = {apply_gains_avx2<0>, apply_gains_avx2<1>, apply_gains_avx2<2>};
#endif

const ApplyGains *gain_functions()
{
#ifdef __x86_64__
    if (__builtin_cpu_supports("avx2"))
        return kAvx2;
#endif
    return kPortable;
}

// The tile's spectrum times the class's gains, once per quality level. A bin past the quarter turn uses
// the table of its mirror image in v.
void filter_spectrum(Work &work, int filter_class)
{
    const int level = filter_class / kLevelClasses, bin = filter_class % kBins;
    const int wavelength_class = (filter_class % kLevelClasses) / kBins;
    const bool mirrored = bin >= kTableBins;
    const uint8_t *gains =
        decoded_gains(work, kTableBins * wavelength_class + (mirrored ? kBins - bin : bin), mirrored);
    const ApplyGains apply = work.apply[level];
    apply(work.re, gains, work.filtered_re);
    apply(work.im, gains, work.filtered_im);
}

int8_t saturate(int32_t value)
{
    return int8_t(imaging::lesser(imaging::greater(value, -128), 127));
}

void filter_tile(Work &work, const uint8_t *pixels, int rows, int cols, const uint8_t *wavelengths,
                 const uint8_t *orientations, const uint8_t *quality, int top, int left, int8_t *out)
{
    const int first = imaging::greater(kMargin - left, 0), last = imaging::lesser(cols - left + kMargin, kSize);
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
        for (int x = first; x < last; x++)
            line[x] = (source[x] - 128) * 8192;
        for (int x = last; x < kSize; x++)
            line[x] = 0;
    }
    fftn2d32(work.window, work.re, work.im);

    // One list of tile pixels per class, each in raster order.
    const int height = imaging::lesser(kTile, rows - top), width = imaging::lesser(kTile, cols - left);
    int16_t tails[kClasses];
    int lowest = kClasses, highest = -1;
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            const ptrdiff_t at = ptrdiff_t(top + y) * cols + left + x;
            const int c = pixel_class(wavelengths[at], orientations[at], quality[at]);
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
        filter_spectrum(work, c);
        fftni2d32(work.filtered_re, work.filtered_im, work.window, work.filtered_im);
        for (int16_t link = work.heads[c]; link != kNone; link = work.links[link]) {
            const int y = link / kTile, x = link % kTile;
            out[ptrdiff_t(top + y) * cols + left + x] =
                saturate(work.window[(y + kMargin) * kSize + x + kMargin] / 8);
        }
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
        memset(work->decoded, 0, sizeof work->decoded);
        work->apply = gain_functions();
        for (int c = 0; c < kClasses; c++)
            work->heads[c] = kNone;
        for (int top = 0; top < rows; top += kTile)
            for (int left = 0; left < cols; left += kTile)
                if (tile_is_masked(block_mask, block_rows, block_cols, block_size, top, left))
                    filter_tile(*work, pixels, rows, cols, wavelengths, orientations, quality, top, left, out);
    }
    free(work);
    return QZ_RC_OK;
}
