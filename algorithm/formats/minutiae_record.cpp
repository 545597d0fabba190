// One writer and one reader serve the four records; a RecordLayout holds what differs.
#include "qz/minutiae_record.h"

#include <stdlib.h>
#include <string.h>

#include "algorithm/formats/record_layout.h"

namespace
{

constexpr char MAGIC[] = "FMR";
constexpr uint32_t VERSION_AT = 4;
constexpr char V2_FIELD[] = " 20";
constexpr char V3_FIELD[] = "030";

constexpr uint8_t MINUTIA_SIZE = 6;
constexpr uint8_t SHORT_MINUTIA_SIZE = 5; // without a quality
constexpr uint32_t ANGLE_AT = 4;
constexpr uint32_t QUALITY_AT = 5;
constexpr uint8_t DEFAULT_WAVELENGTH_CODE = 5;

// clang-format off
//                                version    ANSI   minutia       view product size res pos impr quality count
constexpr RecordLayout ISO_V2  = {RECORD_V2, false, MINUTIA_SIZE, 22,  0,      14,  18, 24, 25,  26,     27};
constexpr RecordLayout ISO_V3  = {RECORD_V3, false, MINUTIA_SIZE, 13,  29,     46,  41, 39, 45,  34,     51};
constexpr RecordLayout ANSI_V2 = {RECORD_V2, true,  MINUTIA_SIZE, 24,  10,     16,  20, 26, 27,  28,     29};
constexpr RecordLayout ANSI_V3 = {RECORD_V3, true,  MINUTIA_SIZE, 19,  12,     29,  33, 21, 23,  24,     37};
// clang-format on

// ISO_V3 is the layout with one quality block and no certification.
constexpr uint32_t ISO_V3_CERTIFIED_AT = 14;
constexpr uint32_t ISO_V3_DATE_AT = 19;
constexpr uint32_t ISO_V3_DATE_SIZE = 9;
constexpr uint32_t ISO_V3_QUALITY_BLOCKS_AT = 33;
constexpr uint32_t QUALITY_BLOCK_SIZE = 5;
constexpr uint32_t CERTIFICATION_BLOCK_SIZE = 3;
constexpr uint32_t ISO_V3_MIN_HEADER_SIZE = 47;
constexpr uint32_t ISO_V3_MIN_VIEW_SIZE = 34;
constexpr uint32_t ISO_V3_MAX_VIEWS = 8192;

uint8_t angle_to_ansi(uint8_t angle)
{
    return (angle * 180 + 128) >> 8;
}

uint8_t angle_from_ansi(uint8_t stored)
{
    return (stored * 256 + 90) / 180;
}

// Only ISO version 3 gives the impression type a whole byte.
uint8_t read_impression(const RecordLayout &layout, uint8_t stored)
{
    return layout.version == RECORD_V3 && !layout.is_ansi ? stored : stored & 0x0F;
}

// Version 3 uses values above 100 for "not computed" and "failed".
uint8_t read_quality(const RecordLayout &layout, uint8_t stored)
{
    return layout.version == RECORD_V3 && stored > QZ_MAX_QUALITY ? 0 : stored;
}

uint32_t minutiae_end(const RecordLayout &layout, uint8_t count)
{
    return layout.count + 1 + layout.minutia_size * count;
}

bool minutiae_fit(const uint8_t *record, uint32_t length, const RecordLayout &layout)
{
    return minutiae_end(layout, record[layout.count]) + EXTENDED_LENGTH_SIZE <= length;
}

bool has_version_digits(const uint8_t *record, const char (&field)[4])
{
    return memcmp(record + VERSION_AT + 1, field + 1, sizeof field - 1) == 0;
}

void write_header(uint8_t *record, uint32_t length, const RecordLayout &layout, const minutiastruct &source)
{
    const bool v2 = layout.version == RECORD_V2;
    memcpy(record, MAGIC, sizeof MAGIC);
    memcpy(record + VERSION_AT, v2 ? V2_FIELD : V3_FIELD, sizeof V2_FIELD);
    if (v2 && layout.is_ansi)
        store_be16(record + RECORD_LENGTH_AT, length);
    else
        store_be32(record + RECORD_LENGTH_AT, length);

    record[layout.one_view] = 1;
    if (layout.product_id)
        store_be32(record + layout.product_id, source.product_id);
    store_be16(record + layout.image_size, source.cols);
    store_be16(record + layout.image_size + 2, source.rows);
    store_be16(record + layout.resolution, source.resolution);
    store_be16(record + layout.resolution + 2, source.resolution);
    record[layout.position] = source.finger_position;
    record[layout.impression] = v2 ? source.impression_type & 0x0F : source.impression_type;
    record[layout.quality] = source.finger_quality;
    record[layout.count] = source.count;
    if (v2)
        return;

    store_be16(record + layout.quality + 1, QZ_QUALITY_VENDOR_ID);
    if (!layout.is_ansi) {
        store_be32(record + ISO_V3_FIRST_VIEW_AT, length - ISO_V3_FIRST_VIEW_AT);
        memset(record + ISO_V3_DATE_AT, 0xFF, ISO_V3_DATE_SIZE); // not given
        record[ISO_V3_QUALITY_BLOCKS_AT] = 1;
        record[layout.count - 1] = MINUTIA_SIZE << 4;
    }
}

qzi_rc write_record(const minutiastruct &source, const RecordLayout &layout, uint32_t extended_size,
                    uint8_t **out, uint32_t *out_size)
{
    clear_output(out, out_size);
    if (source.resolution != QZ_MINUTIAE_RESOLUTION)
        return QZI_RC_INVALID_PARAMETER;
    const uint32_t length = minutiae_end(layout, source.count) + EXTENDED_LENGTH_SIZE + extended_size;
    auto *record = static_cast<uint8_t *>(calloc(length, 1));
    if (!record)
        return QZ_RC_OUT_OF_MEMORY;

    write_header(record, length, layout, source);
    uint8_t *p = record + layout.count + 1;
    for (uint32_t i = 0; i < source.count; i++, p += MINUTIA_SIZE) {
        const qz_minutia &minutia = source.minutiae[i];
        store_point(p, {minutia.type, minutia.x, minutia.y});
        p[ANGLE_AT] = layout.is_ansi ? angle_to_ansi(minutia.angle) : minutia.angle;
        p[QUALITY_AT] = minutia.quality;
    }
    *out = record;
    set_output(out_size, length);
    return QZ_RC_OK;
}

qzi_rc read_record(const uint8_t *record, uint32_t length, const RecordLayout &layout, minutiastruct *out)
{
    if (length <= layout.count)
        return QZI_RC_INVALID_RECORD;
    if (load_be16(record + layout.resolution) != QZ_MINUTIAE_RESOLUTION ||
        load_be16(record + layout.resolution + 2) != QZ_MINUTIAE_RESOLUTION)
        return QZI_RC_UNSUPPORTED;
    if (!minutiae_fit(record, length, layout))
        return QZI_RC_INVALID_RECORD;

    out->count = record[layout.count];
    out->cols = load_be16(record + layout.image_size);
    out->rows = load_be16(record + layout.image_size + 2);
    out->resolution = QZ_MINUTIAE_RESOLUTION;
    out->product_id = layout.product_id ? load_be32(record + layout.product_id) : QZ_DEFAULT_PRODUCT_ID;
    out->finger_position = record[layout.position];
    out->impression_type = read_impression(layout, record[layout.impression]);
    out->finger_quality = layout.quality ? read_quality(layout, record[layout.quality]) : 0;

    const uint8_t *p = record + layout.count + 1;
    for (uint32_t i = 0; i < out->count; i++, p += layout.minutia_size) {
        const RecordPoint point = load_point(p);
        qz_minutia &minutia = out->minutiae[i];
        minutia.x = point.x;
        minutia.y = point.y;
        minutia.type = point.type;
        minutia.angle = layout.is_ansi ? angle_from_ansi(p[ANGLE_AT]) : p[ANGLE_AT];
        minutia.quality = layout.minutia_size == MINUTIA_SIZE ? read_quality(layout, p[QUALITY_AT]) : 0;
        minutia.wavelength_code = DEFAULT_WAVELENGTH_CODE;
    }
    return QZ_RC_OK;
}

// The quality and certification blocks move the fields behind them.
bool find_iso_v3_layout(const uint8_t *record, uint32_t length, RecordLayout *layout)
{
    if (length < ISO_V3_MIN_HEADER_SIZE)
        return false;
    const uint8_t quality_blocks = record[ISO_V3_QUALITY_BLOCKS_AT];
    uint32_t position = ISO_V3_QUALITY_BLOCKS_AT + 1 + QUALITY_BLOCK_SIZE * quality_blocks;
    if (record[ISO_V3_CERTIFIED_AT]) {
        if (position >= length)
            return false;
        position += 1 + CERTIFICATION_BLOCK_SIZE * record[position];
    }

    *layout = ISO_V3;
    const int moved = int(position) - ISO_V3.position;
    layout->position += moved;
    layout->resolution += moved;
    layout->impression += moved;
    layout->image_size += moved;
    layout->count += moved;
    if (quality_blocks == 0)
        layout->quality = 0;
    if (layout->count >= length)
        return false;
    layout->minutia_size = record[layout->count - 1] >> 4;
    return layout->minutia_size >= SHORT_MINUTIA_SIZE;
}

bool views_fill_iso_v3(const uint8_t *record, uint32_t length)
{
    if (length < ISO_V3_MIN_HEADER_SIZE)
        return false;
    const uint32_t views = load_be16(record + ISO_V3_VIEWS_AT);
    if (views == 0 || views > ISO_V3_MAX_VIEWS)
        return false;
    uint32_t at = ISO_V3_FIRST_VIEW_AT;
    for (uint32_t i = 0; i < views; i++) {
        if (length - at < ISO_V3_MIN_VIEW_SIZE)
            return false;
        const uint32_t view_size = load_be32(record + at);
        if (view_size < ISO_V3_MIN_VIEW_SIZE || view_size > length - at)
            return false;
        at += view_size;
    }
    return at == length;
}

bool ansi_has_size(const uint8_t *record, uint32_t size)
{
    if (size < RECORD_PREFIX_SIZE)
        return false;
    const bool v2 = record_version(record) == RECORD_V2;
    const RecordLayout &layout = v2 ? ANSI_V2 : ANSI_V3;
    const uint32_t length = v2 ? load_be16(record + RECORD_LENGTH_AT) : load_be32(record + RECORD_LENGTH_AT);
    if (length != size || size <= layout.count || !minutiae_fit(record, size, layout))
        return false;
    const uint32_t extended_at = minutiae_end(layout, record[layout.count]);
    return load_be16(record + extended_at) <= size - extended_at - EXTENDED_LENGTH_SIZE;
}

qzi_rc convert_ansi(const uint8_t *ansi, int32_t max_minutiae, RecordVersion version, uint8_t **iso)
{
    *iso = nullptr;
    if (max_minutiae < 0)
        return QZI_RC_INVALID_PARAMETER;
    minutiastruct minutiae;
    if (const qzi_rc rc = qz_ansi378_to_minutiastruct(ansi, &minutiae))
        return rc;
    if (minutiae.count > max_minutiae)
        minutiae.count = max_minutiae;
    return iso_write(minutiae, version, 0, iso);
}

} // namespace

