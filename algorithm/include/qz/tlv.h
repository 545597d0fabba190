/* A small BER-TLV codec: tags of one or two bytes (first byte * 256 + second) and definite lengths.
 * Items and nodes borrow their value bytes, which must outlive them. */
#pragma once

#include "qz/result.h"

#define TLV_CLASS_UNIVERSAL 0u
#define TLV_CLASS_APPLICATION 1u
#define TLV_CLASS_CONTEXT 2u
#define TLV_CLASS_PRIVATE 3u

#define TLV_MAX_LENGTH 0xFFFFFFu
/* The most levels, the root included, that tlv_parse_buffer accepts. */
#define TLV_MAX_PARSE_DEPTH 32u

/* A flat view of one element. */
typedef struct tlv_item {
    uint16_t tag;
    uint32_t length;
    const uint8_t *value;
} tlv_item;

typedef struct tlv_node tlv_node;

/* Tags and lengths. Writers and readers answer a count of bytes, and 0 for what the codec does not
 * support: then nothing is written and the output is 0. These readers trust the buffer's size. */

/* 0 for a number above 127. An unknown class counts as private. */
QZ_API uint16_t tlv_construct_tag(uint32_t tag_class, int constructed, uint32_t number);
QZ_API uint32_t tlv_get_bytes_for_tag(uint16_t tag);
QZ_API uint32_t tlv_write_tag(uint8_t *buffer, uint16_t tag);
QZ_API uint32_t tlv_read_tag(const uint8_t *buffer, uint16_t *tag);
/* Of the shortest form, 1..4. */
QZ_API uint32_t tlv_get_bytes_for_length(uint32_t length);
QZ_API uint32_t tlv_write_length(uint8_t *buffer, uint32_t length);
QZ_API uint32_t tlv_read_length(const uint8_t *buffer, uint32_t *length);
/* An invalid tag counts as private and primitive. */
QZ_API uint32_t tlv_get_tag_class(uint16_t tag);
/* The constructed bit itself: 0x20, 0x2000 or 0. */
QZ_API int tlv_is_constructed(uint16_t tag);
QZ_API int tlv_is_primitive(uint16_t tag);

/* Flat elements. Writers and readers answer the element's whole size, or 0 (with the item zeroed). */

QZ_API uint32_t tlv_write(uint8_t *buffer, const tlv_item *item);
/* Trusts the buffer's size; read outside data with tlv_read_validate. */
QZ_API uint32_t tlv_read(const uint8_t *buffer, tlv_item *item);
/* Also 0 when the element does not fit in `available` bytes. */
QZ_API uint32_t tlv_read_validate(const uint8_t *buffer, tlv_item *item, uint32_t available);
/* The size that the first element would have with the shortest length form. Trusts the buffer's size. */
QZ_API uint32_t tlv_get_buffer_length(const uint8_t *buffer);
/* 0 when the buffer is a well-formed sequence of elements, else QZI_RC_INVALID_RECORD. Also refused:
 * an empty buffer or constructed element, and more than 8 unfinished levels, the buffer included. */
QZ_API qzi_rc tlv_validate(const uint8_t *buffer, uint32_t size);
/* 1 and the first top-level element with that tag, or 0 and a zeroed item. */
QZ_API int tlv_find_tag(const uint8_t *buffer, uint32_t size, uint16_t tag, tlv_item *item);
/* Looks for each tag of the path in the value of the one before. An empty path answers 1 and no item. */
QZ_API int tlv_find_nested_tag(const uint8_t *buffer, uint32_t size, const uint16_t *path,
                               uint32_t path_length, tlv_item *item);

/* Trees. */

/* A constructed tag ignores length and value. NULL when memory runs out. */
QZ_API tlv_node *tlv_create(uint16_t tag, uint32_t length, const uint8_t *value);
/* Takes the node (may be NULL) out of its tree and frees it with its descendants. */
QZ_API void tlv_delete(tlv_node *node);
QZ_API uint16_t tlv_get_tag(const tlv_node *node);
QZ_API const uint8_t *tlv_get_value(const tlv_node *node);
/* Of a constructed node: the encoded size of its children. Both sizes saturate at UINT32_MAX. */
QZ_API uint32_t tlv_get_length(const tlv_node *node);
QZ_API uint32_t tlv_get_encoded_size(const tlv_node *node);
QZ_API tlv_node *tlv_get_parent(const tlv_node *node);
QZ_API tlv_node *tlv_get_next_sibling(const tlv_node *node);
QZ_API tlv_node *tlv_get_previous_sibling(const tlv_node *node);
QZ_API tlv_node *tlv_get_first_child(const tlv_node *node);
QZ_API tlv_node *tlv_get_last_child(const tlv_node *node);

/* Hand the child to the parent as its first or last. QZ_RC_OUT_OF_MEMORY for a NULL child, so that the
 * result of tlv_create can be passed straight in. QZI_RC_INVALID_ARGUMENT, the child staying the
 * caller's, when the parent is missing or primitive, or the child has a parent or is the parent's root. */
QZ_API qzi_rc tlv_insert_child(tlv_node *parent, tlv_node *child);
QZ_API qzi_rc tlv_append_child(tlv_node *parent, tlv_node *child);
/* Takes the node out of its tree, if any; it is the caller's again. */
QZ_API void tlv_remove(tlv_node *node);

/* Parses the first element within `size` bytes; the caller deletes the tree. On failure the root is NULL:
 * QZI_RC_INVALID_PARAMETER for malformed or too deeply nested data, or QZ_RC_OUT_OF_MEMORY. */
QZ_API qzi_rc tlv_parse_buffer(const uint8_t *buffer, uint32_t size, tlv_node **root);
/* The first match in pre-order over the node, its descendants, then its later siblings and theirs. */
QZ_API tlv_node *tlv_find_tag_in_tree(tlv_node *root, uint16_t tag);
QZ_API tlv_node *tlv_find_tag_in_subtree(tlv_node *node, uint16_t tag);
/* Writes tlv_get_encoded_size bytes and answers that count; 0 for an unsupported tag or length. */
QZ_API uint32_t tlv_write_tlv(uint8_t *buffer, const tlv_node *node);
/* Writes into a new buffer that the caller frees; size may be NULL. On failure the outputs are cleared:
 * QZI_RC_INVALID_ARGUMENT for an unsupported tag or length, or QZ_RC_OUT_OF_MEMORY. */
QZ_API qzi_rc tlv_write_tree(const tlv_node *root, uint8_t **buffer, uint32_t *size);
