#include "qz/tlv.h"

#include <stdlib.h>

#include <algorithm>

#include "algorithm/core/list.h"

// A node is both an entry of its parent's list and the list of its own children.
struct tlv_node {
    tlv_item item; // length and value stay 0 in a constructed node
    tlv_node *parent;
    tlv_node *next;
    tlv_node *previous;
    tlv_node *first;
    tlv_node *last;
    uint32_t count;
};

namespace
{

uint32_t saturating_add(uint32_t a, uint32_t b)
{
    return a + std::min(b, UINT32_MAX - a);
}

qzi_rc adopt(tlv_node *parent, tlv_node *child, void (*link)(tlv_node *, tlv_node *))
{
    if (!child)
        return QZ_RC_OUT_OF_MEMORY;
    if (!parent || tlv_is_primitive(parent->item.tag) || child->parent)
        return QZI_RC_INVALID_ARGUMENT;
    for (const tlv_node *ancestor = parent; ancestor; ancestor = ancestor->parent) {
        if (ancestor == child)
            return QZI_RC_INVALID_ARGUMENT;
    }
    link(parent, child);
    child->parent = parent;
    return QZ_RC_OK;
}

// Gives `node`, which lies on level `depth`, the descendants that the value of its element holds.
qzi_rc parse_children(tlv_node *node, const tlv_item &element, uint32_t depth)
{
    if (tlv_is_primitive(element.tag))
        return QZ_RC_OK;
    for (uint32_t position = 0; position < element.length;) {
        tlv_item item;
        const uint32_t size = tlv_read_validate(element.value + position, &item, element.length - position);
        if (!size || depth == TLV_MAX_PARSE_DEPTH)
            return QZI_RC_INVALID_PARAMETER;
        position += size;
        if (const qzi_rc rc = tlv_append_child(node, tlv_create(item.tag, item.length, item.value)))
            return rc;
        if (const qzi_rc rc = parse_children(node->last, item, depth + 1))
            return rc;
    }
    return QZ_RC_OK;
}

} // namespace

tlv_node *tlv_create(uint16_t tag, uint32_t length, const uint8_t *value)
{
    auto *node = static_cast<tlv_node *>(calloc(1, sizeof(tlv_node)));
    if (node)
        node->item = tlv_is_constructed(tag) ? tlv_item{tag, 0, nullptr} : tlv_item{tag, length, value};
    return node;
}

void tlv_delete(tlv_node *node)
{
    if (!node)
        return;
    tlv_remove(node);
    while (node->first)
        tlv_delete(node->first);
    free(node);
}

uint16_t tlv_get_tag(const tlv_node *node)
{
    return node->item.tag;
}

const uint8_t *tlv_get_value(const tlv_node *node)
{
    return node->item.value;
}

uint32_t tlv_get_length(const tlv_node *node)
{
    uint32_t length = node->item.length;
    for (const tlv_node *child = node->first; child; child = child->next)
        length = saturating_add(length, tlv_get_encoded_size(child));
    return length;
}

uint32_t tlv_get_encoded_size(const tlv_node *node)
{
    const uint32_t length = tlv_get_length(node);
    return saturating_add(tlv_get_bytes_for_tag(node->item.tag) + tlv_get_bytes_for_length(length), length);
}

tlv_node *tlv_get_parent(const tlv_node *node)
{
    return node->parent;
}

tlv_node *tlv_get_next_sibling(const tlv_node *node)
{
    return node->next;
}

tlv_node *tlv_get_previous_sibling(const tlv_node *node)
{
    return node->previous;
}

tlv_node *tlv_get_first_child(const tlv_node *node)
{
    return node->first;
}

tlv_node *tlv_get_last_child(const tlv_node *node)
{
    return node->last;
}

qzi_rc tlv_insert_child(tlv_node *parent, tlv_node *child)
{
    return adopt(parent, child, list_push_front);
}

qzi_rc tlv_append_child(tlv_node *parent, tlv_node *child)
{
    return adopt(parent, child, list_push_back);
}

void tlv_remove(tlv_node *node)
{
    if (node->parent)
        list_unlink(node->parent, node);
    node->parent = nullptr;
}

qzi_rc tlv_parse_buffer(const uint8_t *buffer, uint32_t size, tlv_node **root)
{
    *root = nullptr;
    tlv_item item;
    if (!tlv_read_validate(buffer, &item, size))
        return QZI_RC_INVALID_PARAMETER;
    tlv_node *node = tlv_create(item.tag, item.length, item.value);
    if (!node)
        return QZ_RC_OUT_OF_MEMORY;
    if (const qzi_rc rc = parse_children(node, item, 1)) {
        tlv_delete(node);
        return rc;
    }
    *root = node;
    return QZ_RC_OK;
}

tlv_node *tlv_find_tag_in_tree(tlv_node *root, uint16_t tag)
{
    return tlv_find_tag_in_subtree(root, tag);
}

tlv_node *tlv_find_tag_in_subtree(tlv_node *node, uint16_t tag)
{
    for (; node; node = node->next) {
        if (node->item.tag == tag)
            return node;
        if (tlv_node *found = tlv_find_tag_in_subtree(node->first, tag))
            return found;
    }
    return nullptr;
}

uint32_t tlv_write_tlv(uint8_t *buffer, const tlv_node *node)
{
    if (tlv_is_primitive(node->item.tag))
        return tlv_write(buffer, &node->item);
    const uint32_t length = tlv_get_length(node);
    if (length > TLV_MAX_LENGTH)
        return 0;
    uint32_t position = tlv_write_tag(buffer, node->item.tag);
    position += tlv_write_length(buffer + position, length);
    for (const tlv_node *child = node->first; child; child = child->next) {
        const uint32_t size = tlv_write_tlv(buffer + position, child);
        if (!size)
            return 0;
        position += size;
    }
    return position;
}

qzi_rc tlv_write_tree(const tlv_node *root, uint8_t **buffer, uint32_t *size)
{
    *buffer = nullptr;
    if (size)
        *size = 0;
    if (tlv_get_length(root) > TLV_MAX_LENGTH)
        return QZI_RC_INVALID_ARGUMENT;
    auto *bytes = static_cast<uint8_t *>(malloc(tlv_get_encoded_size(root)));
    if (!bytes)
        return QZ_RC_OUT_OF_MEMORY;
    const uint32_t written = tlv_write_tlv(bytes, root);
    if (!written) {
        free(bytes);
        return QZI_RC_INVALID_ARGUMENT;
    }
    *buffer = bytes;
    if (size)
        *size = written;
    return QZ_RC_OK;
}
