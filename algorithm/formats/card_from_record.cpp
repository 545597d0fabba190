// ISO records to compact cards.
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "algorithm/formats/card.h"

namespace
{

// Rounded to the nearest 0.1 mm; what lies before the shift lands on the edge.
uint16_t pixel_to_card(int pixel, int shift)
{
    return (8 * UNITS_PER_CM * std::max(pixel - shift, 0) / QZ_MINUTIAE_RESOLUTION + 4) / 8;
}

uint16_t shift_into_range(Extent extent)
{
    const bool helps = extent.max > MAX_CARD_PIXEL && extent.max - extent.min <= MAX_CARD_PIXEL;
    return helps ? extent.max - MAX_CARD_PIXEL : 0;
}

uint32_t view_count(const IsoRecord &record)
{
    return record.layout.version == RECORD_V2 ? record.bytes[record.layout.one_view]
                                              : load_be16(record.bytes + ISO_V3_VIEWS_AT);
}

// The object for a core or delta list, built in `buffer`; zeroed when the list has no points.
tlv_item list_object(uint16_t tag, ByteSpan list, uint32_t angles, uint16_t x_shift, uint16_t y_shift,
                     uint8_t (&buffer)[MAX_LIST_SIZE])
{
    if (list.size == 0 || point_list_count(list.data) == 0)
        return {};
    memcpy(buffer, list.data, list.size);
    map_list_points(
        buffer, angles, [=](int x) { return pixel_to_card(x, x_shift); },
        [=](int y) { return pixel_to_card(y, y_shift); });
    return {tag, list.size, buffer};
}

// The cell-quality object in a new buffer; none without a block or when the card cannot express it.
qzi_rc make_cell_quality(const IsoRecord &record, uint8_t **value, uint32_t *length)
{
    clear_output(value, length);
    ByteSpan block;
    ZonalGrid grid;
    if (!find_extended_block(record, BLOCK_ZONAL_QUALITY, &block))
        return QZI_RC_INVALID_RECORD;
    if (!block.data)
        return QZ_RC_OK;
    // Even in version 3, a block of just the format names no algorithm.
    const uint32_t header_size =
        block.size > ZONAL_FORMAT_SIZE ? zonal_header_size(record.layout.version) : ZONAL_FORMAT_SIZE;
    if (!parse_zonal_block(record, block, header_size, &grid))
        return QZI_RC_INVALID_RECORD;
    const uint32_t density =
        load_be16(record.bytes + record.layout.resolution) * CM_PER_DECIMETRE / grid.format.cell_width;
    if (density > UINT8_MAX || !cell_size_of_density(density) || grid.cols > UINT8_MAX ||
        grid.rows > UINT8_MAX)
        return QZ_RC_OK;

    auto *object = static_cast<uint8_t *>(malloc(CELL_HEADER_SIZE + grid.packed.size));
    if (!object)
        return QZ_RC_OUT_OF_MEMORY;
    object[CELL_DENSITY] = density;
    object[CELL_COLS] = grid.cols;
    object[CELL_ROWS] = grid.rows;
    object[CELL_BITS] = grid.format.bits;
    memcpy(object + CELL_HEADER_SIZE, grid.packed.data, grid.packed.size);
    *value = object;
    *length = CELL_HEADER_SIZE + grid.packed.size;
    return QZ_RC_OK;
}

qzi_rc record_to_card(const uint8_t *record, RecordVersion version, uint32_t max_minutiae, uint8_t **card,
                      uint32_t *card_size)
{
    clear_output(card, card_size);
    IsoRecord iso;
    if (record_version(record) != version || !iso_open(record, &iso) || view_count(iso) != 1)
        return QZI_RC_INVALID_RECORD;
    minutiastruct source;
    if (const qzi_rc rc = qz_iso19794_2_to_minutiastruct(record, &source))
        return rc;

    const uint32_t count = std::min<uint32_t>({max_minutiae, QZ_CC_MAX_MINUTIAE, source.count});
    const uint16_t x_shift = shift_into_range(minutiae_extent(source.minutiae, count, &qz_minutia::x));
    const uint16_t y_shift = shift_into_range(minutiae_extent(source.minutiae, count, &qz_minutia::y));
    uint8_t packed[QZ_CC_MAX_MINUTIAE * QZ_CC_MINUTIA_SIZE];
    for (uint32_t i = 0; i < count; i++) {
        // Clamped rather than dropped: the proprietary object relies on the record's order.
        const qz_minutia &minutia = source.minutiae[i];
        uint8_t *p = packed + i * QZ_CC_MINUTIA_SIZE;
        p[0] = std::min<int>(pixel_to_card(minutia.x, x_shift), UINT8_MAX);
        p[1] = std::min<int>(pixel_to_card(minutia.y, y_shift), UINT8_MAX);
        p[2] = minutia.type << CARD_TYPE_SHIFT |
               ((minutia.angle + CARD_ANGLE_STEP / 2) / CARD_ANGLE_STEP & CARD_ANGLE_MASK);
    }
    return qz_cc_encode(record, packed, count * QZ_CC_MINUTIA_SIZE, x_shift, y_shift, card, card_size);
}

qzi_rc minutiae_to_card(const minutiastruct &minutiae, RecordVersion version, uint32_t max_minutiae,
                        uint8_t **card, uint32_t *card_size)
{
    clear_output(card, card_size);
    uint8_t *record;
    qzi_rc rc = iso_write(minutiae, version, 0, &record);
    if (rc == QZ_RC_OK)
        rc = record_to_card(record, version, max_minutiae, card, card_size);
    free(record);
    return rc;
}

} // namespace

