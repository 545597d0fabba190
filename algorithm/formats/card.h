// What the compact-card converters and the templates built on cards share.
#pragma once

#include <initializer_list>

#include "algorithm/formats/extended_blocks.h"
#include "qz/compact_card.h"

// Stands in for the size where a caller gives none and the card's own length is trusted.
constexpr uint32_t UNKNOWN_SIZE = UINT32_MAX;

constexpr int UNITS_PER_CM = 100;
constexpr int MAX_CARD_PIXEL = 492; // 25 mm

constexpr int CARD_TYPE_SHIFT = 6;
constexpr uint8_t CARD_ANGLE_MASK = 0x3F;
constexpr int CARD_ANGLE_STEP = 4;

// The cell-quality object; the packed cells follow.
enum CellQualityOffset { CELL_DENSITY, CELL_COLS, CELL_ROWS, CELL_BITS, CELL_HEADER_SIZE };
constexpr uint32_t CM_PER_DECIMETRE = 10; // the density is in cells per decimetre

// The size in pixels of the cells of a density; 0 when a record's byte cannot hold it.
inline uint8_t cell_size_of_density(uint32_t density)
{
    const uint32_t size = density ? QZ_MINUTIAE_RESOLUTION * CM_PER_DECIMETRE / density : 0;
    return size <= UINT8_MAX ? size : 0;
}

// Maps the x and y of every point of a core or delta list in place.
template <typename MapX, typename MapY>
void map_list_points(uint8_t *list, uint32_t angles, MapX map_x, MapY map_y)
{
    uint8_t *entry = list + 1;
    for (uint32_t i = 0; i < point_list_count(list); i++, entry += point_list_entry_size(entry, angles)) {
        const RecordPoint point = load_point(entry);
        store_point(entry, {point.type, map_x(point.x), map_y(point.y)});
    }
}

struct Extent {
    int min;
    int max;
};

// Along the x or the y of the first `count` minutiae; {0, 0} without any.
Extent minutiae_extent(const qz_minutia *minutiae, uint32_t count, uint16_t qz_minutia::*axis);

// Reads the 7F2E object that starts the buffer and answers its encoded size; 0 when there is none.
uint32_t card_open(const uint8_t *card, uint32_t size, tlv_item *root);

// An object of the standard data, or a zeroed item.
tlv_item card_object(const uint8_t *card, uint32_t size, uint16_t tag);

struct ObjectGroup {
    uint16_t tag;                            // the constructed object around them, or TOP_LEVEL
    std::initializer_list<tlv_item> objects; // zeroed items are left out
};
constexpr uint16_t TOP_LEVEL = 0;

inline tlv_item optional_object(uint16_t tag, uint32_t length, const uint8_t *value)
{
    return value ? tlv_item{tag, length, value} : tlv_item{};
}

qzi_rc card_write(std::initializer_list<ObjectGroup> groups, uint8_t **card, uint32_t *size);
