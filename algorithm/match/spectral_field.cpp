// Reading spectral templates, the work grid, field extents, resampling and orientation histograms.
#include <algorithm>
#include <iterator>

#include "algorithm/core/bytes.h"
#include "algorithm/formats/spectral_part.h"
#include "algorithm/match/spectral.h"
#include "algorithm/match/spectral_rows.h"
#include "qz/math.h"

namespace
{

constexpr uint32_t SCALE_ONE = 32; // the scale k counts 1/32
constexpr int SCALE_SHIFT = 5;
constexpr int FINE_CELLS = SPECTRAL_FINE * SPECTRAL_FINE;
constexpr int ROTATION_TO_FINE_TURN = 128; // 1/512 turn to the 1/65536 of sin14_
constexpr int Q14_ONE = 16384;

bool is_valid(const uint8_t *cell)
{
    return cell[SPECTRAL_WAVELENGTH] != 0;
}

uint8_t exclusive_or(const uint8_t *bytes, uint32_t size)
{
    uint8_t result = 0;
    for (uint32_t i = 0; i < size; i++)
        result ^= bytes[i];
    return result;
}

int64_t floor_div(int64_t numerator, int64_t denominator)
{
    const int64_t quotient = numerator / denominator;
    return quotient - (numerator % denominator != 0 && (numerator < 0) != (denominator < 0));
}

// floor((first + i step) / denominator) for i = 0, 1, ...: a quotient and a remainder that each step adds
// to, with no division after the first. With the scale at most SPECTRAL_MAX_SCALE the resampling's
// denominators stay below 2^28 and its quotients within some ten thousand cells, so that 32 bits hold a
// walk.
struct FloorWalk {
    int32_t quotient;
    int32_t remainder; // 0 <= remainder < denominator
    int32_t step_quotient;
    int32_t step_remainder;
    int32_t denominator;
};

FloorWalk floor_walk(int64_t first, int64_t step, int64_t denominator)
{
    const int64_t quotient = floor_div(first, denominator), step_quotient = floor_div(step, denominator);
    return {int32_t(quotient), int32_t(first - quotient * denominator), int32_t(step_quotient),
            int32_t(step - step_quotient * denominator), int32_t(denominator)};
}

void advance(FloorWalk *walk)
{
    walk->quotient += walk->step_quotient;
    walk->remainder += walk->step_remainder;
    if (walk->remainder >= walk->denominator) {
        walk->remainder -= walk->denominator;
        walk->quotient++;
    }
}

// The same start, stepping as `along` does.
FloorWalk turned(const FloorWalk &start, const FloorWalk &along)
{
    return {start.quotient, start.remainder, along.step_quotient, along.step_remainder, start.denominator};
}

} // namespace

bool spectral_template_parse(const uint8_t *data, uint32_t size, spectral_template *parsed)
{
    if (!data || size < SPECTRAL_HEADER_SIZE)
        return false;
    if (load_be16(data + SPECTRAL_MAGIC_AT) != SPECTRAL_MAGIC ||
        data[SPECTRAL_VERSION_AT] != SPECTRAL_VERSION)
        return false;
    const uint32_t cells = uint32_t{data[SPECTRAL_COLS_AT]} * data[SPECTRAL_ROWS_AT];
    const uint32_t coarse_size = SPECTRAL_HEADER_SIZE + SPECTRAL_CELL_BYTES * cells;
    const uint32_t fine_size = coarse_size + SPECTRAL_CELL_BYTES * FINE_CELLS * cells;
    const uint32_t body = size & ~1u; // an odd length carries one trailing byte
    if (body != coarse_size && body != fine_size)
        return false;
    // Both check bytes zero: no check was written.
    if (load_be16(data + SPECTRAL_CHECK_AT - 1) != 0 && exclusive_or(data, size) != 0)
        return false;
    const uint16_t resolution = load_be16(data + SPECTRAL_RESOLUTION_AT);
    if (data[SPECTRAL_CELL_SIZE_AT] == 0 || resolution == 0)
        return false;

    parsed->cells = data + SPECTRAL_HEADER_SIZE;
    parsed->fine = body == fine_size && cells ? data + coarse_size : nullptr;
    parsed->resolution = resolution;
    parsed->cell_size = data[SPECTRAL_CELL_SIZE_AT];
    parsed->cols = data[SPECTRAL_COLS_AT];
    parsed->rows = data[SPECTRAL_ROWS_AT];
    parsed->has_trailing = size != body;
    parsed->trailing = parsed->has_trailing ? data[size - 1] : 0;
    return true;
}