RecordVersion record_version(const uint8_t *record)
{
    if (memcmp(record, MAGIC, sizeof MAGIC) != 0 || (record[VERSION_AT] != ' ' && record[VERSION_AT] != '0'))
        return NOT_A_RECORD;
    if (has_version_digits(record, V2_FIELD))
        return RECORD_V2;
    return has_version_digits(record, V3_FIELD) ? RECORD_V3 : NOT_A_RECORD;
}

bool iso_open(const uint8_t *bytes, IsoRecord *record)
{
    const uint32_t length = load_be32(bytes + RECORD_LENGTH_AT);
    RecordLayout layout = ISO_V2;
    if (!has_version_digits(bytes, V2_FIELD) && !find_iso_v3_layout(bytes, length, &layout))
        return false;
    if (length <= layout.count || !minutiae_fit(bytes, length, layout))
        return false;
    *record = {bytes, length, layout, minutiae_end(layout, bytes[layout.count])};
    return true;
}

bool iso_extended_data(const IsoRecord &record, ByteSpan *blocks)
{
    const uint32_t start = record.extended_at + EXTENDED_LENGTH_SIZE;
    *blocks = {record.bytes + start, load_be16(record.bytes + record.extended_at)};
    return blocks->size <= record.length - start;
}

bool iso_has_size(const uint8_t *bytes, uint32_t size)
{
    IsoRecord record;
    ByteSpan blocks;
    return qz_is_iso19794_2(bytes, size) == QZ_RC_OK && iso_open(bytes, &record) &&
           iso_extended_data(record, &blocks);
}