Extent minutiae_extent(const qz_minutia *minutiae, uint32_t count, uint16_t qz_minutia::*axis)
{
    Extent extent = {count ? UINT16_MAX : 0, 0};
    for (uint32_t i = 0; i < count; i++) {
        extent.min = std::min<int>(extent.min, minutiae[i].*axis);
        extent.max = std::max<int>(extent.max, minutiae[i].*axis);
    }
    return extent;
}

qzi_rc qz_cc_encode(const uint8_t *record, const uint8_t *minutiae, uint32_t minutiae_length,
                    uint16_t x_shift, uint16_t y_shift, uint8_t **card, uint32_t *card_size)
{
    clear_output(card, card_size);
    IsoRecord iso;
    ByteSpan core_list, delta_list;
    if (record_version(record) == NOT_A_RECORD || !iso_open(record, &iso) ||
        !find_ref_point_lists(iso, &core_list, &delta_list))
        return QZI_RC_INVALID_RECORD;
    uint8_t *quality;
    uint32_t quality_length;
    if (const qzi_rc rc = make_cell_quality(iso, &quality, &quality_length))
        return rc;

    const bool v2 = iso.layout.version == RECORD_V2;
    const uint16_t group = v2 ? QZ_CC_TAG_STANDARD_DATA : TOP_LEVEL;
    const uint16_t minutiae_tag = v2 ? QZ_CC_TAG_MINUTIAE_V2 : QZ_CC_TAG_MINUTIAE_V3;
    uint8_t cores[MAX_LIST_SIZE], deltas[MAX_LIST_SIZE];
    const std::initializer_list<tlv_item> objects = {
        {minutiae_tag, minutiae_length, minutiae},
        list_object(QZ_CC_TAG_CORES, core_list, CORE_ANGLES, x_shift, y_shift, cores),
        list_object(QZ_CC_TAG_DELTAS, delta_list, DELTA_ANGLES, x_shift, y_shift, deltas),
        optional_object(QZ_CC_TAG_CELL_QUALITY, quality_length, quality),
    };
    const qzi_rc rc = card_write({{group, objects}}, card, card_size);
    free(quality);
    return rc;
}

qzi_rc qz_convert_iso_standard_to_compactcard(const uint8_t *record, uint32_t max_minutiae, uint8_t **card,
                                              uint32_t *card_size)
{
    return record_to_card(record, record_version(record) == RECORD_V2 ? RECORD_V2 : RECORD_V3, max_minutiae,
                          card, card_size);
}

qzi_rc qz_convert_iso_v2_standard_to_compactcard(const uint8_t *record, uint32_t max_minutiae, uint8_t **card,
                                                 uint32_t *card_size)
{
    return record_to_card(record, RECORD_V2, max_minutiae, card, card_size);
}

qzi_rc qz_convert_iso_v3_standard_to_compactcard(const uint8_t *record, uint32_t max_minutiae, uint8_t **card,
                                                 uint32_t *card_size)
{
    return record_to_card(record, RECORD_V3, max_minutiae, card, card_size);
}

qzi_rc qz_convert_iso_standard_to_compactcard_sized(const uint8_t *record, uint32_t size,
                                                    uint32_t max_minutiae, uint8_t **card,
                                                    uint32_t *card_size)
{
    clear_output(card, card_size);
    if (!iso_has_size(record, size))
        return QZI_RC_INVALID_RECORD;
    return qz_convert_iso_standard_to_compactcard(record, max_minutiae, card, card_size);
}

qzi_rc qz_convert_minutiastruct_to_iso_compactcard(const minutiastruct *minutiae, uint32_t max_minutiae,
                                                   uint8_t **card, uint32_t *card_size)
{
    return qz_convert_minutiastruct_to_iso_compactcard_v2(minutiae, max_minutiae, card, card_size);
}

qzi_rc qz_convert_minutiastruct_to_iso_compactcard_v2(const minutiastruct *minutiae, uint32_t max_minutiae,
                                                      uint8_t **card, uint32_t *card_size)
{
    return minutiae_to_card(*minutiae, RECORD_V2, max_minutiae, card, card_size);
}

qzi_rc qz_convert_minutiastruct_to_iso_compactcard_v3(const minutiastruct *minutiae, uint32_t max_minutiae,
                                                      uint8_t **card, uint32_t *card_size)
{
    return minutiae_to_card(*minutiae, RECORD_V3, max_minutiae, card, card_size);
}