bool spectral_work_geometry(const spectral_template &enrolled, const spectral_template &probe, uint32_t flags,
                            spectral_geometry *geometry)
{
    // In 64 bits: a crafted resolution makes these products overflow 32.
    const uint64_t scale = uint64_t{SCALE_ONE} * enrolled.cell_size * probe.resolution /
                           (uint64_t{probe.cell_size} * enrolled.resolution);
    uint64_t cols = enrolled.cols * scale >> SCALE_SHIFT;
    uint64_t rows = enrolled.rows * scale >> SCALE_SHIFT;
    if (flags & QZ_SPECTRAL_FLAG_ROW_SPANS)
        cols = rows = std::max(enrolled.cols, enrolled.rows) * scale >> SCALE_SHIFT;
    if (cols > SPECTRAL_MAX_GRID || rows > SPECTRAL_MAX_GRID)
        return false;

    geometry->scale = uint32_t(scale);
    geometry->cols = uint32_t(cols);
    geometry->rows = uint32_t(rows);
    // One resampled field at a time: the fine one, 3 cols x 3 rows, whenever the enrolled field has a fine
    // grid. An empty grid is never resampled.
    const uint32_t cells = geometry->cols * geometry->rows * (enrolled.fine ? FINE_CELLS : 1);
    geometry->work_size = cells ? std::max(SPECTRAL_CELL_BYTES * cells, SPECTRAL_MIN_WORK_SIZE) : 1;
    return true;
}

uint32_t spectral_field_extent(const spectral_field &field, bool spans, spectral_extent *extent)
{
    extent->area = 0;
    extent->has_spans = spans;
    int top = -1, bottom = -1;
    for (int row = 0; row < field.rows; row++) {
        const uint8_t *cell = field.cells + row * field.cols * SPECTRAL_CELL_BYTES;
        for (int col = 0; col < field.cols; col++, cell += SPECTRAL_CELL_BYTES) {
            if (is_valid(cell)) {
                if (top < 0)
                    top = row;
                bottom = row;
                break;
            }
        }
    }
    extent->top = top;
    extent->bottom = bottom;
    extent->left = field.cols;
    extent->right = -1;
    if (top < 0 || bottom >= SPECTRAL_MAX_SPAN_ROWS)
        return 0;

    for (int row = top; row <= bottom; row++) {
        const uint8_t *cells = field.cells + row * field.cols * SPECTRAL_CELL_BYTES;
        int first = 0;
        while (first < field.cols && !is_valid(cells + first * SPECTRAL_CELL_BYTES))
            first++;
        int last = field.cols - 1;
        while (last >= first && !is_valid(cells + last * SPECTRAL_CELL_BYTES))
            last--;
        if (first == field.cols)
            last = first - 1;
        else {
            extent->left = std::min(extent->left, first);
            extent->right = std::max(extent->right, last);
        }
        if (spans) {
            extent->first[row - top] = int16_t(first);
            extent->last[row - top] = int16_t(last);
        }
    }
    if (spans) {
        const int rows = bottom - top + 1;
        std::fill(extent->first + rows, std::end(extent->first), 0);
        std::fill(extent->last + rows, std::end(extent->last), 0);
    }
    if (extent->left >= extent->right)
        return 0;
    extent->area = uint32_t(bottom - top + 1) * uint32_t(extent->right - extent->left + 1);
    return extent->area;
}

