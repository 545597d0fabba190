// The inner loops of the spectral search, built once per vector width: the sums over one placement's
// overlap, and the number of cells in its row spans. Every width gives the same answers: they are exact
// integer counts and totals.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>

#include "algorithm/match/spectral.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "a cell's wavelength is the high byte of its lane");

// A rectangle of `count` rows of `cells` cells each: row r pairs the probe cells from probe + r * probe_stride
// with the work cells from work + r * work_stride. Reads stay within each field, whose bytes end at the
// given ends.
struct spectral_rows {
    const uint8_t *work, *work_end;
    const uint8_t *probe, *probe_end;
    int work_stride, probe_stride; // bytes
    int cells;
    int count;
};

struct spectral_sums {
    uint32_t pairs;      // overlapping pairs of valid cells
    uint32_t similarity; // the sum of their similarities
};

// The row spans of `count` rows of an overlap, the work's shifted by dx: how many cells they share. Each
// array is read a whole vector at a time: SPECTRAL_SPAN_PADDING entries past the last row must be readable.
struct spectral_spans {
    const int16_t *work_first, *work_last;
    const int16_t *probe_first, *probe_last;
    int dx;
    int count;
};
// Resampling one work row by shifts: cell i takes the enrolled cell at ((column + i column_step) >> shift,
// (row + i row_step) >> shift), its angle turned by `rotation`; cells off the enrolled field are empty. Every
// numerator of the row fits 31 bits.
struct spectral_sampler {
    const uint8_t *cells;
    int cols, rows; // of the enrolled field
    int shift;
    int32_t column_step, row_step;
    uint8_t rotation;
    int work_cols;
};

struct spectral_kernels {
    void (*sum)(const spectral_rows &rows, spectral_sums *sums);
    uint32_t (*span_cells)(const spectral_spans &spans);
    // Writes the row's cells; [*start, *end) receives the run of those on the enrolled field, which along a
    // row are consecutive.
    void (*sample_row)(const spectral_sampler &sampler, int32_t column, int32_t row, uint8_t *out, int *start,
                       int *end);
};

// Eight cells a step; runs on any processor (NEON on the phone).
extern const spectral_kernels spectral_portable_kernels;
#ifdef __x86_64__
// Sixteen cells a step, and eight cells resampled at once.
extern const spectral_kernels spectral_avx2_kernels;
#endif

// The widest that this processor runs.
const spectral_kernels &spectral_chosen_kernels();

namespace spectral_lanes
{

// The whole vector, or the bytes of it that lie before `end` and zeros after them.
template <typename V>
static inline V load_within(const uint8_t *bytes, const uint8_t *end)
{
    V lanes;
    const ptrdiff_t room = end - bytes;
    if (room >= ptrdiff_t(sizeof lanes)) {
        memcpy(&lanes, bytes, sizeof lanes);
        return lanes;
    }
    lanes = V{};
    memcpy(&lanes, bytes, size_t(room));
    return lanes;
}

template <typename V>
static inline V load(const int16_t *words)
{
    V lanes;
    memcpy(&lanes, words, sizeof lanes);
    return lanes;
}

template <typename V>
static inline uint32_t lane_total(V lanes)
{
    uint32_t total = 0;
    for (size_t i = 0; i < sizeof lanes / sizeof lanes[0]; i++)
        total += uint32_t(lanes[i]);
    return total;
}

// How many of `count` rows, `stride` bytes apart from `first`, can be read `reach` bytes from their start
// without passing `end`.
static inline int rows_within(const uint8_t *first, const uint8_t *end, int stride, int count, int reach)
{
    const ptrdiff_t room = end - first - reach;
    if (room < 0)
        return 0;
    const ptrdiff_t rows = room / stride + 1;
    return rows < count ? int(rows) : count;
}

// U8, U16, S16 and U32: one vector seen as bytes, as unsigned and signed 16-bit lanes and as 32-bit lanes.
// A cell {angle, wavelength} is one 16-bit lane, its wavelength the high byte. Everything here is static, so
// that the linker cannot hand one width's code to the other.
template <typename U8, typename U16, typename S16, typename U32>
struct Totals {
    static constexpr int MAX_SIMILARITY = 21;
    // Steps whose 16-bit sums cannot overflow: 441 at most per cell.
    static constexpr int SAFE_STEPS = UINT16_MAX / (MAX_SIMILARITY * MAX_SIMILARITY);

