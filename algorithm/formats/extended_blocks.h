// The extended data blocks that ISO records and compact cards have in common.
#pragma once

#include "algorithm/formats/record_layout.h"

constexpr uint32_t BLOCK_HEADER_SIZE = 4; // type, and the size of the data alone
constexpr uint16_t BLOCK_REF_POINTS = 0x0002;
constexpr uint16_t BLOCK_ZONAL_QUALITY = 0x0003;

// Returns where the block's data goes.
inline uint8_t *store_block_header(uint8_t *block, uint16_t type, uint16_t data_size)
{
    store_be16(block, type);
    store_be16(block + 2, data_size);
    return block + BLOCK_HEADER_SIZE;
}

// The data of the first block of a type, null without one. False when the lengths before it lie.
bool find_extended_block(const IsoRecord &record, uint16_t type, ByteSpan *data);

// A reference-point block is a list of cores and a list of deltas. A list is a count byte and that
// many points, each followed by its angles unless its type is 0.
constexpr uint32_t CORE_ANGLES = 1;
constexpr uint32_t DELTA_ANGLES = 3;
constexpr uint32_t MAX_LIST_POINTS = 15;
constexpr uint32_t MAX_LIST_SIZE = 1 + MAX_LIST_POINTS * (POINT_SIZE + DELTA_ANGLES);

inline uint32_t point_list_count(const uint8_t *list)
{
    return list[0] & MAX_LIST_POINTS;
}

inline uint32_t point_list_entry_size(const uint8_t *entry, uint32_t angles)
{
    return POINT_SIZE + (load_point(entry).type ? angles : 0);
}

// The size of the list that starts `bytes`; 0 when it runs past them.
uint32_t point_list_size(ByteSpan bytes, uint32_t angles);

// The two lists of the record's reference-point block; both empty without a block.
bool find_ref_point_lists(const IsoRecord &record, ByteSpan *cores, ByteSpan *deltas);

// A zonal-quality block: in version 3 the quality algorithm's vendor and identifier, then these three
// bytes, then the packed cells.
constexpr uint32_t ZONAL_ALGORITHM_SIZE = 4;
constexpr uint32_t ZONAL_FORMAT_SIZE = 3;

struct ZonalFormat {
    uint8_t cell_width;
    uint8_t cell_height;
    uint8_t bits;
};

struct ZonalGrid {
    ZonalFormat format;
    uint32_t rows;
    uint32_t cols;
    ByteSpan packed; // not checked against the number of cells
};

inline uint32_t zonal_header_size(RecordVersion version)
{
    return ZONAL_FORMAT_SIZE + (version == RECORD_V3 ? ZONAL_ALGORITHM_SIZE : 0);
}

// Returns where the packed cells go.
uint8_t *store_zonal_header(uint8_t *data, RecordVersion version, ZonalFormat format);

// False when the block's data is shorter than its header or names an impossible format.
bool parse_zonal_block(const IsoRecord &record, ByteSpan data, uint32_t header_size, ZonalGrid *grid);