namespace
{

// Any scale: floor divisions walked.
void transform_walked(const spectral_field &enrolled, uint32_t scale, int rotation, int sx, int sy,
                      uint8_t *work, int cols, int rows)
{
    const int64_t c = cos14_(rotation * ROTATION_TO_FINE_TURN);
    const int64_t s = sin14_(rotation * ROTATION_TO_FINE_TURN);
    // Work cell (i, j) lies at u = i - (cols - 1)/2 - sx/32, v = j - (rows - 1)/2 - sy/32 from the work
    // grid's centre; it samples the enrolled cell nearest to (halves upward)
    //   ((W - 1)/2 + (u c + v s) 32/k, (H - 1)/2 + (-u s + v c) 32/k).
    // With U = 32 u and V = 32 v, the column is floor((W 8192 k + U c + V s) / (16384 k)), and alike the
    // row. Walks along the rows and down the first column give these exactly, with no division per cell.
    const int64_t denominator = int64_t{Q14_ONE} * scale;
    const int64_t u0 = -int64_t{16} * (cols - 1) - sx, v0 = -int64_t{16} * (rows - 1) - sy;
    FloorWalk col_down =
        floor_walk(int64_t{enrolled.cols} * (Q14_ONE / 2) * scale + u0 * c + v0 * s, 32 * s, denominator);
    FloorWalk row_down =
        floor_walk(int64_t{enrolled.rows} * (Q14_ONE / 2) * scale - u0 * s + v0 * c, 32 * c, denominator);
    const FloorWalk col_across = floor_walk(0, 32 * c, denominator);
    const FloorWalk row_across = floor_walk(0, -32 * s, denominator);
    const uint32_t enrolled_cols = uint32_t(enrolled.cols), enrolled_rows = uint32_t(enrolled.rows);
    const uint8_t rotated = uint8_t(rotation);
    for (int j = 0; j < rows; j++, advance(&col_down), advance(&row_down)) {
        FloorWalk col = turned(col_down, col_across), row = turned(row_down, row_across);
        uint8_t *out = work + j * cols * SPECTRAL_CELL_BYTES;
        uint8_t *const end = out + cols * SPECTRAL_CELL_BYTES;
        // Along a row both indexes move one way only: the cells on the enrolled field are consecutive.
        bool entered = false;
        for (; out < end; out += SPECTRAL_CELL_BYTES, advance(&col), advance(&row)) {
            const uint32_t x = uint32_t(col.quotient), y = uint32_t(row.quotient);
            if (x >= enrolled_cols || y >= enrolled_rows) { // negative ones too
                if (entered)
                    break;
                out[SPECTRAL_ANGLE] = out[SPECTRAL_WAVELENGTH] = 0;
                continue;
            }
            entered = true;
            const uint8_t *cell = enrolled.cells + (y * enrolled_cols + x) * SPECTRAL_CELL_BYTES;
            out[SPECTRAL_ANGLE] = uint8_t(cell[SPECTRAL_ANGLE] + rotated);
            out[SPECTRAL_WAVELENGTH] = cell[SPECTRAL_WAVELENGTH];
        }
        for (; out < end; out++)
            *out = 0;
    }
}

// Where the cells of one work row sample the enrolled field: numerators over the denominator
// 16384 k of the enrolled column and row, for the row's first cell and from cell to cell.
struct Numerators {
    int64_t column, row;
    int64_t column_step, row_step;
};

// A scale that is a power of two makes the denominator one too: the floor divisions become shifts. Where
// every numerator of the grid also fits 32 bits, a row is sampled with no walk. This is the phone's case:
// its templates all have the same cells and resolution, so that the scale is 32.
struct Shifted {
    int shift;
    int32_t column, row, column_step, row_step; // of row 0, and along a row
    int32_t column_down, row_down;              // from row to row
};

bool shifted_sampling(const spectral_field &enrolled, uint32_t scale, int64_t c, int64_t s, int sx, int sy,
                      int cols, int rows, Shifted *shifted)
{
    if (scale & (scale - 1))
        return false;
    int shift = 0;
    while ((uint32_t{1} << shift) < scale)
        shift++;
    shifted->shift = shift + 14;
    const int64_t u0 = -int64_t{16} * (cols - 1) - sx, v0 = -int64_t{16} * (rows - 1) - sy;
    const int64_t column = int64_t{enrolled.cols} * (Q14_ONE / 2) * scale + u0 * c + v0 * s;
    const int64_t row = int64_t{enrolled.rows} * (Q14_ONE / 2) * scale - u0 * s + v0 * c;
    const int64_t across = int64_t{cols - 1} * 32, down = int64_t{rows - 1} * 32;
    // Linear in the cell: the extremes lie at the corners; the limits themselves must fit too.
    const int64_t column_spread = (c < 0 ? -c : c) * across + (s < 0 ? -s : s) * down;
    const int64_t row_spread = (s < 0 ? -s : s) * across + (c < 0 ? -c : c) * down;
    constexpr int64_t LIMIT = int64_t{1} << 30;
    const int64_t denominator = int64_t{1} << shifted->shift;
    if ((column < 0 ? -column : column) + column_spread >= LIMIT ||
        (row < 0 ? -row : row) + row_spread >= LIMIT || int64_t{enrolled.cols} * denominator >= LIMIT ||
        int64_t{enrolled.rows} * denominator >= LIMIT)
        return false;
    shifted->column = int32_t(column);
    shifted->row = int32_t(row);
    shifted->column_step = int32_t(32 * c);
    shifted->row_step = int32_t(-32 * s);
    shifted->column_down = int32_t(32 * s);
    shifted->row_down = int32_t(32 * c);
    return true;
}

// Samples with shifts, and takes the extent on the way: along a row the cells on the enrolled field are
// consecutive, so that each row needs only the ends of its run looked at.
uint32_t transform_shifted(const spectral_field &enrolled, const Shifted &shifted, int rotation, uint8_t *work,
                           int cols, int rows, bool spans, spectral_extent *extent)
{
    const spectral_sampler sampler = {enrolled.cells, enrolled.cols,        enrolled.rows,    shifted.shift,
                                      shifted.column_step, shifted.row_step, uint8_t(rotation), cols};
    const spectral_kernels &kernels = spectral_chosen_kernels();
    int top = -1, bottom = -1, left = cols, right = -1;
    int32_t column_start = shifted.column, row_start = shifted.row;
    for (int j = 0; j < rows; j++, column_start += shifted.column_down, row_start += shifted.row_down) {
        uint8_t *const out = work + j * cols * SPECTRAL_CELL_BYTES;
        int run_start, run_end;
        kernels.sample_row(sampler, column_start, row_start, out, &run_start, &run_end);
        if (!extent)
            continue;
        int first = run_start;
        while (first < run_end && !is_valid(out + first * SPECTRAL_CELL_BYTES))
            first++;
        if (first == run_end)
            continue;
        int last = run_end - 1;
        while (!is_valid(out + last * SPECTRAL_CELL_BYTES))
            last--;
        if (top < 0)
            top = j;
        // Rows between two with valid cells but none of their own keep an empty span.
        if (spans && j < SPECTRAL_MAX_SPAN_ROWS) {
            for (int gap = bottom + 1; bottom >= 0 && gap < j; gap++) {
                extent->first[gap - top] = int16_t(cols);
                extent->last[gap - top] = int16_t(cols - 1);
            }
            extent->first[j - top] = int16_t(first);
            extent->last[j - top] = int16_t(last);
        }
        bottom = j;
        left = std::min(left, first);
        right = std::max(right, last);
    }
    if (!extent)
        return 0;
    extent->area = 0;
    extent->has_spans = spans;
    extent->top = top;
    extent->bottom = bottom;
    extent->left = cols;
    extent->right = -1;
    if (top < 0 || bottom >= SPECTRAL_MAX_SPAN_ROWS)
        return 0;
    extent->left = left;
    extent->right = right;
    if (spans) {
        const int span_rows = bottom - top + 1;
        std::fill(extent->first + span_rows, std::end(extent->first), 0);
        std::fill(extent->last + span_rows, std::end(extent->last), 0);
    }
    if (left >= right)
        return 0;
    extent->area = uint32_t(bottom - top + 1) * uint32_t(right - left + 1);
    return extent->area;
}

} // namespace

