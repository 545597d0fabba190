// Compact cards to ISO records.
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "algorithm/formats/card.h"

namespace
{

constexpr uint32_t VERSION_NUMBER_V3 = 30;

// The card objects that become extended data; size 0 when absent.
struct ExtendedObjects {
    ByteSpan cores;
    ByteSpan deltas;
    ByteSpan quality;
};

uint16_t card_to_pixel(int units)
{
    return std::min<int>((units * 8 * QZ_MINUTIAE_RESOLUTION / UNITS_PER_CM + 4) >> 3, MAX_COORDINATE);
}

// An absent list still takes its count byte.
uint32_t ref_points_data_size(const ExtendedObjects &objects)
{
    return std::max(objects.cores.size, 1u) + std::max(objects.deltas.size, 1u);
}

uint32_t zonal_data_size(ByteSpan quality, RecordVersion version)
{
    return zonal_header_size(version) + quality.size - CELL_HEADER_SIZE;
}

// Checks the objects and sums up the blocks that they become.
bool measure_blocks(const ExtendedObjects &objects, RecordVersion version, uint32_t *size)
{
    const auto &[cores, deltas, quality] = objects;
    if (point_list_size(cores, CORE_ANGLES) != cores.size ||
        point_list_size(deltas, DELTA_ANGLES) != deltas.size)
        return false;
    *size = cores.size || deltas.size ? BLOCK_HEADER_SIZE + ref_points_data_size(objects) : 0;
    if (quality.size == 0)
        return true;
    if (quality.size < CELL_HEADER_SIZE || quality.size > MAX_EXTENDED_LENGTH ||
        !cell_size_of_density(quality.data[CELL_DENSITY]))
        return false;
    *size += BLOCK_HEADER_SIZE + zonal_data_size(quality, version);
    return *size <= MAX_EXTENDED_LENGTH;
}

uint8_t *write_list(uint8_t *out, ByteSpan list, uint32_t angles)
{
    if (list.size == 0) {
        *out = 0;
        return out + 1;
    }
    memcpy(out, list.data, list.size);
    map_list_points(out, angles, card_to_pixel, card_to_pixel);
    return out + list.size;
}

void write_blocks(uint8_t *length_field, uint32_t size, const ExtendedObjects &objects, RecordVersion version)
{
    const auto &[cores, deltas, quality] = objects;
    store_be16(length_field, size);
    uint8_t *out = length_field + EXTENDED_LENGTH_SIZE;
    if (cores.size || deltas.size) {
        out = store_block_header(out, BLOCK_REF_POINTS, ref_points_data_size(objects));
        out = write_list(out, cores, CORE_ANGLES);
        out = write_list(out, deltas, DELTA_ANGLES);
    }
    if (quality.size) {
        const uint8_t cell_size = cell_size_of_density(quality.data[CELL_DENSITY]);
        out = store_block_header(out, BLOCK_ZONAL_QUALITY, zonal_data_size(quality, version));
        out = store_zonal_header(out, version, {cell_size, cell_size, quality.data[CELL_BITS]});
        memcpy(out, quality.data + CELL_HEADER_SIZE, quality.size - CELL_HEADER_SIZE);
    }
}

// A zonal-quality block has no grid size of its own: the image must be as large as the card's grid.
void fit_image_to_grid(ByteSpan quality, uint16_t *width, uint16_t *height)
{
    if (quality.size == 0)
        return;
    const uint8_t cell_size = cell_size_of_density(quality.data[CELL_DENSITY]);
    *width = cell_size * quality.data[CELL_COLS];
    *height = cell_size * quality.data[CELL_ROWS];
}

// A search stops at a child that does not fit, which would hide the objects from there on.
bool children_fit(const tlv_item &parent)
{
    uint32_t at = 0;
    tlv_item child;
    while (const uint32_t size = tlv_read_validate(parent.value + at, &child, parent.length - at))
        at += size;
    return at == parent.length;
}

uint16_t even_size_around(Extent extent)
{
    return (extent.max + 2) & ~1;
}

bool unpack_minutiae(const uint8_t *card, uint32_t size, minutiastruct *out)
{
    tlv_item packed;
    if (qz_cc_read_minutiae_data_sized(card, size, &packed) != QZ_RC_OK ||
        packed.length % QZ_CC_MINUTIA_SIZE || packed.length / QZ_CC_MINUTIA_SIZE > QZ_MAX_MINUTIAE)
        return false;
    *out = {};
    out->count = packed.length / QZ_CC_MINUTIA_SIZE;
    for (uint32_t i = 0; i < out->count; i++) {
        const uint8_t *p = packed.value + i * QZ_CC_MINUTIA_SIZE;
        qz_minutia &minutia = out->minutiae[i];
        minutia.x = card_to_pixel(p[0]);
        minutia.y = card_to_pixel(p[1]);
        minutia.type = p[2] >> CARD_TYPE_SHIFT;
        minutia.angle = (p[2] & CARD_ANGLE_MASK) * CARD_ANGLE_STEP;
    }
    out->cols = even_size_around(minutiae_extent(out->minutiae, out->count, &qz_minutia::x));
    out->rows = even_size_around(minutiae_extent(out->minutiae, out->count, &qz_minutia::y));
    out->resolution = QZ_MINUTIAE_RESOLUTION;
    out->product_id = QZ_DEFAULT_PRODUCT_ID;
    return true;
}

qzi_rc card_to_record(const uint8_t *card, uint32_t size, RecordVersion version, uint8_t **record)
{
    *record = nullptr;
    tlv_item root;
    minutiastruct minutiae;
    if (!card_open(card, size, &root) || !children_fit(root) ||
        !children_fit(card_object(card, size, QZ_CC_TAG_STANDARD_DATA)) ||
        !unpack_minutiae(card, size, &minutiae))
        return QZI_RC_INVALID_RECORD;

    const auto find = [&](uint16_t tag) {
        const tlv_item object = card_object(card, size, tag);
        return ByteSpan{object.value, object.length};
    };
    const ExtendedObjects objects = {find(QZ_CC_TAG_CORES), find(QZ_CC_TAG_DELTAS),
                                     find(QZ_CC_TAG_CELL_QUALITY)};
    uint32_t blocks_size;
    if (!measure_blocks(objects, version, &blocks_size))
        return QZI_RC_INVALID_RECORD;

    fit_image_to_grid(objects.quality, &minutiae.cols, &minutiae.rows);
    if (const qzi_rc rc = iso_write(minutiae, version, blocks_size, record))
        return rc;
    uint8_t *end = *record + qz_iso19794_2_get_length(*record);
    write_blocks(end - blocks_size - EXTENDED_LENGTH_SIZE, blocks_size, objects, version);
    return QZ_RC_OK;
}

} // namespace

