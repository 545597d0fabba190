#include "qz/extended_data.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "algorithm/formats/extended_blocks.h"

namespace
{

constexpr uint32_t MAX_ZONAL_BITS = 8;
constexpr uint32_t MAX_SCALED_ZONAL_BITS = 4;

constexpr uint16_t BLOCK_ORIENTATION = 0xED0F;
constexpr uint16_t BLOCK_FREQUENCY = 0xEDFF;
enum FieldOffset {
    FIELD_BLOCK_SIZE = 0,
    FIELD_X = 1,
    FIELD_Y = 3,
    FIELD_COLS = 5,
    FIELD_ROWS = 6,
    FIELD_CELLS = 7
};

constexpr uint8_t ORIENTATION_BASE = 191;
constexpr uint8_t NO_ORIENTATION = 128;
constexpr uint8_t LONG_WAVELENGTH = 32;

// Grows the record by a block and points `data` at its zeroed data.
qzi_rc append_block(uint8_t **record, uint16_t type, uint32_t data_size, uint8_t **data)
{
    IsoRecord iso;
    ByteSpan blocks;
    if (record_version(*record) == NOT_A_RECORD || !iso_open(*record, &iso) ||
        !iso_extended_data(iso, &blocks) || blocks.data + blocks.size != iso.bytes + iso.length)
        return QZI_RC_INVALID_RECORD;
    const uint32_t block_size = BLOCK_HEADER_SIZE + data_size;
    if (block_size > MAX_EXTENDED_LENGTH - blocks.size)
        return QZI_RC_INVALID_PARAMETER;
    auto *grown = static_cast<uint8_t *>(realloc(*record, iso.length + block_size));
    if (!grown)
        return QZ_RC_OUT_OF_MEMORY;

    *record = grown;
    store_be32(grown + RECORD_LENGTH_AT, iso.length + block_size);
    if (iso.layout.version == RECORD_V3)
        store_be32(grown + ISO_V3_FIRST_VIEW_AT, load_be32(grown + ISO_V3_FIRST_VIEW_AT) + block_size);
    store_be16(grown + iso.extended_at, blocks.size + block_size);
    *data = store_block_header(grown + iso.length, type, data_size);
    memset(*data, 0, data_size);
    return QZ_RC_OK;
}

// Never asks for 0 bytes, so that null always means failure.
uint8_t *allocate_cells(uint32_t count)
{
    return static_cast<uint8_t *>(malloc(std::max(count, 1u)));
}

uint8_t *store_list_entry(uint8_t *entry, RecordPoint point, const uint8_t *angles, uint32_t angle_count)
{
    store_point(entry, point);
    if (point.type)
        memcpy(entry + POINT_SIZE, angles, angle_count);
    return entry + point_list_entry_size(entry, angle_count);
}

// Calls keep(index, point, angles) for the points that a block record has room for; returns how many.
template <typename Keep>
uint8_t read_list(ByteSpan list, uint32_t angle_count, Keep keep)
{
    if (list.size == 0)
        return 0;
    const uint32_t count = std::min<uint32_t>(point_list_count(list.data), QZ_MAX_REF_POINTS);
    const uint8_t *entry = list.data + 1;
    for (uint32_t i = 0; i < count; i++, entry += point_list_entry_size(entry, angle_count)) {
        const RecordPoint point = load_point(entry);
        uint8_t angles[DELTA_ANGLES] = {};
        if (point.type)
            memcpy(angles, entry + POINT_SIZE, angle_count);
        keep(i, point, angles);
    }
    return count;
}

bool is_valid(ZonalFormat format)
{
    return format.cell_width && format.cell_height && format.bits >= 1 && format.bits <= MAX_ZONAL_BITS;
}

// A block names no grid size: its grid is the one that covers the record's image.
ZonalGrid grid_over_image(const IsoRecord &record, ZonalFormat format)
{
    const uint8_t *image_size = record.bytes + record.layout.image_size;
    const uint32_t width = load_be16(image_size), height = load_be16(image_size + 2);
    const uint32_t rows = (height + format.cell_height - 1) / format.cell_height;
    const uint32_t cols = (width + format.cell_width - 1) / format.cell_width;
    return {format, rows, cols, {}};
}

uint32_t packed_size(uint32_t cells, uint32_t bits)
{
    return (cells * bits + 7) / 8;
}

int top_value(uint32_t bits)
{
    return (1 << bits) - 1;
}

int qualities_per_value(uint32_t bits)
{
    return (top_value(bits) + QZ_MAX_QUALITY - 1) / top_value(bits);
}

uint32_t quality_to_value(uint8_t quality, uint32_t bits)
{
    return (std::min<int>(quality, QZ_MAX_QUALITY) - 1) / qualities_per_value(bits) + 1;
}

// Up to four bits the values span their whole range. With more, quality 100 stays well below the top
// value, so only the writer's own step scales them back.
uint8_t value_to_quality(int value, uint32_t bits)
{
    const int quality = bits <= MAX_SCALED_ZONAL_BITS ? (16 * QZ_MAX_QUALITY / top_value(bits) * value) >> 4
                                                      : value * qualities_per_value(bits);
    return quality > QZ_MAX_QUALITY ? 0 : quality;
}

// Cells are packed from the least significant bit on and may continue into the next byte.
void pack_cell(uint8_t *packed, uint32_t index, uint32_t bits, uint32_t value)
{
    const uint32_t at = index * bits / 8, shift = index * bits % 8;
    packed[at] |= value << shift;
    if (shift + bits > 8)
        packed[at + 1] |= value >> (8 - shift);
}

int unpack_cell(const uint8_t *packed, uint32_t index, uint32_t bits)
{
    const uint32_t at = index * bits / 8, shift = index * bits % 8;
    return (shift + bits > 8 ? load_le16(packed + at) : packed[at]) >> shift & top_value(bits);
}

void clear_grid(qz_zonal_quality_block *quality)
{
    quality->cells = nullptr;
    quality->rows = quality->cols = quality->cell_height = quality->cell_width = 0;
}

uint8_t store_orientation(uint8_t orientation)
{
    return orientation ? ORIENTATION_BASE - orientation : NO_ORIENTATION;
}

uint8_t load_orientation(uint8_t stored)
{
    return stored >= NO_ORIENTATION ? 0 : ORIENTATION_BASE - stored;
}

uint8_t store_wavelength(uint8_t wavelength)
{
    return std::min(wavelength, LONG_WAVELENGTH);
}

uint8_t load_wavelength(uint8_t stored)
{
    return stored;
}

qzi_rc append_field(uint8_t **record, uint16_t type, const qz_field_block &field,
                    uint8_t (*store_cell)(uint8_t))
{
    const uint32_t cells = field.rows * field.cols;
    uint8_t *data;
    if (const qzi_rc rc = append_block(record, type, FIELD_CELLS + cells, &data))
        return rc;
    data[FIELD_BLOCK_SIZE] = field.block_size;
    store_be16(data + FIELD_X, std::max<int16_t>(field.x_origin, 0));
    store_be16(data + FIELD_Y, std::max<int16_t>(field.y_origin, 0));
    data[FIELD_COLS] = field.cols;
    data[FIELD_ROWS] = field.rows;
    std::transform(field.cells, field.cells + cells, data + FIELD_CELLS, store_cell);
    return QZ_RC_OK;
}

qzi_rc read_field(const uint8_t *record, uint16_t type, qz_field_block *field, uint8_t (*load_cell)(uint8_t))
{
    field->cells = nullptr;
    IsoRecord iso;
    ByteSpan block;
    if (!iso_open(record, &iso) || !find_extended_block(iso, type, &block))
        return QZI_RC_INVALID_RECORD;
    if (block.size < FIELD_CELLS)
        return QZI_RC_INVALID_PARAMETER;
    const uint8_t *data = block.data;
    const uint32_t cells = data[FIELD_ROWS] * data[FIELD_COLS];
    if (block.size - FIELD_CELLS < cells)
        return QZI_RC_INVALID_PARAMETER;
    field->cells = allocate_cells(cells);
    if (!field->cells)
        return QZ_RC_OUT_OF_MEMORY;

    field->block_size = data[FIELD_BLOCK_SIZE];
    field->x_origin = load_be16(data + FIELD_X);
    field->y_origin = load_be16(data + FIELD_Y);
    field->cols = data[FIELD_COLS];
    field->rows = data[FIELD_ROWS];
    std::transform(data + FIELD_CELLS, data + FIELD_CELLS + cells, field->cells, load_cell);
    return QZ_RC_OK;
}

} // namespace