uint32_t spectral_resample_field(const spectral_field &enrolled, uint32_t scale, int rotation, int sx, int sy,
                                 uint8_t *work, int cols, int rows, bool spans, spectral_extent *extent)
{
    const auto walked = [&] {
        if (cols > 0 && rows > 0) {
            if (scale == 0 || scale > SPECTRAL_MAX_SCALE)
                std::fill_n(work, cols * rows * SPECTRAL_CELL_BYTES, 0);
            else
                transform_walked(enrolled, scale, rotation, sx, sy, work, cols, rows);
        }
        return extent ? spectral_field_extent({work, cols, rows}, spans, extent) : 0;
    };
    if (cols <= 0 || rows <= 0 || scale == 0 || scale > SPECTRAL_MAX_SCALE)
        return walked();
    const int64_t c = cos14_(rotation * ROTATION_TO_FINE_TURN);
    const int64_t s = sin14_(rotation * ROTATION_TO_FINE_TURN);
    Shifted shifted;
    if (!shifted_sampling(enrolled, scale, c, s, sx, sy, cols, rows, &shifted))
        return walked();
    return transform_shifted(enrolled, shifted, rotation, work, cols, rows, spans, extent);
}

void spectral_transform_field(const spectral_field &enrolled, uint32_t scale, int rotation, int sx, int sy,
                              uint8_t *work, int cols, int rows)
{
    spectral_resample_field(enrolled, scale, rotation, sx, sy, work, cols, rows, false, nullptr);
}

