// The records of the multitemplate container, shared with its codec.
#pragma once

#include "qz/multitemplate.h"

// The binary form keeps every count and every metadata type in one byte.
constexpr uint32_t kMaxInstances = UINT8_MAX;
constexpr uint32_t kMaxMetadataEntries = UINT8_MAX;
constexpr uint32_t kMaxMetadataType = UINT8_MAX;

struct multitemplate_metadata {
    multitemplate_metadata *next;
    uint32_t type;
    uint16_t size;
    uint8_t *data; // in the same allocation, behind the record
};

struct multitemplate_instance {
    multitemplate_instance *next;
    uint32_t tag;
    qz_template *templ;
    multitemplate_metadata *metadata;
};

struct qz_multitemplate {
    uint8_t count;
    multitemplate_instance *instances;
    multitemplate_metadata *metadata;
};

uint32_t multitemplate_count_metadata(const multitemplate_metadata *list);

// Puts a copy of the bytes at the end of an existing tag's list, in place of any entry of that type.
qz_rc multitemplate_append_metadata(qz_multitemplate *multitemplate, uint32_t tag, uint8_t type,
                                    const uint8_t *data, uint16_t size);
