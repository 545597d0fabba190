/*
 * Keeps a multitemplate's instances and metadata in singly linked lists: one list of tagged
 * instances, each with a metadata list of its own, and one metadata list for the container as a
 * whole. The searches hand out the link that leads to a record, so one result serves to read,
 * insert or erase without tracking a predecessor. The counter beside the instance list has to
 * change with each insertion and removal. Templates are retained on the way in and on the way out,
 * and released when their instance is erased.
 */
#include "algorithm/multitemplate/container.h"

#include <stdlib.h>
#include <string.h>

namespace
{

using Instance = multitemplate_instance;
using Metadata = multitemplate_metadata;

constexpr uint32_t kFirstTag = 1;
constexpr uint32_t kIterationStartType = 0;

// The searches answer the link that points to the match, or else the null link that ends the list.

Instance **instance_link(qz_multitemplate *multitemplate, uint32_t tag)
{
    Instance **link = &multitemplate->instances;
    while (*link && (*link)->tag != tag)
        link = &(*link)->next;
    return link;
}

Metadata **metadata_link(Metadata **list, uint32_t type)
{
    while (*list && (*list)->type != type)
        list = &(*list)->next;
    return list;
}

// Null for an unknown tag.
Metadata **metadata_list(qz_multitemplate *multitemplate, uint32_t tag)
{
    // The global tag names the container's own list, which is why qz_multitemplate_add_instance
    // refuses it as an instance tag.
    if (tag == QZ_MULTITEMPLATE_TAG_GLOBAL)
        return &multitemplate->metadata;
    Instance *instance = *instance_link(multitemplate, tag);
    return instance ? &instance->metadata : nullptr;
}

const Instance *find_instance(const qz_multitemplate *multitemplate, uint32_t tag)
{
    // The cast lets const callers share the search, which hands back a link but writes nothing
    // itself.
    return *instance_link(const_cast<qz_multitemplate *>(multitemplate), tag);
}

// Null stands both for an unknown tag and for an empty list; callers cannot tell the two apart.
Metadata *first_metadata(const qz_multitemplate *multitemplate, uint32_t tag)
{
    Metadata **list = metadata_list(const_cast<qz_multitemplate *>(multitemplate), tag);
    return list ? *list : nullptr;
}

const Metadata *find_metadata(const qz_multitemplate *multitemplate, uint32_t tag, uint32_t type)
{
    // The search starts from a local copy of the head and may answer the address of that local, so
    // the link is followed before the function returns.
    Metadata *first = first_metadata(multitemplate, tag);
    return *metadata_link(&first, type);
}

qz_rc insert_metadata(Metadata **link, uint32_t type, const uint8_t *data, uint16_t size)
{
    // The new record takes over the link's old target before the link is changed, so whatever
    // followed stays reachable.
    auto *entry = static_cast<Metadata *>(malloc(sizeof(Metadata) + size));
    if (!entry)
        return QZ_RC_OUT_OF_MEMORY;
    *entry = {*link, type, size, reinterpret_cast<uint8_t *>(entry + 1)};
    if (size)
        memcpy(entry->data, data, size);
    *link = entry;
    return QZ_RC_OK;
}

void erase_metadata(Metadata **link)
{
    Metadata *entry = *link;
    *link = entry->next;
    free(entry);
}

void clear_metadata(Metadata **list)
{
    while (*list)
        erase_metadata(list);
}

void erase_instance(qz_multitemplate *multitemplate, Instance **link)
{
    // Unlinking comes first, because the next pointer can no longer be read once the record is
    // freed.
    Instance *instance = *link;
    *link = instance->next;
    multitemplate->count--;
    clear_metadata(&instance->metadata);
    qz_template_delete(instance->templ);
    free(instance);
}

} // namespace

qz_multitemplate *qz_multitemplate_create(void)
{
    return static_cast<qz_multitemplate *>(calloc(1, sizeof(qz_multitemplate)));
}

void qz_multitemplate_delete(qz_multitemplate *multitemplate)
{
    if (!multitemplate)
        return;
    qz_multitemplate_remove_all_instances(multitemplate);
    clear_metadata(&multitemplate->metadata);
    free(multitemplate);
}

qz_rc qz_multitemplate_add_instance(qz_multitemplate *multitemplate, uint32_t tag, qz_template *templ)
{
    // For an unused tag the search ends at the null link behind the last instance. The new record
    // goes there, so instances keep the order in which they were added.
    Instance **link = instance_link(multitemplate, tag);
    if (*link || tag == QZ_MULTITEMPLATE_TAG_GLOBAL || !templ)
        return QZ_RC_INVALID_ARGUMENT;
    // The counter is one byte wide: at 255, one more would wrap it to 0.
    if (multitemplate->count == kMaxInstances)
        return QZ_RC_NOT_SUPPORTED;
    // The template is retained only once the record exists, so a refused call leaves it as it was.
    auto *instance = static_cast<Instance *>(malloc(sizeof(Instance)));
    if (!instance)
        return QZ_RC_OUT_OF_MEMORY;
    *instance = {nullptr, tag, qz_template_retain(templ), nullptr};
    *link = instance;
    multitemplate->count++;
    return QZ_RC_OK;
}

qz_rc qz_multitemplate_add_instance_no_tag(qz_multitemplate *multitemplate, qz_template *templ, uint32_t *tag)
{
    // Picks one more than the highest tag, so tags 1, 2 and 7 give 8 and gaps are not refilled.
    // The comparison is signed: a tag with the top bit set reads as negative and does not raise a
    // positive choice.
    uint32_t choice = kFirstTag;
    for (const Instance *instance = multitemplate->instances; instance; instance = instance->next)
        if (static_cast<int32_t>(instance->tag) >= static_cast<int32_t>(choice))
            choice = instance->tag + 1;
    if (tag)
        *tag = choice;
    return qz_multitemplate_add_instance(multitemplate, choice, templ);
}

