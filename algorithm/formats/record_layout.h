// Where the fields of the four standard minutiae records lie.
#pragma once

#include "algorithm/core/bytes.h"
#include "algorithm/formats/buffers.h"
#include "qz/minutiae_record.h"

constexpr uint32_t RECORD_LENGTH_AT = 8;
constexpr uint32_t RECORD_PREFIX_SIZE = 12; // magic, version and length
constexpr uint32_t ISO_V3_VIEWS_AT = 12;
constexpr uint32_t ISO_V3_FIRST_VIEW_AT = 15; // a view starts with its own 32-bit length
constexpr uint32_t EXTENDED_LENGTH_SIZE = 2;
constexpr uint32_t MAX_EXTENDED_LENGTH = UINT16_MAX;

enum RecordVersion : uint8_t { NOT_A_RECORD = 0, RECORD_V2 = 2, RECORD_V3 = 3 };

// Offsets into a record; 0 for a field that it lacks.
struct RecordLayout {
    RecordVersion version;
    bool is_ansi;
    uint8_t minutia_size;
    uint16_t one_view; // the low byte of the number of views
    uint16_t product_id;
    uint16_t image_size; // width, then height
    uint16_t resolution; // horizontal, then vertical
    uint16_t position;
    uint16_t impression;
    uint16_t quality; // in version 3 the vendor of the quality algorithm follows
    uint16_t count;   // the minutiae follow
};

// An ISO record whose minutiae and extended data length field lie within its length.
struct IsoRecord {
    const uint8_t *bytes;
    uint32_t length;
    RecordLayout layout;
    uint32_t extended_at; // the extended data length field
};

RecordVersion record_version(const uint8_t *record);

// Looks at the version but not at the magic; any version other than 2 is laid out as 3.
bool iso_open(const uint8_t *bytes, IsoRecord *record);

// The blocks behind the extended data length field; false when they would pass the record's end.
bool iso_extended_data(const IsoRecord &record, ByteSpan *blocks);

// Whether `size` bytes are an ISO record whose length fields all agree with them.
bool iso_has_size(const uint8_t *bytes, uint32_t size);

// Writes an ISO record whose length fields, all but the extended data's own, count `extended_size`
// more bytes for the caller to fill.
qzi_rc iso_write(const minutiastruct &minutiae, RecordVersion version, uint32_t extended_size,
                 uint8_t **record);

// Minutiae, cores and deltas all start with a point: two type bits and x, two spare bits and y.
constexpr uint32_t POINT_SIZE = 4;
constexpr uint16_t MAX_COORDINATE = 0x3FFF;

struct RecordPoint {
    uint8_t type;
    uint16_t x;
    uint16_t y;
};

inline RecordPoint load_point(const uint8_t *p)
{
    return {uint8_t(p[0] >> 6), uint16_t(load_be16(p) & MAX_COORDINATE),
            uint16_t(load_be16(p + 2) & MAX_COORDINATE)};
}

inline void store_point(uint8_t *p, RecordPoint point)
{
    store_be16(p, point.type << 14 | (point.x & MAX_COORDINATE));
    store_be16(p + 2, point.y & MAX_COORDINATE);
}