    U16 similarity16 = {}, pairs16 = {};
    U32 similarity32 = {}, pairs32 = {};
    int steps = 0;

    // The similarities of the cells of a and b in the lanes of `counted`.
    inline void add(U8 a, U8 b, U16 counted)
    {
        const U8 limit8 = U8{} + MAX_SIMILARITY;
        const S16 limit16 = S16{} + MAX_SIMILARITY;
        // Angles: the distance of their difference as a signed byte. The high bytes are left out below.
        const U8 forward = a - b, backward = b - a;
        const U8 angle = forward < backward ? forward : backward;
        const U16 angle_similarity = U16(limit8 - (angle < limit8 ? angle : limit8)) & 0xFF;
        // Wavelengths: the distance of the high bytes.
        const S16 wa = S16(U16(a) >> 8), wb = S16(U16(b) >> 8);
        const S16 difference = wa - wb;
        const S16 distance = difference < 0 ? -difference : difference;
        const S16 wavelength_similarity = limit16 - (distance < limit16 ? distance : limit16);
        const U16 valid = U16((wa < wb ? wa : wb) > 0) & counted;
        similarity16 += (angle_similarity * U16(wavelength_similarity)) & valid;
        pairs16 -= valid;
    }

    // Room for `coming` more steps.
    inline void reserve(int coming)
    {
        if (steps + coming > SAFE_STEPS)
            widen();
        steps += coming;
    }

    void widen()
    {
        similarity32 += (U32(similarity16) & 0xFFFF) + (U32(similarity16) >> 16);
        pairs32 += (U32(pairs16) & 0xFFFF) + (U32(pairs16) >> 16);
        similarity16 = U16{};
        pairs16 = U16{};
        steps = 0;
    }