qzi_rc iso_write(const minutiastruct &minutiae, RecordVersion version, uint32_t extended_size,
                 uint8_t **record)
{
    return write_record(minutiae, version == RECORD_V2 ? ISO_V2 : ISO_V3, extended_size, record, nullptr);
}

qzi_rc qz_minutiastruct_to_iso19794_2(const minutiastruct *minutiae, uint8_t **record)
{
    return qz_minutiastruct_to_iso19794_2_v2(minutiae, record);
}

qzi_rc qz_minutiastruct_to_iso19794_2_v2(const minutiastruct *minutiae, uint8_t **record)
{
    return iso_write(*minutiae, RECORD_V2, 0, record);
}

qzi_rc qz_minutiastruct_to_iso19794_2_v3(const minutiastruct *minutiae, uint8_t **record)
{
    return iso_write(*minutiae, RECORD_V3, 0, record);
}

qzi_rc qz_minutiastruct_to_ansi378(const minutiastruct *minutiae, uint8_t **record, uint32_t *size)
{
    return qz_minutiastruct_to_ansi378_v2(minutiae, record, size);
}

qzi_rc qz_minutiastruct_to_ansi378_v2(const minutiastruct *minutiae, uint8_t **record, uint32_t *size)
{
    return write_record(*minutiae, ANSI_V2, 0, record, size);
}

