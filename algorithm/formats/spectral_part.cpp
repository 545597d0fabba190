#include "algorithm/formats/spectral_part.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "algorithm/core/bytes.h"
#include "algorithm/formats/buffers.h"

namespace
{

// The plain form. The extended form is {0, 0, its 16-bit length}, the plain form, then the fine grid as
// {kind, 16-bit length, data}.
enum PlainOffset { PLAIN_BLOCK_SIZE, PLAIN_Y, PLAIN_ROWS, PLAIN_X, PLAIN_COLS, PLAIN_CELLS };
constexpr uint32_t EXTENDED_HEADER_SIZE = 4;
constexpr uint32_t FINE_HEADER_SIZE = 3;
constexpr uint32_t STREAM_HEADER_SIZE = 2;
enum FineKind : uint8_t { NO_FINE_GRID = 0, FINE_RAW = 1, FINE_STEPS = 2 };

constexpr uint8_t MAX_BLOCK_SIZE = 15;
constexpr uint32_t CELL_SIZE = 2; // orientation, wavelength
constexpr uint32_t WIDE_CELL_SIZE = 3;
constexpr uint32_t FINE = QZ_FINE_GRID_FACTOR;
constexpr uint32_t FINE_BYTES_PER_CELL = FINE * FINE * CELL_SIZE;
constexpr uint16_t DEFAULT_DIMENSION = 192;

constexpr int MAX_STEP = 2;
constexpr int STEP_SIZE = 4;
constexpr uint32_t MAX_STEP_BYTES_PER_CELL = 3; // eight steps of three bits

struct StepCode {
    int8_t step;
    uint8_t code;
    uint8_t bits;
};
constexpr StepCode MINUS_TWO = {-2, 0b100, 3}, MINUS_ONE = {-1, 0b11, 2}, ZERO = {0, 0b00, 2};
constexpr StepCode PLUS_ONE = {1, 0b01, 2}, PLUS_TWO = {2, 0b101, 3};
constexpr StepCode CODE_BY_STEP[] = {MINUS_TWO, MINUS_ONE, ZERO, PLUS_ONE, PLUS_TWO};
constexpr StepCode CODE_BY_THREE_BITS[] = {ZERO,      ZERO,     PLUS_ONE,  PLUS_ONE,
                                           MINUS_TWO, PLUS_TWO, MINUS_ONE, MINUS_ONE};

struct StepReader {
    ByteSpan rest;
    uint16_t window = 0; // the next bits, from the top down
    int held = 0;
};

struct CoarseGrid {
    const uint8_t *cells;
    uint32_t cell_size; // in bytes
    uint32_t rows;
    uint32_t cols;
    uint8_t block_size;
};

// Calls visit(coarse index, fine index, is centre) for every fine cell, in the order of the step streams.
template <typename Visit>
void for_each_fine_cell(uint32_t rows, uint32_t cols, Visit visit)
{
    for (uint32_t row = 0; row < rows; row++) {
        for (uint32_t col = 0; col < cols; col++) {
            for (uint32_t i = 0; i < FINE * FINE; i++) {
                const uint32_t fine = (FINE * row + i / FINE) * FINE * cols + FINE * col + i % FINE;
                visit(row * cols + col, fine, i == FINE * FINE / 2);
            }
        }
    }
}

int quantise(int difference)
{
    const int steps = std::min((abs(difference) + STEP_SIZE / 2) / STEP_SIZE, MAX_STEP);
    return difference < 0 ? -steps : steps;
}

// Writes a stream behind its length and returns its end.
uint8_t *write_steps(uint8_t *stream, const qz_field_block &field)
{
    uint8_t *out = stream + STREAM_HEADER_SIZE;
    uint32_t pending = 0, held = 0;
    for_each_fine_cell(field.rows, field.cols, [&](uint32_t coarse, uint32_t fine, bool is_centre) {
        if (is_centre)
            return;
        const StepCode &code = CODE_BY_STEP[quantise(field.fine[fine] - field.cells[coarse]) + MAX_STEP];
        pending = pending << code.bits | code.code;
        held += code.bits;
        if (held >= 8) {
            held -= 8;
            *out++ = pending >> held;
        }
    });
    if (held)
        *out++ = pending << (8 - held);
    store_be16(stream, out - stream - STREAM_HEADER_SIZE);
    return out;
}

bool read_step(StepReader *reader, int8_t *step)
{
    for (; reader->held <= 8 && reader->rest.size; reader->held += 8, reader->rest.size--)
        reader->window |= *reader->rest.data++ << (8 - reader->held);
    if (reader->held <= 1)
        return false;
    const StepCode &code = CODE_BY_THREE_BITS[reader->window >> 13];
    reader->window <<= code.bits;
    reader->held -= code.bits;
    *step = code.step;
    return true;
}

uint8_t *write_plain(uint8_t *out, const qz_field_block &orientation, const qz_field_block &frequency)
{
    out[PLAIN_BLOCK_SIZE] = orientation.block_size;
    out[PLAIN_Y] = orientation.y_origin;
    out[PLAIN_ROWS] = orientation.rows;
    out[PLAIN_X] = orientation.x_origin;
    out[PLAIN_COLS] = orientation.cols;
    out += PLAIN_CELLS;
    for (int i = 0; i < orientation.rows * orientation.cols; i++) {
        *out++ = orientation.cells[i];
        *out++ = frequency.cells[i];
    }
    return out;
}

// Answers the part's length; 0 when one of its lengths does not fit 16 bits.
uint32_t write_extended(uint8_t *part, const qz_field_block &orientation, const qz_field_block &frequency)
{
    uint8_t *plain = part + EXTENDED_HEADER_SIZE;
    uint8_t *fine = write_plain(plain, orientation, frequency);
    uint8_t *streams = fine + FINE_HEADER_SIZE;
    uint8_t *end = write_steps(write_steps(streams, orientation), frequency);
    if (fine - plain > UINT16_MAX || end - streams > UINT16_MAX)
        return 0;
    store_be16(part, 0);
    store_be16(part + 2, fine - plain);
    fine[0] = FINE_STEPS;
    store_be16(fine + 1, end - streams);
    return end - part;
}

bool is_valid_block_size(uint8_t block_size)
{
    return block_size >= 1 && block_size <= MAX_BLOCK_SIZE;
}

bool fits_a_byte(int origin)
{
    return origin >= INT8_MIN && origin <= INT8_MAX;
}

// Splits a part into its plain form and what follows that.
qzi_rc split_part(ByteSpan part, ByteSpan *plain, ByteSpan *rest)
{
    *plain = part;
    *rest = {};
    if (part.size < EXTENDED_HEADER_SIZE)
        return QZI_RC_INVALID_INPUT;
    if (part.data[0] != 0)
        return QZ_RC_OK;
    if (part.data[1] != 0)
        return QZI_RC_INVALID_RECORD;
    *plain = {part.data + EXTENDED_HEADER_SIZE, load_be16(part.data + 2)};
    if (plain->size > part.size - EXTENDED_HEADER_SIZE)
        return QZI_RC_INVALID_PARAMETER;
    *rest = {plain->data + plain->size, part.size - EXTENDED_HEADER_SIZE - plain->size};
    return QZ_RC_OK;
}

qzi_rc parse_plain(ByteSpan plain, CoarseGrid *grid)
{
    if (plain.size < PLAIN_CELLS)
        return QZI_RC_INVALID_INPUT;
    const uint8_t *p = plain.data;
    const uint32_t cells = p[PLAIN_ROWS] * p[PLAIN_COLS], bytes = plain.size - PLAIN_CELLS;
    const uint32_t cell_size = bytes == cells * WIDE_CELL_SIZE ? WIDE_CELL_SIZE : CELL_SIZE;
    if (bytes != cells * cell_size)
        return QZI_RC_INVALID_INPUT;
    *grid = {p + PLAIN_CELLS, cell_size, p[PLAIN_ROWS], p[PLAIN_COLS], p[PLAIN_BLOCK_SIZE]};
    return is_valid_block_size(grid->block_size) ? QZ_RC_OK : QZI_RC_INVALID_PARAMETER;
}

// A fine grid of an unknown kind, or a raw one of the wrong size, counts as none.
qzi_rc parse_fine(ByteSpan rest, uint32_t cells, FineKind *kind, ByteSpan *data)
{
    *kind = NO_FINE_GRID;
    *data = {};
    if (rest.size < FINE_HEADER_SIZE)
        return QZ_RC_OK;
    *data = {rest.data + FINE_HEADER_SIZE, load_be16(rest.data + 1)};
    if (data->size > rest.size - FINE_HEADER_SIZE)
        return QZI_RC_DATA_OVERRUN;
    if (rest.data[0] == FINE_STEPS || (rest.data[0] == FINE_RAW && data->size == cells * FINE_BYTES_PER_CELL))
        *kind = FineKind(rest.data[0]);
    return QZ_RC_OK;
}

// Takes the next stream off `data`, or as much of it as is there.
ByteSpan take_stream(ByteSpan *data)
{
    if (data->size < STREAM_HEADER_SIZE)
        return {};
    const uint32_t available = data->size - STREAM_HEADER_SIZE;
    const ByteSpan stream = {data->data + STREAM_HEADER_SIZE,
                             std::min<uint32_t>(load_be16(data->data), available)};
    *data = {stream.data + stream.size, available - stream.size};
    return stream;
}

// Fills a zeroed fine grid: one stream for each byte of the cells.
void expand_steps(const CoarseGrid &grid, ByteSpan streams, uint8_t *out)
{
    for (uint32_t byte = 0; byte < CELL_SIZE; byte++) {
        StepReader reader = {take_stream(&streams)};
        for_each_fine_cell(grid.rows, grid.cols, [&](uint32_t coarse, uint32_t fine, bool is_centre) {
            int8_t step = 0;
            if (is_centre || read_step(&reader, &step))
                out[fine * CELL_SIZE + byte] = grid.cells[coarse * grid.cell_size + byte] + STEP_SIZE * step;
        });
    }
}

// Returns where the fine grid goes.
uint8_t *write_coarse_template(uint8_t *out, const CoarseGrid &grid)
{
    store_be16(out + SPECTRAL_MAGIC_AT, SPECTRAL_MAGIC);
    out[SPECTRAL_VERSION_AT] = SPECTRAL_VERSION;
    out[SPECTRAL_CELL_SIZE_AT] = grid.block_size;
    store_be16(out + SPECTRAL_RESOLUTION_AT, TEMPLATE_DPI);
    out[SPECTRAL_COLS_AT] = grid.cols;
    out[SPECTRAL_ROWS_AT] = grid.rows;
    out += SPECTRAL_HEADER_SIZE;
    for (uint32_t i = 0; i < grid.rows * grid.cols; i++, out += CELL_SIZE)
        memcpy(out, grid.cells + i * grid.cell_size, CELL_SIZE);
    return out;
}

uint8_t exclusive_or(const uint8_t *bytes, uint32_t size)
{
    uint8_t result = 0;
    for (uint32_t i = 0; i < size; i++)
        result ^= bytes[i];
    return result;
}

qzi_rc build_template(const CoarseGrid &grid, ByteSpan rest, bool coarse_only, uint8_t **data, uint16_t *size)
{
    const uint32_t cells = grid.rows * grid.cols;
    FineKind kind;
    ByteSpan fine;
    if (const qzi_rc rc = parse_fine(rest, cells, &kind, &fine))
        return rc;
    const uint32_t total =
        SPECTRAL_HEADER_SIZE + cells * (CELL_SIZE + (kind == NO_FINE_GRID ? 0 : FINE_BYTES_PER_CELL));
    if (total > UINT16_MAX)
        return QZI_RC_INVALID_PARAMETER;
    auto *out = static_cast<uint8_t *>(calloc(total, 1));
    if (!out)
        return QZ_RC_OUT_OF_MEMORY;

    uint8_t *fine_out = write_coarse_template(out, grid);
    if (!coarse_only) {
        if (kind == FINE_RAW)
            memcpy(fine_out, fine.data, fine.size);
        else if (kind == FINE_STEPS)
            expand_steps(grid, fine, fine_out);
        else
            out[SPECTRAL_CHECK_AT] = exclusive_or(out, total);
    }
    *data = out;
    set_output(size, total);
    return QZ_RC_OK;
}

qzi_rc check_template_header(const uint8_t *spectral, uint32_t size)
{
    if (size < SPECTRAL_HEADER_SIZE)
        return QZI_RC_INVALID_RECORD;
    const bool known = load_be16(spectral + SPECTRAL_MAGIC_AT) == SPECTRAL_MAGIC &&
                       spectral[SPECTRAL_VERSION_AT] == SPECTRAL_VERSION;
    return known ? QZ_RC_OK : QZI_RC_UNSUPPORTED;
}

uint16_t at_template_dpi(uint32_t pixels, uint32_t resolution)
{
    return std::min<uint32_t>((pixels * TEMPLATE_DPI + resolution / 2) / resolution, UINT16_MAX);
}

} // namespace