    void finish(spectral_sums *sums)
    {
        widen();
        sums->pairs += lane_total(pairs32);
        sums->similarity += lane_total(similarity32);
    }
};

// Two short rows in the two halves of one vector.
template <typename U8>
static inline U8 load_halves(const uint8_t *low, const uint8_t *high)
{
    uint8_t bytes[sizeof(U8)];
    memcpy(bytes, low, sizeof bytes / 2);
    memcpy(bytes + sizeof bytes / 2, high, sizeof bytes / 2);
    return load_within<U8>(bytes, bytes + sizeof bytes);
}

template <typename U8>
static inline U8 load_halves_within(const uint8_t *low, const uint8_t *high, const uint8_t *end)
{
    uint8_t bytes[sizeof(U8)] = {};
    const ptrdiff_t half = sizeof bytes / 2;
    memcpy(bytes, low, size_t(end - low < half ? end - low : half));
    if (high)
        memcpy(bytes + half, high, size_t(end - high < half ? end - high : half));
    return load_within<U8>(bytes, bytes + sizeof bytes);
}

template <typename U8, typename U16, typename S16, typename U32>
static void sum_rows(const spectral_rows &rows, spectral_sums *sums)
{
    constexpr int BYTES = sizeof(U8), CELLS = BYTES / 2;
    Totals<U8, U16, S16, U32> totals;
    S16 index;
    for (int i = 0; i < CELLS; i++)
        index[i] = int16_t(i);

    if (CELLS >= 16 && rows.cells <= CELLS / 2) {
        // Rows of half a vector or less: two at a time.
        constexpr int HALF = BYTES / 2;
        const U16 counted = U16((index & (CELLS / 2 - 1)) < int16_t(rows.cells));
        const U16 upper = U16(index >= int16_t(CELLS / 2));
        const int safe = std::min(rows_within(rows.work, rows.work_end, rows.work_stride, rows.count, HALF),
                                  rows_within(rows.probe, rows.probe_end, rows.probe_stride, rows.count, HALF));
        const uint8_t *w = rows.work, *p = rows.probe;
        const int ws = rows.work_stride, ps = rows.probe_stride;
        int r = 0;
        for (; r + 1 < safe; r += 2, w += 2 * ws, p += 2 * ps) {
            totals.reserve(1);
            totals.add(load_halves<U8>(w, w + ws), load_halves<U8>(p, p + ps), counted);
        }
        for (; r < rows.count; r += 2, w += 2 * ws, p += 2 * ps) {
            const bool pair = r + 1 < rows.count;
            totals.reserve(1);
            totals.add(load_halves_within<U8>(w, pair ? w + ws : nullptr, rows.work_end),
                       load_halves_within<U8>(p, pair ? p + ps : nullptr, rows.probe_end),
                       pair ? counted : counted & ~upper);
        }
        totals.finish(sums);
        return;
    }

    const int whole = rows.cells / CELLS, rest = rows.cells % CELLS;
    const int row_steps = whole + (rest != 0);
    const U16 all = ~U16{}, tail = U16(index < int16_t(rest));
    const int reach = row_steps * BYTES;
    const int safe = std::min(rows_within(rows.work, rows.work_end, rows.work_stride, rows.count, reach),
                              rows_within(rows.probe, rows.probe_end, rows.probe_stride, rows.count, reach));
    const uint8_t *work_row = rows.work, *probe_row = rows.probe;
    int r = 0;
    for (; r < safe; r++, work_row += rows.work_stride, probe_row += rows.probe_stride) {
        totals.reserve(row_steps);
        const uint8_t *w = work_row, *p = probe_row;
        for (int k = 0; k < whole; k++, w += BYTES, p += BYTES)
            totals.add(load_within<U8>(w, w + BYTES), load_within<U8>(p, p + BYTES), all);
        if (rest)
            totals.add(load_within<U8>(w, w + BYTES), load_within<U8>(p, p + BYTES), tail);
    }
    // The last rows, near the end of a field.
    for (; r < rows.count; r++, work_row += rows.work_stride, probe_row += rows.probe_stride) {
        totals.reserve(row_steps);
        const uint8_t *w = work_row, *p = probe_row;
        for (int k = 0; k < row_steps; k++, w += BYTES, p += BYTES)
            totals.add(load_within<U8>(w, rows.work_end), load_within<U8>(p, rows.probe_end),
                       k < whole ? all : tail);
    }
    totals.finish(sums);
}

template <typename S16>
static uint32_t span_cells(const spectral_spans &spans)
{
    constexpr int LANES = sizeof(S16) / 2;
    static_assert(LANES <= SPECTRAL_SPAN_PADDING, "reads stay within the padding");
    S16 index;
    for (int i = 0; i < LANES; i++)
        index[i] = int16_t(i);
    S16 cells = {};
    for (int r = 0; r < spans.count; r += LANES) {
        const S16 work_first = load<S16>(spans.work_first + r) + int16_t(spans.dx);
        const S16 work_last = load<S16>(spans.work_last + r) + int16_t(spans.dx);
        const S16 probe_first = load<S16>(spans.probe_first + r), probe_last = load<S16>(spans.probe_last + r);
        const S16 lo = work_first > probe_first ? work_first : probe_first;
        const S16 hi = work_last < probe_last ? work_last : probe_last;
        const S16 width = hi - lo + 1;
        cells += (width > 0 ? width : S16{}) & S16(index < int16_t(spans.count - r));
    }
    uint32_t total = 0;
    for (int i = 0; i < LANES; i++)
        total += uint32_t(uint16_t(cells[i]));
    return total;
}

static inline void sample_row(const spectral_sampler &sampler, int32_t column, int32_t row, uint8_t *out, int *start,
                       int *end)
{
    const uint32_t enrolled_cols = uint32_t(sampler.cols), enrolled_rows = uint32_t(sampler.rows);
    const int shift = sampler.shift, cols = sampler.work_cols;
    int i = 0;
    while (i < cols && (uint32_t(column >> shift) >= enrolled_cols || uint32_t(row >> shift) >= enrolled_rows)) {
        i++;
        column += sampler.column_step;
        row += sampler.row_step;
    }
    *start = i;
    for (; i < cols; i++, column += sampler.column_step, row += sampler.row_step) {
        const uint32_t x = uint32_t(column >> shift), y = uint32_t(row >> shift);
        if (x >= enrolled_cols || y >= enrolled_rows)
            break;
        const uint8_t *cell = sampler.cells + (y * enrolled_cols + x) * 2;
        out[2 * i] = uint8_t(cell[0] + sampler.rotation);
        out[2 * i + 1] = cell[1];
    }
    *end = i;
    memset(out, 0, size_t(2 * *start));
    memset(out + 2 * i, 0, size_t(2 * (cols - i)));
}

} // namespace spectral_lanes