qz_rc qz_multitemplate_remove_instance(qz_multitemplate *multitemplate, uint32_t tag)
{
    Instance **link = instance_link(multitemplate, tag);
    if (!*link)
        return QZ_RC_NOT_FOUND;
    erase_instance(multitemplate, link);
    return QZ_RC_OK;
}

qz_rc qz_multitemplate_remove_all_instances(qz_multitemplate *multitemplate)
{
    while (multitemplate->instances)
        erase_instance(multitemplate, &multitemplate->instances);
    return QZ_RC_OK;
}

int qz_multitemplate_next_tag(const qz_multitemplate *multitemplate, uint32_t *tag)
{
    const Instance *next = multitemplate->instances;
    // The global tag starts the walk at the first instance. Any other tag is looked up afresh, so
    // a walk whose current instance was removed ends here with 0.
    if (*tag != QZ_MULTITEMPLATE_TAG_GLOBAL) {
        const Instance *current = find_instance(multitemplate, *tag);
        next = current ? current->next : nullptr;
    }
    if (!next)
        return 0;
    *tag = next->tag;
    return 1;
}

qz_template *qz_multitemplate_get_instance(const qz_multitemplate *multitemplate, uint32_t tag)
{
    const Instance *instance = find_instance(multitemplate, tag);
    return instance ? qz_template_retain(instance->templ) : nullptr;
}

qz_template *qz_multitemplate_get_instance_for_index(const qz_multitemplate *multitemplate, int32_t index,
                                                     uint32_t *tag)
{
    const Instance *instance = multitemplate->instances;
    // Index 2 follows two links. An index at or past the end answers null and leaves *tag
    // untouched.
    for (; instance && index > 0; index--)
        instance = instance->next;
    if (!instance)
        return nullptr;
    if (tag)
        *tag = instance->tag;
    return qz_template_retain(instance->templ);
}

uint8_t qz_multitemplate_get_nbr_of_instances(const qz_multitemplate *multitemplate)
{
    return multitemplate->count;
}

uint32_t multitemplate_count_metadata(const multitemplate_metadata *list)
{
    uint32_t count = 0;
    for (; list; list = list->next)
        count++;
    return count;
}

qz_rc qz_multitemplate_add_metadata(qz_multitemplate *multitemplate, uint32_t tag, uint32_t type,
                                    const uint8_t *data, uint16_t size)
{
    Metadata **list = metadata_list(multitemplate, tag);
    if (!list)
        return QZ_RC_NOT_FOUND;
    // Types stay unique within a list, which lets the lookups stop at the first match. Null data
    // is accepted only with size 0.
    if (type > kMaxMetadataType || *metadata_link(list, type) || (!data && size))
        return QZ_RC_INVALID_ARGUMENT;
    if (multitemplate_count_metadata(*list) == kMaxMetadataEntries)
        return QZ_RC_NOT_SUPPORTED;
    // Passing the head link puts the new entry first, so a walk meets the latest addition before
    // the older ones.
    return insert_metadata(list, type, data, size);
}

qz_rc multitemplate_append_metadata(qz_multitemplate *multitemplate, uint32_t tag, uint8_t type,
                                    const uint8_t *data, uint16_t size)
{
    // The tag must exist, since the list is used here without a null test.
    Metadata **link = metadata_link(metadata_list(multitemplate, tag), type);
    if (*link)
        erase_metadata(link);
    // After an erase the link already points to what followed, so the walk goes on from there:
    // appending 5 to 3, 5, 7 gives 3, 7, 5.
    while (*link)
        link = &(*link)->next;
    return insert_metadata(link, type, data, size);
}

qz_rc qz_multitemplate_remove_metadata(qz_multitemplate *multitemplate, uint32_t tag, uint32_t type)
{
    Metadata **list = metadata_list(multitemplate, tag);
    Metadata **link = list ? metadata_link(list, type) : nullptr;
    if (!link || !*link)
        return QZ_RC_NOT_FOUND;
    erase_metadata(link);
    return QZ_RC_OK;
}

int qz_multitemplate_next_metadata(const qz_multitemplate *multitemplate, uint32_t tag, uint32_t *type)
{
    const Metadata *next = first_metadata(multitemplate, tag);
    if (*type != kIterationStartType) {
        const Metadata *current = find_metadata(multitemplate, tag, *type);
        next = current ? current->next : nullptr;
    }
    // Type 0 means "start" to the caller, so an entry of that type is stepped over; returning it
    // would restart the walk. Unique types make one step enough.
    if (next && next->type == kIterationStartType)
        next = next->next;
    if (!next)
        return 0;
    *type = next->type;
    return 1;
}

const uint8_t *qz_multitemplate_get_metadata(const qz_multitemplate *multitemplate, uint32_t tag,
                                             uint32_t type, uint16_t *size)
{
    // The answer points into the container and is valid until that entry is erased.
    const Metadata *entry = find_metadata(multitemplate, tag, type);
    if (size)
        *size = entry ? entry->size : 0;
    return entry ? entry->data : nullptr;
}

qz_rc qz_multitemplate_copy_metadata(const qz_multitemplate *source, qz_multitemplate *destination,
                                     uint32_t tag, uint32_t type)
{
    // A missing entry counts as success with nothing copied. The destination must already know the
    // tag and must not hold the type yet, or the add is refused.
    const Metadata *entry = find_metadata(source, tag, type);
    return entry ? qz_multitemplate_add_metadata(destination, tag, type, entry->data, entry->size) : QZ_RC_OK;
}