qzi_rc spectral_part_encode(const qz_field_block &orientation, const qz_field_block &frequency,
                            bool with_fine, uint8_t **part, uint32_t *length)
{
    *part = nullptr;
    if (!is_valid_block_size(orientation.block_size) || !fits_a_byte(orientation.x_origin) ||
        !fits_a_byte(orientation.y_origin))
        return QZI_RC_INVALID_PARAMETER;
    const uint32_t cells = orientation.rows * orientation.cols;
    uint32_t capacity = PLAIN_CELLS + cells * CELL_SIZE;
    if (with_fine)
        capacity += EXTENDED_HEADER_SIZE + FINE_HEADER_SIZE +
                    CELL_SIZE * (STREAM_HEADER_SIZE + cells * MAX_STEP_BYTES_PER_CELL);
    auto *out = static_cast<uint8_t *>(malloc(capacity));
    if (!out)
        return QZ_RC_OUT_OF_MEMORY;

    *length = with_fine ? write_extended(out, orientation, frequency)
                        : write_plain(out, orientation, frequency) - out;
    if (*length == 0) {
        free(out);
        return QZI_RC_INVALID_PARAMETER;
    }
    *part = out;
    return QZ_RC_OK;
}

qzi_rc qz_fusion_spectral_to_matcher(const uint8_t *part, uint32_t length, uint8_t **data, uint16_t *size,
                                     int8_t *y_origin, int8_t *x_origin, uint16_t *rows, uint16_t *cols,
                                     int coarse_only)
{
    set_output(data, nullptr);
    set_output(size, 0);
    ByteSpan plain, rest;
    CoarseGrid grid;
    if (const qzi_rc rc = split_part({part, length}, &plain, &rest))
        return rc;
    if (const qzi_rc rc = parse_plain(plain, &grid))
        return rc;
    set_output(y_origin, int8_t(plain.data[PLAIN_Y]));
    set_output(x_origin, int8_t(plain.data[PLAIN_X]));
    set_output(rows, grid.rows);
    set_output(cols, grid.cols);
    return data ? build_template(grid, rest, coarse_only, data, size) : QZ_RC_OK;
}

