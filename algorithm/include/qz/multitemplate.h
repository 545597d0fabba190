/* The multitemplate: the stored form of one enrolled finger. It holds up to 255 templates (its instances),
 * each under a 32-bit tag and with a list of typed metadata blocks, and one list of global metadata.
 * It is not counted: whoever creates it deletes it. An operation that fails changes nothing. */
#pragma once

#include "qz/api.h"
#include "qz/result.h"
#include "qz/template.h"

typedef struct qz_multitemplate qz_multitemplate;

/* Never an instance's tag: it selects the global metadata and starts an iteration over the tags. */
#define QZ_MULTITEMPLATE_TAG_GLOBAL 0x80000000u

/* Empty; NULL when memory runs out. */
QZ_API qz_multitemplate *qz_multitemplate_create(void);
/* Accepts NULL. */
QZ_API void qz_multitemplate_delete(qz_multitemplate *multitemplate);

/* Appends an instance that retains the template. INVALID_ARGUMENT for a missing template, a tag in use or
 * the global tag; NOT_SUPPORTED when the container is full; OUT_OF_MEMORY. */
QZ_API qz_rc qz_multitemplate_add_instance(qz_multitemplate *multitemplate, uint32_t tag, qz_template *templ);
/* The same under the tag after the highest positive one in use, which goes to *tag unless that is NULL. */
QZ_API qz_rc qz_multitemplate_add_instance_no_tag(qz_multitemplate *multitemplate, qz_template *templ,
                                                  uint32_t *tag);
/* Removes the instance with its metadata; NOT_FOUND. */
QZ_API qz_rc qz_multitemplate_remove_instance(qz_multitemplate *multitemplate, uint32_t tag);
/* Keeps the global metadata; always 0. */
QZ_API qz_rc qz_multitemplate_remove_all_instances(qz_multitemplate *multitemplate);
/* Steps *tag to the next instance's and answers 1, or answers 0. Start with the global tag. */
QZ_API int qz_multitemplate_next_tag(const qz_multitemplate *multitemplate, uint32_t *tag);
/* The instance's template, retained for the caller, or NULL. */
QZ_API qz_template *qz_multitemplate_get_instance(const qz_multitemplate *multitemplate, uint32_t tag);
/* The same by position (a negative one counts as 0); the tag goes to *tag unless that is NULL. */
QZ_API qz_template *qz_multitemplate_get_instance_for_index(const qz_multitemplate *multitemplate,
                                                            int32_t index, uint32_t *tag);
QZ_API uint8_t qz_multitemplate_get_nbr_of_instances(const qz_multitemplate *multitemplate);

/* Puts a copy of the bytes at the front of the tag's list. NOT_FOUND for an unknown tag; INVALID_ARGUMENT
 * for missing bytes, a type above 255 or one already in the list; NOT_SUPPORTED when the list holds 255
 * entries; OUT_OF_MEMORY. */
QZ_API qz_rc qz_multitemplate_add_metadata(qz_multitemplate *multitemplate, uint32_t tag, uint32_t type,
                                           const uint8_t *data, uint16_t size);
/* NOT_FOUND without that instance or entry. */
QZ_API qz_rc qz_multitemplate_remove_metadata(qz_multitemplate *multitemplate, uint32_t tag, uint32_t type);
/* Steps *type to the next entry's and answers 1, or answers 0. Start with type 0; an entry of that type is
 * passed over, since it would start the iteration again. */
QZ_API int qz_multitemplate_next_metadata(const qz_multitemplate *multitemplate, uint32_t tag,
                                          uint32_t *type);
/* The entry's bytes, borrowed, or NULL; their number (0 when absent) goes to *size unless that is NULL. */
QZ_API const uint8_t *qz_multitemplate_get_metadata(const qz_multitemplate *multitemplate, uint32_t tag,
                                                    uint32_t type, uint16_t *size);
/* Adds the source's entry to the destination under the same tag and type; 0 when there is none to copy. */
QZ_API qz_rc qz_multitemplate_copy_metadata(const qz_multitemplate *source, qz_multitemplate *destination,
                                            uint32_t tag, uint32_t type);

/* The exact size of the encoding; UINT32_MAX when it is too large to make. */
QZ_API uint32_t qz_multitemplate_encode_size(const qz_multitemplate *multitemplate);
/* A new const template of type QZ_TEMPLATE_TYPE_MULTITEMPLATE in format version 3; OUT_OF_MEMORY. */
QZ_API qz_rc qz_multitemplate_encode(const qz_multitemplate *multitemplate, qz_template **encoded);
/* A new container from format version 1, 2 or 3. The instances of a template that is not const refer into
 * its bytes and keep it alive. INVALID_ARGUMENT without a template; NOT_SUPPORTED for another template type;
 * INVALID_DATA when malformed or the global metadata cannot be read; OUT_OF_MEMORY. */
QZ_API qz_rc qz_multitemplate_decode(qz_template *encoded, qz_multitemplate **multitemplate);