bool find_extended_block(const IsoRecord &record, uint16_t type, ByteSpan *data)
{
    *data = {};
    ByteSpan rest;
    if (!iso_extended_data(record, &rest))
        return false;
    while (rest.size >= BLOCK_HEADER_SIZE) {
        const ByteSpan block = {rest.data + BLOCK_HEADER_SIZE, load_be16(rest.data + 2)};
        if (block.size > rest.size - BLOCK_HEADER_SIZE)
            return false;
        if (load_be16(rest.data) == type) {
            *data = block;
            return true;
        }
        rest = {block.data + block.size, rest.size - BLOCK_HEADER_SIZE - block.size};
    }
    return rest.size == 0;
}

uint32_t point_list_size(ByteSpan bytes, uint32_t angles)
{
    if (bytes.size == 0)
        return 0;
    uint32_t size = 1;
    for (uint32_t i = 0; i < point_list_count(bytes.data); i++) {
        if (size + POINT_SIZE > bytes.size)
            return 0;
        size += point_list_entry_size(bytes.data + size, angles);
    }
    return size <= bytes.size ? size : 0;
}

bool find_ref_point_lists(const IsoRecord &record, ByteSpan *cores, ByteSpan *deltas)
{
    *cores = *deltas = {};
    ByteSpan block;
    if (!find_extended_block(record, BLOCK_REF_POINTS, &block))
        return false;
    if (!block.data)
        return true;
    *cores = {block.data, point_list_size(block, CORE_ANGLES)};
    const ByteSpan rest = {block.data + cores->size, block.size - cores->size};
    *deltas = {rest.data, point_list_size(rest, DELTA_ANGLES)};
    return cores->size && deltas->size;
}