qzi_rc qz_minutiastruct_to_ansi378_v3(const minutiastruct *minutiae, uint8_t **record, uint32_t *size)
{
    return write_record(*minutiae, ANSI_V3, 0, record, size);
}

qzi_rc qz_iso19794_2_to_minutiastruct(const uint8_t *record, minutiastruct *minutiae)
{
    return record_version(record) == RECORD_V2 ? qz_iso19794_2_v2_to_minutiastruct(record, minutiae)
                                               : qz_iso19794_2_v3_to_minutiastruct(record, minutiae);
}

qzi_rc qz_iso19794_2_v2_to_minutiastruct(const uint8_t *record, minutiastruct *minutiae)
{
    if (record_version(record) != RECORD_V2)
        return QZI_RC_INVALID_RECORD;
    return read_record(record, load_be32(record + RECORD_LENGTH_AT), ISO_V2, minutiae);
}

qzi_rc qz_iso19794_2_v3_to_minutiastruct(const uint8_t *record, minutiastruct *minutiae)
{
    IsoRecord iso;
    if (record_version(record) != RECORD_V3 || !iso_open(record, &iso))
        return QZI_RC_INVALID_RECORD;
    return read_record(record, iso.length, iso.layout, minutiae);
}

qzi_rc qz_iso19794_2_to_minutiastruct_sized(const uint8_t *record, uint32_t size, minutiastruct *minutiae)
{
    return iso_has_size(record, size) ? qz_iso19794_2_to_minutiastruct(record, minutiae)
                                      : QZI_RC_INVALID_RECORD;
}

qzi_rc qz_ansi378_to_minutiastruct(const uint8_t *record, minutiastruct *minutiae)
{
    return record_version(record) == RECORD_V2 ? qz_ansi378_v2_to_minutiastruct(record, minutiae)
                                               : qz_ansi378_v3_to_minutiastruct(record, minutiae);
}

