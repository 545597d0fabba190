// Finding, writing and adding the data objects of a compact card.
#include <stdlib.h>

#include <algorithm>

#include "algorithm/formats/card.h"

namespace
{

constexpr int QUALITY_LEVELS = 16;

qzi_rc append_group(tlv_node *root, const ObjectGroup &group)
{
    tlv_node *parent = root;
    if (group.tag != TOP_LEVEL) {
        parent = tlv_create(group.tag, 0, nullptr);
        if (const qzi_rc rc = tlv_append_child(root, parent))
            return rc;
    }
    for (const tlv_item &object : group.objects) {
        if (!object.tag)
            continue;
        if (const qzi_rc rc = tlv_append_child(parent, tlv_create(object.tag, object.length, object.value)))
            return rc;
    }
    return QZ_RC_OK;
}

uint8_t proprietary_byte(const qz_minutia &minutia)
{
    const int level = std::min(QUALITY_LEVELS - 1, minutia.quality * QUALITY_LEVELS / QZ_MAX_QUALITY);
    return level << 4 | (minutia.wavelength_code & 0x0F);
}

} // namespace

uint32_t card_open(const uint8_t *card, uint32_t size, tlv_item *root)
{
    const uint32_t encoded_size = tlv_read_validate(card, root, size);
    if (root->tag == QZ_CC_TAG_CARD)
        return encoded_size;
    *root = {};
    return 0;
}

tlv_item card_object(const uint8_t *card, uint32_t size, uint16_t tag)
{
    tlv_item item;
    qz_cc_read_extended_data_sized(card, size, 1, tag, &item);
    return item;
}

qzi_rc card_write(std::initializer_list<ObjectGroup> groups, uint8_t **card, uint32_t *size)
{
    tlv_node *root = tlv_create(QZ_CC_TAG_CARD, 0, nullptr);
    qzi_rc rc = root ? QZ_RC_OK : QZ_RC_OUT_OF_MEMORY;
    for (const ObjectGroup &group : groups) {
        if (rc == QZ_RC_OK)
            rc = append_group(root, group);
    }
    if (rc == QZ_RC_OK)
        rc = tlv_write_tree(root, card, size);
    tlv_delete(root);
    return rc;
}

uint32_t qz_iso19794_2_compact_card_get_length(const uint8_t *buffer)
{
    tlv_item root;
    return card_open(buffer, UNKNOWN_SIZE, &root);
}

qzi_rc qz_cc_read_tag(const uint8_t *card, const uint16_t *path, uint32_t depth, tlv_item *item)
{
    return qz_cc_read_tag_sized(card, UNKNOWN_SIZE, path, depth, item);
}

qzi_rc qz_cc_read_tag_sized(const uint8_t *card, uint32_t size, const uint16_t *path, uint32_t depth,
                            tlv_item *item)
{
    const bool found =
        card_open(card, size, item) && tlv_find_nested_tag(item->value, item->length, path, depth, item);
    return found ? QZ_RC_OK : QZI_RC_INVALID_RECORD;
}

qzi_rc qz_cc_read_extended_data(const uint8_t *card, int under_a1, uint16_t tag, tlv_item *item)
{
    return qz_cc_read_extended_data_sized(card, UNKNOWN_SIZE, under_a1, tag, item);
}

qzi_rc qz_cc_read_extended_data_sized(const uint8_t *card, uint32_t size, int under_a1, uint16_t tag,
                                      tlv_item *item)
{
    if ((under_a1 || tag == QZ_CC_TAG_PROPRIETARY) &&
        qz_cc_read_tag_sized(card, size, &tag, 1, item) == QZ_RC_OK)
        return QZ_RC_OK;
    const uint16_t group = under_a1 ? QZ_CC_TAG_STANDARD_DATA : QZ_CC_TAG_PROPRIETARY_DATA;
    const uint16_t path[] = {group, tag};
    return qz_cc_read_tag_sized(card, size, path, 2, item);
}

qzi_rc qz_cc_read_minutiae_data(const uint8_t *card, tlv_item *item)
{
    return qz_cc_read_minutiae_data_sized(card, UNKNOWN_SIZE, item);
}

qzi_rc qz_cc_read_minutiae_data_sized(const uint8_t *card, uint32_t size, tlv_item *item)
{
    if (qz_cc_read_extended_data_sized(card, size, 1, QZ_CC_TAG_MINUTIAE_V3, item) == QZ_RC_OK)
        return QZ_RC_OK;
    return qz_cc_read_extended_data_sized(card, size, 1, QZ_CC_TAG_MINUTIAE_V2, item);
}

qzi_rc qz_iso_compactcard_extend_proprietary_data(uint8_t **card, const minutiastruct *minutiae,
                                                  uint32_t *card_size)
{
    const uint32_t size = qz_iso19794_2_compact_card_get_length(*card);
    tlv_item card_minutiae;
    qz_cc_read_minutiae_data_sized(*card, size, &card_minutiae);
    // A card holds the first minutiae of its record, in order.
    const uint32_t count = card_minutiae.length / QZ_CC_MINUTIA_SIZE;
    if (size == 0 || count > minutiae->count)
        return QZI_RC_INVALID_RECORD;

    uint8_t data[QZ_CC_PROPRIETARY_MARKER_SIZE + QZ_MAX_MINUTIAE];
    store_be32(data, QZ_CC_PROPRIETARY_MARKER);
    std::transform(minutiae->minutiae, minutiae->minutiae + count, data + QZ_CC_PROPRIETARY_MARKER_SIZE,
                   proprietary_byte);
    const tlv_item proprietary = {QZ_CC_TAG_PROPRIETARY, QZ_CC_PROPRIETARY_MARKER_SIZE + count, data};

    const auto find = [&](uint16_t tag) { return card_object(*card, size, tag); };
    const std::initializer_list<tlv_item> objects = {
        find(QZ_CC_TAG_MINUTIAE_V3), find(QZ_CC_TAG_MINUTIAE_V2), find(QZ_CC_TAG_RIDGE_COUNTS),
        find(QZ_CC_TAG_CORES),       find(QZ_CC_TAG_DELTAS),      find(QZ_CC_TAG_CELL_QUALITY),
        find(QZ_CC_TAG_IMPRESSION)};
    // Only a lone object that was at the top level stays there.
    int found = find(QZ_CC_TAG_STANDARD_DATA).tag != 0;
    for (const tlv_item &object : objects)
        found += object.tag != 0;
    const uint16_t group = found > 1 ? QZ_CC_TAG_STANDARD_DATA : TOP_LEVEL;

    uint8_t *extended;
    uint32_t extended_size;
    if (const qzi_rc rc =
            card_write({{group, objects}, {TOP_LEVEL, {proprietary}}}, &extended, &extended_size))
        return rc;
    set_output(card_size, extended_size);
    free(*card);
    *card = extended;
    return QZ_RC_OK;
}