uint8_t *store_zonal_header(uint8_t *data, RecordVersion version, ZonalFormat format)
{
    if (version == RECORD_V3) {
        store_be16(data, QZ_QUALITY_VENDOR_ID);
        store_be16(data + 2, 0);
        data += ZONAL_ALGORITHM_SIZE;
    }
    *data++ = format.cell_width;
    *data++ = format.cell_height;
    *data++ = format.bits;
    return data;
}

bool parse_zonal_block(const IsoRecord &record, ByteSpan data, uint32_t header_size, ZonalGrid *grid)
{
    if (data.size < header_size)
        return false;
    const uint8_t *fields = data.data + header_size - ZONAL_FORMAT_SIZE;
    const ZonalFormat format = {fields[0], fields[1], fields[2]};
    if (!is_valid(format))
        return false;
    *grid = grid_over_image(record, format);
    grid->packed = {data.data + header_size, data.size - header_size};
    return true;
}

qzi_rc qz_iso19794_2_extend_ref_points(uint8_t **record, const qz_core_block *cores,
                                       const qz_delta_block *deltas)
{
    if (record_version(*record) == NOT_A_RECORD)
        return QZI_RC_INVALID_RECORD;
    const uint8_t core_count = cores ? cores->count : 0;
    const uint8_t delta_count = deltas ? deltas->count : 0;
    if (core_count > QZ_MAX_REF_POINTS || delta_count > QZ_MAX_REF_POINTS)
        return QZI_RC_INVALID_ARGUMENT;
    if (core_count == 0 && delta_count == 0)
        return QZ_RC_OK;

    uint8_t lists[2 * MAX_LIST_SIZE];
    uint8_t *end = lists;
    *end++ = core_count;
    for (uint32_t i = 0; i < core_count; i++) {
        const qz_core &core = cores->cores[i];
        end = store_list_entry(end, {core.angle_present != 0, core.x, core.y}, &core.angle, CORE_ANGLES);
    }
    *end++ = delta_count;
    for (uint32_t i = 0; i < delta_count; i++) {
        const qz_delta &delta = deltas->deltas[i];
        end =
            store_list_entry(end, {delta.angles_present != 0, delta.x, delta.y}, delta.angles, DELTA_ANGLES);
    }

    uint8_t *data;
    if (const qzi_rc rc = append_block(record, BLOCK_REF_POINTS, end - lists, &data))
        return rc;
    std::copy(lists, end, data);
    return QZ_RC_OK;
}

qzi_rc qz_iso19794_2_to_ref_points(const uint8_t *record, qz_core_block *cores, qz_delta_block *deltas)
{
    cores->count = deltas->count = 0;
    IsoRecord iso;
    ByteSpan core_list, delta_list;
    if (record_version(record) == NOT_A_RECORD || !iso_open(record, &iso) ||
        !find_ref_point_lists(iso, &core_list, &delta_list))
        return QZI_RC_INVALID_RECORD;
    cores->count = read_list(core_list, CORE_ANGLES, [=](uint32_t i, RecordPoint p, const uint8_t *angles) {
        cores->cores[i] = {p.y, p.x, angles[0], p.type};
    });
    deltas->count =
        read_list(delta_list, DELTA_ANGLES, [=](uint32_t i, RecordPoint p, const uint8_t *angles) {
            deltas->deltas[i] = {p.y, p.x, {angles[0], angles[1], angles[2]}, p.type};
        });
    return QZ_RC_OK;
}

qzi_rc qz_iso19794_2_to_ref_points_sized(const uint8_t *record, uint32_t size, qz_core_block *cores,
                                         qz_delta_block *deltas)
{
    cores->count = deltas->count = 0;
    return iso_has_size(record, size) ? qz_iso19794_2_to_ref_points(record, cores, deltas)
                                      : QZI_RC_INVALID_RECORD;
}