qzi_rc qz_ansi378_v2_to_minutiastruct(const uint8_t *record, minutiastruct *minutiae)
{
    if (record_version(record) != RECORD_V2)
        return QZI_RC_INVALID_RECORD;
    return read_record(record, load_be16(record + RECORD_LENGTH_AT), ANSI_V2, minutiae);
}

qzi_rc qz_ansi378_v3_to_minutiastruct(const uint8_t *record, minutiastruct *minutiae)
{
    if (record_version(record) != RECORD_V3)
        return QZI_RC_INVALID_RECORD;
    // Only the low half of the length field counts.
    return read_record(record, load_be16(record + RECORD_LENGTH_AT + 2), ANSI_V3, minutiae);
}

qzi_rc qz_ansi378_to_minutiastruct_sized(const uint8_t *record, uint32_t size, minutiastruct *minutiae)
{
    return ansi_has_size(record, size) ? qz_ansi378_to_minutiastruct(record, minutiae)
                                       : QZI_RC_INVALID_RECORD;
}

qzi_rc qz_convert_ansi378_to_iso19794_2(const uint8_t *ansi, int32_t max_minutiae, uint8_t **iso)
{
    return qz_convert_ansi378_to_iso19794_2_v2(ansi, max_minutiae, iso);
}

qzi_rc qz_convert_ansi378_to_iso19794_2_v2(const uint8_t *ansi, int32_t max_minutiae, uint8_t **iso)
{
    return convert_ansi(ansi, max_minutiae, RECORD_V2, iso);
}

qzi_rc qz_convert_ansi378_to_iso19794_2_v3(const uint8_t *ansi, int32_t max_minutiae, uint8_t **iso)
{
    return convert_ansi(ansi, max_minutiae, RECORD_V3, iso);
}

qzi_rc qz_convert_ansi378_to_iso19794_2_v2_sized(const uint8_t *ansi, uint32_t size, int32_t max_minutiae,
                                                 uint8_t **iso)
{
    *iso = nullptr;
    return ansi_has_size(ansi, size) ? convert_ansi(ansi, max_minutiae, RECORD_V2, iso)
                                     : QZI_RC_INVALID_RECORD;
}

qzi_rc qz_convert_ansi378_to_iso19794_2_v3_sized(const uint8_t *ansi, uint32_t size, int32_t max_minutiae,
                                                 uint8_t **iso)
{
    *iso = nullptr;
    return ansi_has_size(ansi, size) ? convert_ansi(ansi, max_minutiae, RECORD_V3, iso)
                                     : QZI_RC_INVALID_RECORD;
}

uint32_t qz_iso19794_2_get_length(const uint8_t *record)
{
    return record_version(record) == NOT_A_RECORD ? 0 : load_be32(record + RECORD_LENGTH_AT);
}

qzi_rc qz_is_iso19794_2(const uint8_t *record, uint32_t size)
{
    if (size < RECORD_PREFIX_SIZE || qz_iso19794_2_get_length(record) != size)
        return QZI_RC_INVALID_RECORD;
    return record_version(record) == RECORD_V2 || views_fill_iso_v3(record, size) ? QZ_RC_OK
                                                                                  : QZI_RC_INVALID_RECORD;
}

qzi_rc qz_iso19794_2_get_extended_data(const uint8_t *record, const uint8_t **length_field)
{
    IsoRecord iso;
    *length_field = iso_open(record, &iso) ? record + iso.extended_at : nullptr;
    return *length_field ? QZ_RC_OK : QZI_RC_INVALID_RECORD;
}

qzi_rc qz_iso19794_2_add_extended_data_length(uint8_t *record, uint32_t amount)
{
    IsoRecord iso;
    if (!iso_open(record, &iso))
        return QZI_RC_INVALID_RECORD;
    const uint32_t length = load_be16(record + iso.extended_at);
    if (amount > MAX_EXTENDED_LENGTH - length)
        return QZI_RC_INVALID_PARAMETER;
    store_be16(record + iso.extended_at, length + amount);
    return QZ_RC_OK;
}