void spectral_orientation_histogram(const spectral_field &field, uint32_t histogram[SPECTRAL_HISTOGRAM_BINS])
{
    constexpr int BIN_WIDTH = 21, HALF_BIN = 10;
    std::fill_n(histogram, SPECTRAL_HISTOGRAM_BINS, 0);
    const uint8_t *cell = field.cells;
    for (int i = 0; i < field.cols * field.rows; i++, cell += SPECTRAL_CELL_BYTES) {
        if (is_valid(cell))
            histogram[(cell[SPECTRAL_ANGLE] + HALF_BIN) / BIN_WIDTH % SPECTRAL_HISTOGRAM_BINS]++;
    }
}

uint32_t spectral_histogram_intersection(const uint32_t a[SPECTRAL_HISTOGRAM_BINS],
                                         const uint32_t b[SPECTRAL_HISTOGRAM_BINS], int shift)
{
    uint32_t sum = 0;
    for (int i = 0; i < SPECTRAL_HISTOGRAM_BINS; i++)
        sum += std::min(a[i], b[(i + shift) % SPECTRAL_HISTOGRAM_BINS]);
    return sum;
}

uint32_t spectral_sqrt64(uint64_t x)
{
    if (x <= UINT32_MAX)
        return sqrt_32(uint32_t(x));
    uint64_t root = 0;
    for (uint64_t bit = uint64_t{1} << 62; bit; bit >>= 2) {
        if (x >= root + bit) {
            x -= root + bit;
            root = (root >> 1) + bit;
        } else {
            root >>= 1;
        }
    }
    return uint32_t(root);
}

qzi_rc qz_spectral_quick_match(const uint8_t *a, uint32_t a_size, const uint8_t *b, uint32_t b_size,
                               uint16_t *score)
{
    spectral_template first, second;
    if (!score || !spectral_template_parse(a, a_size, &first) || !spectral_template_parse(b, b_size, &second))
        return QZI_RC_INVALID_INPUT;
    *score = 0;
    if (first.cols == 0 || first.rows == 0)
        return QZ_RC_OK;
    uint32_t histogram_a[SPECTRAL_HISTOGRAM_BINS], histogram_b[SPECTRAL_HISTOGRAM_BINS];
    spectral_orientation_histogram({first.cells, first.cols, first.rows}, histogram_a);
    spectral_orientation_histogram({second.cells, second.cols, second.rows}, histogram_b);
    uint32_t best = 0;
    for (int shift = 0; shift < SPECTRAL_HISTOGRAM_BINS; shift++)
        best = std::max(best, spectral_histogram_intersection(histogram_a, histogram_b, shift));
    *score = uint16_t(best); // at most 255 x 255 cells
    return QZ_RC_OK;
}

int log2lut0to1(int x)
{
    struct Point {
        int x, y;
    };
    static constexpr Point POINTS[] = {{1, -9966},   {10, -6644},  {20, -5644},  {40, -4644},  {80, -3644},
                                       {120, -3059}, {200, -2322}, {300, -1737}, {400, -1322}, {500, -1000},
                                       {600, -737},  {700, -515},  {800, -322},  {900, -153},  {1000, 0}};
    constexpr int COUNT = sizeof POINTS / sizeof POINTS[0];
    constexpr int ONE = 1000;
    int hi = 1;
    while (hi < COUNT - 1 && x > POINTS[hi].x)
        hi++;
    const Point &low = POINTS[hi - 1], &high = POINTS[hi];
    // In 64 bits, so that extrapolating far out cannot overflow.
    const int64_t t = (high.x - int64_t{x}) * ONE / (high.x - low.x);
    const int64_t y = t * low.y / ONE + (ONE - t) * high.y / ONE;
    return int(std::min<int64_t>(std::max<int64_t>(y, INT32_MIN), INT32_MAX));
}