qzi_rc qz_iso19794_2_extend_zonal_quality(uint8_t **record, const qz_zonal_quality_block *quality,
                                          uint32_t bits_per_cell)
{
    const ZonalFormat format = {quality->cell_width, quality->cell_height, uint8_t(bits_per_cell)};
    if (bits_per_cell > MAX_ZONAL_BITS || !is_valid(format))
        return QZI_RC_INVALID_ARGUMENT;
    const RecordVersion version = record_version(*record);
    IsoRecord iso;
    if (version == NOT_A_RECORD || !iso_open(*record, &iso))
        return QZI_RC_INVALID_RECORD;
    // A column beyond the image would move every later row for a reader.
    const ZonalGrid grid = grid_over_image(iso, format);
    const uint32_t cols = std::min<uint32_t>(quality->cols, grid.cols);
    const uint32_t cells = std::min<uint32_t>(quality->rows, grid.rows) * cols;
    uint8_t *data;
    if (const qzi_rc rc = append_block(record, BLOCK_ZONAL_QUALITY,
                                       zonal_header_size(version) + packed_size(cells, format.bits), &data))
        return rc;
    uint8_t *packed = store_zonal_header(data, version, format);
    for (uint32_t i = 0; i < cells; i++) {
        const uint8_t cell = quality->cells[i / cols * quality->cols + i % cols];
        pack_cell(packed, i, format.bits, quality_to_value(cell, format.bits));
    }
    return QZ_RC_OK;
}

qzi_rc qz_iso19794_2_to_quality_field(const uint8_t *record, qz_zonal_quality_block *quality)
{
    clear_grid(quality);
    IsoRecord iso;
    ByteSpan block;
    if (!iso_open(record, &iso) || !find_extended_block(iso, BLOCK_ZONAL_QUALITY, &block))
        return QZI_RC_INVALID_RECORD;
    ZonalGrid grid = {};
    if (block.data && !parse_zonal_block(iso, block, zonal_header_size(iso.layout.version), &grid))
        return QZI_RC_INVALID_PARAMETER;
    const uint32_t cells = grid.rows * grid.cols, bits = grid.format.bits;
    if (grid.rows > UINT8_MAX || grid.cols > UINT8_MAX || grid.packed.size < packed_size(cells, bits))
        return QZI_RC_INVALID_PARAMETER;
    quality->cells = allocate_cells(cells);
    if (!quality->cells)
        return QZ_RC_OUT_OF_MEMORY;

    quality->rows = grid.rows;
    quality->cols = grid.cols;
    quality->cell_height = grid.format.cell_height;
    quality->cell_width = grid.format.cell_width;
    for (uint32_t i = 0; i < cells; i++)
        quality->cells[i] = value_to_quality(unpack_cell(grid.packed.data, i, bits), bits);
    return QZ_RC_OK;
}

qzi_rc qz_iso19794_2_to_quality_field_sized(const uint8_t *record, uint32_t size,
                                            qz_zonal_quality_block *quality)
{
    clear_grid(quality);
    return iso_has_size(record, size) ? qz_iso19794_2_to_quality_field(record, quality)
                                      : QZI_RC_INVALID_RECORD;
}

qzi_rc qz_iso19794_2_extend_orientation_field(uint8_t **record, const qz_field_block *field)
{
    return append_field(record, BLOCK_ORIENTATION, *field, store_orientation);
}

qzi_rc qz_iso19794_2_extend_frequency_field(uint8_t **record, const qz_field_block *field)
{
    return append_field(record, BLOCK_FREQUENCY, *field, store_wavelength);
}

qzi_rc qz_iso19794_2_to_orientation_field(const uint8_t *record, qz_field_block *field)
{
    return read_field(record, BLOCK_ORIENTATION, field, load_orientation);
}

qzi_rc qz_iso19794_2_to_orientation_field_sized(const uint8_t *record, uint32_t size, qz_field_block *field)
{
    field->cells = nullptr;
    return iso_has_size(record, size) ? qz_iso19794_2_to_orientation_field(record, field)
                                      : QZI_RC_INVALID_RECORD;
}

qzi_rc qz_iso19794_2_to_frequency_field(const uint8_t *record, qz_field_block *field)
{
    return read_field(record, BLOCK_FREQUENCY, field, load_wavelength);
}

qzi_rc qz_iso19794_2_to_frequency_field_sized(const uint8_t *record, uint32_t size, qz_field_block *field)
{
    field->cells = nullptr;
    return iso_has_size(record, size) ? qz_iso19794_2_to_frequency_field(record, field)
                                      : QZI_RC_INVALID_RECORD;
}