qzi_rc qz_cc_to_standard_extended_data(uint8_t *length_field, uint32_t version, uint32_t cores_length,
                                       const uint8_t *cores, uint32_t deltas_length, const uint8_t *deltas,
                                       uint32_t quality_length, const uint8_t *quality, uint16_t *width,
                                       uint16_t *height)
{
    const ExtendedObjects objects = {
        {cores, cores_length}, {deltas, deltas_length}, {quality, quality_length}};
    const RecordVersion iso_version = version == VERSION_NUMBER_V3 ? RECORD_V3 : RECORD_V2;
    uint32_t blocks_size;
    if (!measure_blocks(objects, iso_version, &blocks_size))
        return QZI_RC_INVALID_RECORD;
    write_blocks(length_field, blocks_size, objects, iso_version);
    fit_image_to_grid(objects.quality, width, height);
    return QZ_RC_OK;
}

qzi_rc qz_convert_iso_compactcard_to_standard(const uint8_t *card, uint32_t size, uint8_t **record)
{
    return qz_convert_iso_compactcard_to_standard_v2(card, size, record);
}

qzi_rc qz_convert_iso_compactcard_to_standard_v2(const uint8_t *card, uint32_t size, uint8_t **record)
{
    return card_to_record(card, size, RECORD_V2, record);
}

qzi_rc qz_convert_iso_compactcard_to_standard_v3(const uint8_t *card, uint32_t size, uint8_t **record)
{
    return card_to_record(card, size, RECORD_V3, record);
}

qzi_rc qz_convert_iso_compactcard_to_minutiastruct(const uint8_t *card, uint32_t size,
                                                   minutiastruct *minutiae)
{
    uint8_t *record;
    qzi_rc rc = card_to_record(card, size, RECORD_V2, &record);
    if (rc == QZ_RC_OK)
        rc = qz_iso19794_2_to_minutiastruct(record, minutiae);
    free(record);
    return rc;
}