int qz_spectral_decode_steps(const uint8_t *data, uint32_t size, uint32_t max_steps, int8_t *steps,
                             uint32_t *count)
{
    StepReader reader = {{data, size}};
    uint32_t decoded = 0;
    while (decoded < max_steps && read_step(&reader, &steps[decoded]))
        decoded++;
    *count = decoded;
    if (decoded < max_steps)
        return -1;
    return reader.held >= 8 || reader.rest.size > 0;
}

qzi_rc qz_spectral_to_idim(const uint8_t *spectral, uint32_t size, uint16_t *width, uint16_t *height)
{
    *width = *height = DEFAULT_DIMENSION;
    if (const qzi_rc rc = check_template_header(spectral, size))
        return rc;
    if (const uint32_t resolution = load_be16(spectral + SPECTRAL_RESOLUTION_AT)) {
        const uint32_t cell_size = spectral[SPECTRAL_CELL_SIZE_AT];
        *width = at_template_dpi(spectral[SPECTRAL_COLS_AT] * cell_size, resolution);
        *height = at_template_dpi(spectral[SPECTRAL_ROWS_AT] * cell_size, resolution);
    }
    return QZ_RC_OK;
}

qzi_rc qz_hmoc_sdim_to_parts(const uint8_t *spectral, uint32_t size, const uint8_t *extra,
                             uint32_t extra_size, uint32_t *first, uint32_t *second, uint16_t *rows,
                             uint16_t *cols)
{
    if (extra_size < sizeof *first + sizeof *second)
        return QZI_RC_INVALID_RECORD;
    if (const qzi_rc rc = check_template_header(spectral, size))
        return rc;
    *first = load_be32(extra);
    *second = load_be32(extra + sizeof *first);
    *rows = spectral[SPECTRAL_ROWS_AT];
    *cols = spectral[SPECTRAL_COLS_AT];
    return QZ_RC_OK;
}
