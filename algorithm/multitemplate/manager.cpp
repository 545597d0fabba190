/*
 * Keeps a set of finger templates in one multitemplate container and decides which candidates stay
 * in it. The manager's settings are stored as a header entry in the container's global metadata,
 * while instances can carry an alignment entry and an island entry. A full enrolment turns stored
 * instances and new templates into candidates, matches them in pairs, groups accepted pairs into
 * islands, shares the places among the islands and prunes by covered area. It works on a clone
 * that replaces the manager's container only on success. A nonempty container without island
 * entries is instead extended incrementally, with no matching.
 */
#include "algorithm/multitemplate/manager.h"

#include <stdlib.h>
#include <string.h>

#include "algorithm/core/bytes.h"
#include "algorithm/core/object.h"
#include "qz/compact_card.h"
#include "qz/fusion.h"
#include "qz/island.h"
#include "qz/math.h"
#include "qz/minutiae_record.h"
#include "qz/sort.h"

namespace
{

using Instance = multitemplate_instance;
using Metadata = multitemplate_metadata;

// Goes into the second header byte of a manager created from nothing. A manager decoded from a
// template keeps the byte it read, and no code here branches on it.
constexpr uint8_t kNewHeaderValue = 8;
// Takes the place of that byte when a decoded container has no header entry of the expected size.
constexpr uint8_t kHeaderlessValue = 12;
constexpr uint8_t kUpdatesAllowedFlag = 2;
constexpr uint8_t kHeaderFlag = 1;
// match_pair hands one of these two levels to the verifier: 8 for a strict enrolment, 6 otherwise.
constexpr uint32_t kStrictFarLevel = 8;
constexpr uint32_t kFarLevel = 6;
// The highest value a 16-bit score can hold, for pairs whose common island is already on record.
constexpr uint16_t kSameIslandScore = UINT16_MAX;
constexpr int32_t kCellSize = 32;
// Products with sin_ and cos_ are shifted right by this many bits to get back to pixels.
constexpr int kSineBits = 14;

// Finds the first entry of the type, or null when the list is empty or has none.
const Metadata *find_entry(const Metadata *list, uint32_t type)
{
    while (list && list->type != type)
        list = list->next;
    return list;
}

void destroy_manager(qz_multitemplate_manager *manager)
{
    qz_multitemplate_delete(manager->multitemplate);
    free(manager);
}

// The manager takes over the container only when it is created; on null the caller still has to
// delete the container.
qz_multitemplate_manager *new_manager(qz_multitemplate *multitemplate)
{
    qz_multitemplate_manager *manager = object_create(destroy_manager);
    if (manager)
        manager->multitemplate = multitemplate;
    return manager;
}

// Puts the manager's header, with the given max templates, at the front of the container's global list.
qz_rc write_header(qz_multitemplate *multitemplate, const qz_multitemplate_manager *manager, uint8_t max_templates,
                   bool lock)
{
    uint8_t header[QZ_MTM_HEADER_SIZE];
    header[0] = max_templates;
    header[1] = uint8_t(manager->header_value);
    // The lock goes into the written byte and not into the manager. With updates allowed and the
    // header flag set, the byte is 3 unlocked and 1 locked, and a manager decoded from the locked
    // form refuses updates.
    header[2] = uint8_t((manager->updates_allowed && !lock ? kUpdatesAllowedFlag : 0) |
                        (manager->header_flag ? kHeaderFlag : 0));
    store_be32(header + 3, manager->max_template_size);
    // The old header is removed first so that the container holds one header entry, however often
    // it is rewritten.
    qz_multitemplate_remove_metadata(multitemplate, QZ_MULTITEMPLATE_TAG_GLOBAL, QZ_MTM_HEADER_TYPE);
    return qz_multitemplate_add_metadata(multitemplate, QZ_MULTITEMPLATE_TAG_GLOBAL, QZ_MTM_HEADER_TYPE, header,
                                         sizeof header);
}

// The size of the container's encoding with this header; UINT32_MAX when it cannot be told.
uint32_t encoded_size(qz_multitemplate *multitemplate, const qz_multitemplate_manager *manager,
                      uint8_t max_templates)
{
    // Measuring has a side effect: the container keeps the header written here, unlocked and with
    // this max_templates. The header must be in place, since it counts towards the size.
    if (write_header(multitemplate, manager, max_templates, false) != QZ_RC_OK)
        return UINT32_MAX;
    return qz_multitemplate_encode_size(multitemplate);
}

bool too_large(qz_multitemplate *multitemplate, const qz_multitemplate_manager *manager, uint8_t max_templates)
{
    // A limit of 0 means no limit, and then the header is not touched either. A size that cannot
    // be told counts as UINT32_MAX and so exceeds any smaller limit.
    return manager->max_template_size && encoded_size(multitemplate, manager, max_templates) > manager->max_template_size;
}

// Later entries first, so that the front insertions keep the source's order.
qz_rc copy_entries(qz_multitemplate *destination, uint32_t tag, const Metadata *entry)
{
    if (!entry)
        return QZ_RC_OK;
    const qz_rc rc = copy_entries(destination, tag, entry->next);
    if (rc != QZ_RC_OK)
        return rc;
    return qz_multitemplate_add_metadata(destination, tag, entry->type, entry->data, entry->size);
}

// A container with the same tags, template objects and metadata, or null when memory runs out.
qz_multitemplate *clone(const qz_multitemplate *source)
{
    qz_multitemplate *copy = qz_multitemplate_create();
    if (!copy)
        return nullptr;
    qz_rc rc = copy_entries(copy, QZ_MULTITEMPLATE_TAG_GLOBAL, source->metadata);
    for (const Instance *instance = source->instances; instance && rc == QZ_RC_OK; instance = instance->next) {
        // The instance has to exist under its tag before its metadata can be attached to that tag.
        rc = qz_multitemplate_add_instance(copy, instance->tag, instance->templ);
        if (rc == QZ_RC_OK)
            rc = copy_entries(copy, instance->tag, instance->metadata);
    }
    if (rc != QZ_RC_OK) {
        // A partial copy is deleted, so the caller gets a complete container or null.
        qz_multitemplate_delete(copy);
        return nullptr;
    }
    return copy;
}

const Instance *nth_instance(const qz_multitemplate_manager *manager, uint32_t position, bool enrolled)
{
    for (const Instance *instance = manager->multitemplate->instances; instance; instance = instance->next) {
        // The decrement runs only for instances of the wanted kind, because && stops at a
        // mismatch. With enrolled, unenrolled, enrolled in the list, position 1 of the enrolled
        // ones is the third instance.
        if (mtm_is_enrolled(instance) == enrolled && position-- == 0)
            return instance;
    }
    return nullptr;
}

qz_template *get_template(const qz_multitemplate_manager *manager, uint32_t position, bool enrolled,
                          qz_alignment **alignment, uint8_t *island)
{
    // The outputs are reset before the lookup, so a caller that asks past the end reads null and
    // QZ_MTM_NO_ISLAND.
    if (alignment)
        *alignment = nullptr;
    if (island)
        *island = QZ_MTM_NO_ISLAND;
    const Instance *instance = manager ? nth_instance(manager, position, enrolled) : nullptr;
    if (!instance)
        return nullptr;
    if (alignment) {
        *alignment = mtm_stored_alignment(instance);
        // A null answer can therefore also mean that the alignment could not be created; callers
        // that pass no `alignment` see null only for a missing manager or position.
        if (!*alignment)
            return nullptr;
    }
    if (island)
        *island = mtm_read_island(instance);
    // The caller gets its own reference to the template, and owns the alignment as well; both are
    // to be deleted by it.
    return qz_template_retain(instance->templ);
}

bool has_island_entry(const qz_multitemplate *multitemplate)
{
    for (const Instance *instance = multitemplate->instances; instance; instance = instance->next) {
        const Metadata *entry = find_entry(instance->metadata, QZ_MTM_ISLAND_TYPE);
        // An entry without a byte of data counts as no island, in agreement with mtm_read_island.
        if (entry && entry->size)
            return true;
    }
    return false;
}

} // namespace

mtm_instance_entry mtm_read_instance_entry(const multitemplate_instance *instance)
{
    // A missing or short entry leaves the zeros: no shift, no rotation and no flags. Such an
    // instance therefore counts as enrolled, which is how instances added incrementally, without
    // metadata, are read.
    mtm_instance_entry read = {};
    const Metadata *entry = find_entry(instance->metadata, QZ_MTM_ALIGNMENT_TYPE);
    if (entry && entry->size >= QZ_MTM_ALIGNMENT_SIZE) {
        // Offsets are stored big-endian in two's complement: the bytes FF F6 give -10. Bytes past
        // the known size are ignored.
        read.dx = int16_t(load_be16(entry->data));
        read.dy = int16_t(load_be16(entry->data + 2));
        read.rotation = entry->data[4];
        read.flags = entry->data[5];
    }
    return read;
}

uint8_t mtm_read_island(const multitemplate_instance *instance)
{
    const Metadata *entry = find_entry(instance->metadata, QZ_MTM_ISLAND_TYPE);
    return entry && entry->size ? entry->data[0] : uint8_t(QZ_MTM_NO_ISLAND);
}

bool mtm_is_enrolled(const multitemplate_instance *instance)
{
    return !(mtm_read_instance_entry(instance).flags & kUnenrolledFlag);
}

const multitemplate_instance *mtm_enrolled_instance(const qz_multitemplate_manager *manager, uint32_t position)
{
    return nth_instance(manager, position, true);
}

qz_alignment *mtm_stored_alignment(const multitemplate_instance *instance)
{
    // Creates a new alignment on each call, for the caller to delete; null when that fails.
    const mtm_instance_entry entry = mtm_read_instance_entry(instance);
    return qz_alignment_create(entry.dx, entry.dy, entry.rotation);
}

bool mtm_has_unenrolled(const qz_multitemplate_manager *manager)
{
    return qz_multitemplate_manager_get_nbr_of_unenrolled_templates(manager) != 0;
}

qz_multitemplate_manager *qz_multitemplate_manager_create(uint8_t max_templates)
{
    qz_multitemplate *multitemplate = qz_multitemplate_create();
    if (!multitemplate)
        return nullptr;
    qz_multitemplate_manager *manager = new_manager(multitemplate);
    if (!manager) {
        qz_multitemplate_delete(multitemplate);
        return nullptr;
    }
    // The remaining fields keep what object_create gave them. The header values must be set before
    // write_header, which reads them from the manager.
    manager->max_templates = max_templates;
    manager->header_value = kNewHeaderValue;
    manager->updates_allowed = 1;
    manager->header_flag = 1;
    if (write_header(multitemplate, manager, max_templates, false) != QZ_RC_OK) {
        // The manager owns the container by now, so deleting the manager releases both.
        qz_multitemplate_manager_delete(manager);
        return nullptr;
    }
    return manager;
}

qz_multitemplate_manager *qz_multitemplate_manager_create_with_template(qz_template *templ)
{
    if (!templ)
        return nullptr;
    qz_multitemplate *multitemplate = nullptr;
    if (qz_multitemplate_decode(templ, &multitemplate) != QZ_RC_OK)
        return nullptr;
    qz_multitemplate_manager *manager = new_manager(multitemplate);
    if (!manager) {
        qz_multitemplate_delete(multitemplate);
        return nullptr;
    }
    const Metadata *header = find_entry(multitemplate->metadata, QZ_MTM_HEADER_TYPE);
    // The size must match exactly. Otherwise the settings are not read from the entry, and
    // updates_allowed is not set here.
    if (header && header->size == QZ_MTM_HEADER_SIZE) {
        manager->max_templates = header->data[0];
        manager->header_value = header->data[1];
        manager->updates_allowed = (header->data[2] & kUpdatesAllowedFlag) ? 1 : 0;
        manager->header_flag = header->data[2] & kHeaderFlag;
        // The limit follows the count byte, the value byte and the flag byte, in big-endian order,
        // as write_header stored it.
        manager->max_template_size = load_be32(header->data + 3);
    } else {
        manager->header_value = kHeaderlessValue;
    }
    // A container with instances but no island entry was not built by the matching path, so later
    // enrolments append to it. An empty container takes the matching path.
    manager->incremental = multitemplate->instances && !has_island_entry(multitemplate);
    return manager;
}

qz_multitemplate_manager *qz_multitemplate_manager_retain(qz_multitemplate_manager *manager)
{
    return object_retain(manager);
}

void qz_multitemplate_manager_delete(qz_multitemplate_manager *manager)
{
    object_delete(manager);
}

qz_template *qz_multitemplate_manager_encode(qz_multitemplate_manager *manager, int lock)
{
    // Rewrites the header inside the container before encoding, so encoding changes the container.
    // A later encoding without `lock` writes the flag back from updates_allowed.
    if (!manager || write_header(manager->multitemplate, manager, manager->max_templates, lock) != QZ_RC_OK)
        return nullptr;
    qz_template *encoded = nullptr;
    qz_multitemplate_encode(manager->multitemplate, &encoded);
    return encoded;
}

qz_multitemplate_manager *qz_multitemplate_manager_copy(qz_multitemplate_manager *manager)
{
    // The copy is made by encoding and decoding, so it carries what the encoding holds. The
    // incremental flag is worked out afresh from the instances. A failed encoding gives null,
    // which the decoding constructor turns into a null copy.
    qz_template *encoded = qz_multitemplate_manager_encode(manager, 0);
    qz_multitemplate_manager *copy = qz_multitemplate_manager_create_with_template(encoded);
    qz_template_delete(encoded);
    return copy;
}

int qz_multitemplate_manager_is_copy(qz_multitemplate_manager *a, qz_multitemplate_manager *b)
{
    // Two managers are equal when their unlocked encodings agree byte for byte, so the order of
    // instances and metadata counts too. If either one cannot be encoded, the answer is 0.
    qz_template *encoded_a = qz_multitemplate_manager_encode(a, 0);
    qz_template *encoded_b = qz_multitemplate_manager_encode(b, 0);
    const int same = encoded_a && encoded_b &&
                     qz_template_get_data_size(encoded_a) == qz_template_get_data_size(encoded_b) &&
                     memcmp(qz_template_get_data(encoded_a), qz_template_get_data(encoded_b),
                            qz_template_get_data_size(encoded_a)) == 0;
    qz_template_delete(encoded_a);
    qz_template_delete(encoded_b);
    return same;
}

qz_multitemplate *qz_multitemplate_manager_get_multitemplate(const qz_multitemplate_manager *manager)
{
    return manager ? manager->multitemplate : nullptr;
}

uint8_t qz_multitemplate_manager_get_max_nbr_of_templates(const qz_multitemplate_manager *manager)
{
    return manager ? manager->max_templates : 0;
}

void qz_multitemplate_manager_set_max_template_size(qz_multitemplate_manager *manager, uint32_t size)
{
    if (manager)
        manager->max_template_size = size;
}

void qz_multitemplate_manager_set_incremental_mode(qz_multitemplate_manager *manager)
{
    // Ignored once an instance has an island entry, because appended instances without one would
    // mix with placed ones.
    if (manager && !has_island_entry(manager->multitemplate))
        manager->incremental = 1;
}

uint8_t qz_multitemplate_manager_get_nbr_of_templates(const qz_multitemplate_manager *manager)
{
    uint8_t count = 0;
    for (const Instance *instance = manager ? manager->multitemplate->instances : nullptr; instance;
         instance = instance->next)
        count += mtm_is_enrolled(instance);
    return count;
}

uint8_t qz_multitemplate_manager_get_nbr_of_unenrolled_templates(const qz_multitemplate_manager *manager)
{
    uint8_t count = 0;
    for (const Instance *instance = manager ? manager->multitemplate->instances : nullptr; instance;
         instance = instance->next)
        count += !mtm_is_enrolled(instance);
    return count;
}

uint8_t qz_multitemplate_manager_get_fill_grade(const qz_multitemplate_manager *manager)
{
    if (!manager || manager->max_templates == 0)
        return 0;
    // Rounds down: 2 of 3 gives 66. A container with more instances than max_templates can pass
    // 100, and the value stops at 255: 6 of 2 would be 300.
    const uint32_t grade = qz_multitemplate_manager_get_nbr_of_templates(manager) * 100u / manager->max_templates;
    return grade > UINT8_MAX ? UINT8_MAX : uint8_t(grade);
}

uint8_t qz_multitemplate_manager_allows_further_updates(const qz_multitemplate_manager *manager)
{
    return manager ? manager->updates_allowed : 0;
}

qz_template *qz_multitemplate_manager_get_template(const qz_multitemplate_manager *manager, uint32_t position,
                                                   qz_alignment **alignment, uint8_t *island)
{
    return get_template(manager, position, true, alignment, island);
}

qz_template *qz_multitemplate_manager_get_unenrolled_template(const qz_multitemplate_manager *manager,
                                                              uint32_t position, qz_alignment **alignment,
                                                              uint8_t *island)
{
    return get_template(manager, position, false, alignment, island);
}

qz_alignment *qz_multitemplate_manager_get_subtemplate_alignment(const qz_multitemplate_manager *manager,
                                                                 const qz_template *templ, uint8_t *island)
{
    if (!manager || !templ)
        return nullptr;
    for (const Instance *instance = manager->multitemplate->instances; instance; instance = instance->next) {
        // Compares pointers, not contents, so `templ` must be the very object the container holds,
        // such as one from qz_multitemplate_manager_get_template. An equal template decoded
        // elsewhere is not found.
        if (instance->templ != templ)
            continue;
        qz_alignment *alignment = mtm_stored_alignment(instance);
        // Unlike get_template, this leaves `island` untouched when there is nothing to report.
        if (alignment && island)
            *island = mtm_read_island(instance);
        return alignment;
    }
    return nullptr;
}

// Enrolment candidates and the selection.

namespace
{

// A minutia's position in whole pixels, in the frame of the candidate's island.
struct Point {
    int16_t y;
    int16_t x;
};

} // namespace

// A template on its way through the selection. `state` and `tag` tell how it stands in the
// container, `decision` and `island` what the running pass makes of it, and the stored fields what
// an earlier enrolment recorded.
struct qz_mtm_template {
    // Retained by the candidate; number_leaf also uses the pointer to recognise the candidate.
    qz_template *templ;
    // The instance's tag in the container, or QZ_MTM_NO_TAG while it has none.
    uint32_t tag;
    // The frame the tree traversal reported for this template, retained; null before numbering. It
    // is what add_metadata stores.
    qz_alignment *island_alignment;
    // Owned, and set by make_candidates for enrolled instances, where match_pair uses it in place
    // of a verification.
    qz_alignment *stored_alignment;
    uint32_t state;
    // 0 means that the candidate is not kept; otherwise it is the state it gets when the pass is
    // applied.
    uint32_t decision;
    // Falls back to QZ_MTM_NO_ISLAND when the candidate is pruned and again once the pass has been
    // applied.
    uint8_t island;
    uint8_t stored_island;
    // Stays 0 when the template cannot be decoded; such a candidate covers no cells.
    uint8_t minutiae_count;
    Point minutiae[QZ_MAX_MINUTIAE];
};

qz_mtm_template *qz_mtm_template_create(qz_template *templ, uint32_t state, uint32_t tag)
{
    auto *candidate = static_cast<qz_mtm_template *>(calloc(1, sizeof(qz_mtm_template)));
    if (!candidate)
        return nullptr;
    // The candidate holds its own reference, so the caller may release the template while the
    // candidate lives.
    candidate->templ = qz_template_retain(templ);
    candidate->tag = tag;
    candidate->state = state;
    candidate->island = QZ_MTM_NO_ISLAND;
    candidate->stored_island = QZ_MTM_NO_ISLAND;
    return candidate;
}

void qz_mtm_template_delete(qz_mtm_template *candidate)
{
    if (!candidate)
        return;
    qz_template_delete(candidate->templ);
    qz_alignment_delete(candidate->island_alignment);
    qz_alignment_delete(candidate->stored_alignment);
    free(candidate);
}

namespace
{

using Candidate = qz_mtm_template;

void set_island(Candidate *candidate, uint8_t island, qz_alignment *alignment)
{
    candidate->island = island;
    // Retained before the old one is deleted, so passing the alignment the candidate already holds
    // does not free it in between.
    qz_alignment_retain(alignment);
    qz_alignment_delete(candidate->island_alignment);
    candidate->island_alignment = alignment;
}

// What number_leaf needs during a traversal: the candidates to search and the number of the island
// being walked.
struct Numbering {
    Candidate **candidates;
    uint32_t count;
    uint8_t island;
};

// Called for the leaves of an island's tree; gives the candidate with the leaf's template the
// current island number and the leaf's alignment in the island's frame.
int number_leaf(qz_subtemplate_tree *, qz_subtemplate_leaf *leaf, qz_alignment *frame, void *context)
{
    auto *numbering = static_cast<Numbering *>(context);
    const qz_template *templ = qz_subtemplate_get_template(leaf->subtemplate);
    for (uint32_t i = 0; i < numbering->count; i++) {
        if (numbering->candidates[i]->templ == templ) {
            set_island(numbering->candidates[i], numbering->island, frame);
            // The first candidate with this template takes the place. If the same template object
            // is offered twice, the second one stays without a number and later gets an island of
            // its own.
            break;
        }
    }
    return 0;
}

// The converters answer 0 on success. A template without data or of a type not listed here gives
// false.
bool decode_minutiae(const qz_template *templ, minutiastruct *minutiae)
{
    const uint8_t *data = qz_template_get_data(templ);
    const uint32_t size = qz_template_get_data_size(templ);
    if (!data)
        return false;
    switch (qz_template_get_type(templ)) {
    case QZ_TEMPLATE_TYPE_ISO:
        return qz_iso19794_2_to_minutiastruct_sized(data, size, minutiae) == 0;
    case QZ_TEMPLATE_TYPE_COMPACT_CARD:
        return qz_convert_iso_compactcard_to_minutiastruct(data, size, minutiae) == 0;
    case QZ_TEMPLATE_TYPE_ANSI:
        return qz_ansi378_to_minutiastruct_sized(data, size, minutiae) == 0;
    case QZ_TEMPLATE_TYPE_EHM:
        return qz_ehm_to_minutiastruct(data, size, minutiae) == 0;
    case QZ_TEMPLATE_TYPE_FUSION:
        return qz_fusion_to_minutiastruct(data, size, minutiae) == 0;
    default:
        return false;
    }
}

// The candidate's minutiae in its island's frame.
void map_minutiae(Candidate *candidate)
{
    candidate->minutiae_count = 0;
    minutiastruct minutiae;
    memset(&minutiae, 0, sizeof minutiae);
    // An undecodable template is not an error: it stays with no minutiae, so leaving it out costs
    // no coverage and prune tends to drop it early.
    if (!decode_minutiae(candidate->templ, &minutiae))
        return;
    int16_t dx = 0, dy = 0;
    uint8_t rotation = 0;
    if (candidate->island_alignment)
        qz_alignment_get(candidate->island_alignment, &dx, &dy, &rotation);
    const bool moved = dx || dy || rotation;
    // Undoes the alignment: the shift is subtracted first, then the point is turned by the
    // opposite angle. The angle is one byte, so negating it wraps, and -64 becomes 192.
    const int64_t s = sin_(uint8_t(-rotation));
    const int64_t c = cos_(uint8_t(-rotation));
    for (uint32_t i = 0; i < minutiae.count; i++) {
        const qz_minutia &m = minutiae.minutiae[i];
        // 64-bit arithmetic leaves ample room for the products before the shift.
        const int64_t x = int64_t(m.x) - dx;
        const int64_t y = int64_t(m.y) - dy;
        Point &point = candidate->minutiae[i];
        // Without any movement the coordinates are copied as they are, so no rounding can enter.
        // Otherwise the shift by 14 takes the scale of the sines back out.
        point.x = int16_t(moved ? (x * c - y * s) >> kSineBits : m.x);
        point.y = int16_t(moved ? (x * s + y * c) >> kSineBits : m.y);
    }
    // Set last, after the points are in place, so the count covers just the points written.
    candidate->minutiae_count = minutiae.count;
}

int32_t cell_floor(int32_t value)
{
    // Gives the multiple of 32 at which a cell starts: 70 gives 64 and 64 stays 64.
    return value - value % kCellSize;
}

int compare_cells(const void *a, const void *b)
{
    const uint32_t x = *static_cast<const uint32_t *>(a);
    const uint32_t y = *static_cast<const uint32_t *>(b);
    // Compared rather than subtracted, since the difference of two unsigned values may not fit an
    // int.
    return x > y ? 1 : x < y ? -1 : 0;
}

// The number of 32-pixel cells that hold a minutia of a member of the island other than `left_out`, or
// UINT32_MAX when memory runs out.
uint32_t coverage(Candidate **candidates, uint32_t count, uint8_t island, uint32_t left_out)
{
    uint32_t total = 0;
    // The bounds start inverted, so the first point sets all four of them.
    int32_t min_x = INT16_MAX, max_x = INT16_MIN, min_y = INT16_MAX, max_y = INT16_MIN;
    for (uint32_t i = 0; i < count; i++) {
        const Candidate *candidate = candidates[i];
        if (i == left_out || candidate->island != island)
            continue;
        for (uint32_t k = 0; k < candidate->minutiae_count; k++) {
            const Point &p = candidate->minutiae[k];
            min_x = p.x < min_x ? p.x : min_x;
            max_x = p.x > max_x ? p.x : max_x;
            min_y = p.y < min_y ? p.y : min_y;
            max_y = p.y > max_y ? p.y : max_y;
        }
        total += candidate->minutiae_count;
    }
    // With no minutiae the bounds are still inverted and there is nothing to allocate, so the
    // function stops here.
    if (total == 0)
        return 0;
    const int32_t lo_x = cell_floor(min_x), lo_y = cell_floor(min_y);
    // Counts the last cell as well. With x from 70 to 130 the cells start at 64, 96 and 128, and
    // (128 + 32 - 64) / 32 gives 3 columns.
    const int32_t columns = (cell_floor(max_x) + kCellSize - lo_x) / kCellSize;
    auto *cells = static_cast<uint32_t *>(malloc(total * sizeof(uint32_t)));
    if (!cells)
        return UINT32_MAX;
    uint32_t n = 0;
    // The same candidates must be skipped as in the first loop, because the array was sized by
    // that loop's total.
    for (uint32_t i = 0; i < count; i++) {
        const Candidate *candidate = candidates[i];
        if (i == left_out || candidate->island != island)
            continue;
        for (uint32_t k = 0; k < candidate->minutiae_count; k++) {
            const Point &p = candidate->minutiae[k];
            // Numbers the cells row by row. With 3 columns starting at 64, a point at x 130 in the
            // second row gets 1 * 3 + 2 = 5.
            cells[n++] = uint32_t((p.y - lo_y) / kCellSize * columns + (p.x - lo_x) / kCellSize);
        }
    }
    // Sorting brings equal cells together, so counting the changes counts the distinct cells: 5,
    // 0, 5, 2 becomes 0, 2, 5, 5 and gives 3.
    qz_sort(cells, n, sizeof *cells, compare_cells);
    uint32_t covered = 0;
    for (uint32_t i = 0; i < n; i++)
        covered += i == 0 || cells[i] != cells[i - 1];
    free(cells);
    return covered;
}

uint32_t members(Candidate **candidates, uint32_t count, uint8_t island)
{
    uint32_t n = 0;
    for (uint32_t i = 0; i < count; i++)
        n += candidates[i]->island == island;
    return n;
}

// Drops members of the island, the one whose absence keeps the most cells covered first, down to the quota.
// Running out of memory would choose blindly, and fails instead.
qz_rc prune(Candidate **candidates, uint32_t count, uint8_t island, uint32_t quota)
{
    // One member goes per round, and coverage is measured again each time, because a member that
    // was redundant may become the last to cover a cell.
    for (uint32_t left = members(candidates, count, island); left > quota; left--) {
        uint32_t dropped = count;
        uint32_t best = 0;
        for (uint32_t i = 0; i < count; i++) {
            if (candidates[i]->island != island)
                continue;
            // When a single member is left, nothing would be covered without it, so the count is
            // skipped and it goes as the quota demands.
            const uint32_t covered = left > 1 ? coverage(candidates, count, island, i) : 0;
            if (covered == UINT32_MAX)
                return QZ_RC_OUT_OF_MEMORY;
            // The first member met is taken whatever its value, and on a tie the later one
            // replaces it. With 10, 14 and 14 cells left without A, B and C, C is dropped. In a
            // full enrolment new templates come last, so they lose ties to stored ones.
            if (dropped == count || covered >= best) {
                dropped = i;
                best = covered;
            }
        }
        // Leaving the island is all that dropping does here; the decision stays 0, and apply then
        // takes the candidate out or does not add it.
        candidates[dropped]->island = QZ_MTM_NO_ISLAND;
    }
    return QZ_RC_OK;
}

qz_rc add_metadata(qz_multitemplate *multitemplate, const Candidate *candidate)
{
    // Without an alignment, zeros are stored, which mtm_read_instance_entry reads back as no
    // movement.
    int16_t dx = 0, dy = 0;
    uint8_t rotation = 0;
    if (candidate->island_alignment)
        qz_alignment_get(candidate->island_alignment, &dx, &dy, &rotation);
    uint8_t entry[QZ_MTM_ALIGNMENT_SIZE];
    store_be16(entry, uint16_t(dx));
    store_be16(entry + 2, uint16_t(dy));
    entry[4] = rotation;
    // The sixth byte is what mtm_is_enrolled tests later, so the decision survives encoding in
    // this flag alone.
    entry[5] = candidate->decision == QZ_MTM_STATE_UNENROLLED ? kUnenrolledFlag : 0;
    qz_rc rc = qz_multitemplate_add_metadata(multitemplate, candidate->tag, QZ_MTM_ALIGNMENT_TYPE, entry,
                                             sizeof entry);
    if (rc == QZ_RC_OK)
        rc = qz_multitemplate_add_metadata(multitemplate, candidate->tag, QZ_MTM_ISLAND_TYPE, &candidate->island, 1);
    return rc;
}

// Stores the candidates' decisions; the states then describe the container.
qz_rc apply(qz_multitemplate *multitemplate, Candidate **candidates, uint32_t count, uint32_t *result)
{
    bool enrolled_new = false, kept_new = false, removed = false;
    for (uint32_t i = 0; i < count; i++) {
        Candidate *candidate = candidates[i];
        qz_rc rc = QZ_RC_OK;
        // A stored instance that stays keeps its tag and template; its two entries are removed
        // first so that the new ones do not stand beside the old.
        if (candidate->state != QZ_MTM_STATE_NEW && candidate->decision != 0) {
            qz_multitemplate_remove_metadata(multitemplate, candidate->tag, QZ_MTM_ALIGNMENT_TYPE);
            qz_multitemplate_remove_metadata(multitemplate, candidate->tag, QZ_MTM_ISLAND_TYPE);
            rc = add_metadata(multitemplate, candidate);
        } else if (candidate->state != QZ_MTM_STATE_NEW) {
            // A stored instance that was not chosen leaves the container, and its tag no longer
            // names anything.
            rc = qz_multitemplate_remove_instance(multitemplate, candidate->tag);
            candidate->tag = QZ_MTM_NO_TAG;
            removed = true;
        } else if (candidate->decision != 0) {
            // The container assigns the tag, which add_metadata then needs.
            rc = qz_multitemplate_add_instance_no_tag(multitemplate, candidate->templ, &candidate->tag);
            if (rc == QZ_RC_OK)
                rc = add_metadata(multitemplate, candidate);
            enrolled_new |= candidate->decision == QZ_MTM_STATE_ENROLLED;
            kept_new |= candidate->decision == QZ_MTM_STATE_UNENROLLED;
        }
        if (rc != QZ_RC_OK)
            return rc;
        // From here on, a kept candidate counts as stored under its tag, so a further pass
        // replaces its entries instead of adding it twice. The island is reset only after it has
        // been written.
        candidate->state = candidate->decision;
        candidate->decision = 0;
        candidate->island = QZ_MTM_NO_ISLAND;
    }
    *result = enrolled_new ? QZ_MTM_RESULT_ENROLLED
              : kept_new   ? QZ_MTM_RESULT_KEPT_UNENROLLED
              : removed    ? QZ_MTM_RESULT_REARRANGED
                           : QZ_MTM_RESULT_UNCHANGED;
    return QZ_RC_OK;
}

// Numbers the islands that the accepted matches link, then one of its own for every other candidate.
qz_rc number_islands(qz_match **matrix, uint32_t stride, Candidate **candidates, uint32_t count,
                     uint32_t *island_sizes, uint32_t *real_islands, uint32_t *all_islands)
{
    qz_match_list matches = {};
    qz_rc rc = QZ_RC_OK;
    for (uint32_t a = 0; a < count && rc == QZ_RC_OK; a++) {
        for (uint32_t b = a + 1; b < count && rc == QZ_RC_OK; b++) {
            // The upper half of the matrix is enough, since a pair appears once with a < b. Null
            // cells and rejected matches link nothing.
            qz_match *match = matrix[a * stride + b];
            if (match && qz_match_is_accept(match))
                rc = qz_match_sort_into_list(match, &matches);
        }
    }
    qz_island_list islands = {};
    if (rc == QZ_RC_OK)
        rc = qz_island_list_from_match_list(&matches, &islands);
    qz_match_list_delete(&matches);
    // The candidates must come in without an island number, which select_once sees to; the loop
    // over the lone ones below depends on it.
    Numbering numbering = {candidates, count, 0};
    for (qz_island_node *node = islands.first; node && rc == QZ_RC_OK; node = node->next, numbering.island++) {
        // Counts the members before pruning; the shares in select_once are based on this size.
        island_sizes[numbering.island] = qz_island_get_nbr_of_subtemplates(node->island);
        rc = qz_subtemplate_tree_traverse(qz_island_get_subtemplate_tree(node->island), number_leaf, &numbering);
    }
    qz_island_list_delete(&islands);
    if (rc != QZ_RC_OK)
        return rc;
    *real_islands = numbering.island;
    // Candidates without an accepted match follow in their own order, one island each, with an
    // identity alignment. Three candidates with one accepted pair give island 0 for the pair and
    // island 1 for the other, so real_islands is 1 and all_islands 2.
    for (uint32_t i = 0; i < count; i++) {
        if (candidates[i]->island != QZ_MTM_NO_ISLAND)
            continue;
        qz_alignment *identity = qz_alignment_create(0, 0, 0);
        if (!identity)
            return QZ_RC_OUT_OF_MEMORY;
        island_sizes[numbering.island] = 1;
        set_island(candidates[i], numbering.island++, identity);
        // set_island took its own reference, so the one from the creation is released.
        qz_alignment_delete(identity);
    }
    *all_islands = numbering.island;
    return QZ_RC_OK;
}

qz_rc select_once(qz_multitemplate *multitemplate, uint8_t max_templates, qz_match **matrix, uint32_t stride,
                  Candidate **candidates, uint32_t count, bool strict, uint32_t *result)
{
    // Clears what an earlier pass or enrolment left on the candidates, since prune and numbering
    // both go by the island number.
    for (uint32_t i = 0; i < count; i++) {
        candidates[i]->decision = 0;
        set_island(candidates[i], QZ_MTM_NO_ISLAND, nullptr);
    }
    // Large enough because the caller admits fewer than QZ_MTM_NO_ISLAND candidates and an island
    // has at least one.
    uint32_t sizes[QZ_MTM_NO_ISLAND] = {};
    uint32_t real_islands = 0, all_islands = 0;
    qz_rc rc = number_islands(matrix, stride, candidates, count, sizes, &real_islands, &all_islands);
    if (rc != QZ_RC_OK)
        return rc;

    uint8_t quotas[QZ_MTM_NO_ISLAND] = {};
    uint8_t used = 0;
    for (uint32_t island = 0; island < all_islands; island++) {
        // Quotas are capped by the places left, so `used` cannot pass max_templates. Earlier
        // islands are served first.
        const uint32_t room = uint32_t(max_templates - used);
        uint32_t quota;
        if (island < real_islands) {
            // A share in proportion to size, plus one so that a small island is not rounded down
            // to nothing. With 4 places and 8 candidates in islands of 5 and 2 and one alone, the
            // shares are 3 and 2; the quotas become 3, then 1 for the last place, then 0. With no
            // candidates there is no island, so count is not 0 here.
            const uint32_t share = max_templates * sizes[island] / count + 1;
            quota = room < sizes[island] ? room : sizes[island];
            quota = share < quota ? share : quota;
        } else {
            // A lone candidate gets one place while there is room, and matched islands have been
            // served before it.
            quota = room > 0 ? 1 : 0;
        }
        quotas[island] = uint8_t(quota);
        used = uint8_t(used + quota);
    }

    // Has to follow the numbering, which sets the alignments, and to precede prune, which compares
    // the mapped points.
    for (uint32_t i = 0; i < count; i++)
        map_minutiae(candidates[i]);

    for (uint32_t island = 0; island < all_islands; island++) {
        rc = prune(candidates, count, uint8_t(island), quotas[island]);
        if (rc != QZ_RC_OK)
            return rc;
        for (uint32_t i = 0; i < count; i++) {
            // In strict mode only island 0 is enrolled, while survivors of other islands are kept
            // as unenrolled. Pruned candidates have no island number and keep decision 0.
            if (candidates[i]->island == island)
                candidates[i]->decision = strict && island > 0 ? QZ_MTM_STATE_UNENROLLED : QZ_MTM_STATE_ENROLLED;
        }
    }
    return apply(multitemplate, candidates, count, result);
}

// What a candidate must get back if the enrolment fails after a pass has already been applied.
struct Saved {
    uint32_t state;
    uint32_t tag;
};

} // namespace

qz_rc qz_mtm_enroll_templates_from_match_matrix(qz_multitemplate_manager *manager, qz_match **matrix,
                                                uint32_t stride, qz_mtm_template **candidates, uint32_t count,
                                                int strict, uint32_t *result)
{
    if (result)
        *result = QZ_MTM_RESULT_UNCHANGED;
    // Fewer candidates than QZ_MTM_NO_ISLAND keeps that value free as a marker and lets island
    // numbers fit their byte. An empty batch may come without matrix or candidates.
    if (!manager || (count && (!matrix || !candidates || stride < count)) || count >= QZ_MTM_NO_ISLAND)
        return QZ_RC_INVALID_ARGUMENT;
    for (uint32_t i = 0; i < count; i++) {
        if (!candidates[i] || !candidates[i]->templ)
            return QZ_RC_INVALID_ARGUMENT;
    }
    if (manager->max_templates == 0)
        return QZ_RC_CAPACITY;

    // The passes work on a copy, so that a failure leaves the container and the candidates as they were.
    qz_multitemplate *working = clone(manager->multitemplate);
    auto *saved = static_cast<Saved *>(malloc((count ? count : 1) * sizeof(Saved)));
    if (!working || !saved) {
        qz_multitemplate_delete(working);
        free(saved);
        return QZ_RC_OUT_OF_MEMORY;
    }
    for (uint32_t i = 0; i < count; i++)
        saved[i] = {candidates[i]->state, candidates[i]->tag};

    uint8_t max_templates = manager->max_templates;
    uint32_t outcome = QZ_MTM_RESULT_UNCHANGED;
    qz_rc rc;
    // Repeats the selection with one place fewer until the encoding fits. If 5 places are too
    // large and 3 fit, three passes run and max_templates ends at 3. A later pass reports a
    // rearrangement, whatever its own outcome was.
    for (bool repeated = false;; repeated = true) {
        rc = select_once(working, max_templates, matrix, stride, candidates, count, strict != 0, &outcome);
        if (repeated)
            outcome = QZ_MTM_RESULT_REARRANGED;
        if (rc != QZ_RC_OK || !too_large(working, manager, max_templates))
            break;
        // Not even one place fits the size limit, so the enrolment fails and nothing of it is
        // kept.
        if (--max_templates == 0) {
            rc = QZ_RC_CAPACITY;
            break;
        }
    }
    if (rc == QZ_RC_OK && max_templates != manager->max_templates)
        rc = write_header(working, manager, max_templates, false);

    // The passes changed states and tags to describe the working copy. With that copy gone, they
    // must describe the manager's container again.
    if (rc != QZ_RC_OK) {
        for (uint32_t i = 0; i < count; i++) {
            candidates[i]->state = saved[i].state;
            candidates[i]->tag = saved[i].tag;
            candidates[i]->decision = 0;
            candidates[i]->island = QZ_MTM_NO_ISLAND;
        }
        qz_multitemplate_delete(working);
    } else {
        // The clone takes the container's place, so pointers obtained earlier to the old container
        // or its instances must not be used any more. A lowered max_templates stays with the
        // manager for later enrolments.
        qz_multitemplate_delete(manager->multitemplate);
        manager->multitemplate = working;
        manager->max_templates = max_templates;
        if (result)
            *result = outcome;
    }
    free(saved);
    return rc;
}

namespace
{

qz_rc enroll_incrementally(qz_multitemplate_manager *manager, qz_template **templates, uint32_t count,
                           uint32_t *result)
{
    // Works on the manager's own container, without a clone: templates added before an error stay
    // in it.
    qz_multitemplate *multitemplate = manager->multitemplate;
    const int32_t instances = qz_multitemplate_get_nbr_of_instances(multitemplate);
    const int64_t wanted = int64_t(instances) + count;
    // The free places, at most count. With 3 instances and 4 templates, a maximum of 5 gives 2, 8
    // gives 4, and 2 gives -1, which skips the loop; the signed type is needed for that.
    const int64_t room = (manager->max_templates < wanted ? manager->max_templates : wanted) - instances;
    qz_rc rc = QZ_RC_OK;
    for (int64_t i = 0; i < room; i++) {
        uint32_t tag = 0;
        rc = qz_multitemplate_add_instance_no_tag(multitemplate, templates[i], &tag);
        if (rc != QZ_RC_OK)
            break;
        // Size can be judged only after adding, so the template that goes over the limit is taken
        // out again and the rest are not tried. This is not an error as long as the container
        // fits.
        if (too_large(multitemplate, manager, manager->max_templates)) {
            qz_multitemplate_remove_instance(multitemplate, tag);
            break;
        }
        if (result)
            *result = QZ_MTM_RESULT_ENROLLED;
    }
    // A container that is still empty or still too large is a capacity failure, and this takes
    // precedence over an error from the loop.
    if (!multitemplate->instances || too_large(multitemplate, manager, manager->max_templates))
        return QZ_RC_CAPACITY;
    return rc;
}

void delete_matrix(qz_match **matrix, uint32_t cells)
{
    // The matrix may be null when its allocation failed.
    for (uint32_t i = 0; matrix && i < cells; i++)
        qz_match_delete(matrix[i]);
    free(matrix);
}

// The cell (a, b), a < b, of the enrolment's matrix.
qz_rc match_pair(const Candidate *a, const Candidate *b, qz_session *session, const qz_verifier *verifier,
                 bool strict, qz_match **match)
{
    uint16_t score = 0;
    uint32_t decision = QZ_MATCH_REJECT;
    qz_alignment *alignment = nullptr;
    // Two enrolled instances with known islands are settled from the stored data, which saves a
    // verification. If either one is new, unenrolled or without an island, the verifier decides.
    if (a->state == QZ_MTM_STATE_ENROLLED && b->state == QZ_MTM_STATE_ENROLLED &&
        a->stored_island != QZ_MTM_NO_ISLAND && b->stored_island != QZ_MTM_NO_ISLAND) {
        // Instances placed on one island are known to overlap; those on different islands never do.
        if (a->stored_island == b->stored_island) {
            score = kSameIslandScore;
            decision = QZ_MATCH_ACCEPT;
            // Both stored alignments refer to the island's frame, so their difference relates the
            // two templates directly.
            alignment = qz_alignment_difference(b->stored_alignment, a->stored_alignment);
            if (!alignment)
                return QZ_RC_OUT_OF_MEMORY;
        }
    } else {
        const qz_rc rc = verifier->verify_template(session, a->templ, b->templ, strict ? kStrictFarLevel : kFarLevel,
                                                   &score, &decision, &alignment, nullptr);
        if (rc != QZ_RC_OK) {
            qz_alignment_delete(alignment);
            return rc;
        }
        // A pair that is not accepted is recorded as a plain rejection with score 0, and whatever
        // alignment the verifier gave is dropped.
        if (decision != QZ_MATCH_ACCEPT) {
            score = 0;
            decision = QZ_MATCH_REJECT;
            qz_alignment_delete(alignment);
            alignment = nullptr;
        }
    }
    // Rejected pairs, and accepted ones that came without an alignment, get the identity, so a
    // match is created for them too.
    if (!alignment)
        alignment = qz_alignment_create(0, 0, 0);
    *match = alignment ? qz_match_create(a->templ, b->templ, score, decision, alignment) : nullptr;
    // Released whether or not the match was created.
    qz_alignment_delete(alignment);
    return *match ? QZ_RC_OK : QZ_RC_OUT_OF_MEMORY;
}

// Enrolled instances first, then the unenrolled ones, then the new templates.
qz_rc make_candidates(const qz_multitemplate_manager *manager, qz_template **templates, uint32_t count,
                      Candidate **candidates)
{
    uint32_t n = 0;
    // The order matters beyond the listing: the position is the row and column in the matrix, lone
    // candidates take the remaining places in this order, and prune lets the later one go on a
    // tie.
    for (int pass = 0; pass < 2; pass++) {
        const bool enrolled = pass == 0;
        for (const Instance *instance = manager->multitemplate->instances; instance; instance = instance->next) {
            if (mtm_is_enrolled(instance) != enrolled)
                continue;
            Candidate *candidate = qz_mtm_template_create(
                instance->templ, enrolled ? QZ_MTM_STATE_ENROLLED : QZ_MTM_STATE_UNENROLLED, instance->tag);
            // Stored before the check; on failure the caller walks the whole array and deletes
            // what is there.
            candidates[n++] = candidate;
            if (!candidate)
                return QZ_RC_OUT_OF_MEMORY;
            // Unenrolled instances keep no stored place, so match_pair verifies them again, and
            // they can still be enrolled when new templates link them to island 0.
            if (enrolled) {
                candidate->stored_alignment = mtm_stored_alignment(instance);
                candidate->stored_island = mtm_read_island(instance);
                if (!candidate->stored_alignment)
                    return QZ_RC_OUT_OF_MEMORY;
            }
        }
    }
    for (uint32_t i = 0; i < count; i++) {
        candidates[n] = qz_mtm_template_create(templates[i], QZ_MTM_STATE_NEW, QZ_MTM_NO_TAG);
        if (!candidates[n++])
            return QZ_RC_OUT_OF_MEMORY;
    }
    return QZ_RC_OK;
}

} // namespace

qz_rc qz_multitemplate_manager_enroll_templates(qz_multitemplate_manager *manager, qz_template **templates,
                                                uint32_t count, qz_session *session, const qz_verifier *verifier,
                                                int strict, uint32_t *result)
{
    if (result)
        *result = QZ_MTM_RESULT_UNCHANGED;
    if (!manager || (count && !templates))
        return QZ_RC_INVALID_ARGUMENT;
    for (uint32_t i = 0; i < count; i++) {
        if (!templates[i])
            return QZ_RC_INVALID_ARGUMENT;
    }
    // A locked container is no error: the call succeeds with QZ_MTM_RESULT_UNCHANGED.
    if (!manager->updates_allowed)
        return QZ_RC_OK;
    // Comes before the verifier check, because appending matches nothing and needs no verifier.
    if (manager->incremental)
        return enroll_incrementally(manager, templates, count, result);
    if (!verifier || !verifier->verify_template)
        return QZ_RC_INVALID_ARGUMENT;

    // Stored and new templates are all matched again, so both count towards the limit, which also
    // bounds the m * m cells of the matrix.
    const uint32_t m = qz_multitemplate_get_nbr_of_instances(manager->multitemplate) + count;
    if (m >= QZ_MTM_NO_ISLAND)
        return QZ_RC_CAPACITY;
    // Zeroed memory, so that the cleanup can walk both arrays in full after a failure halfway.
    // Asking for at least one cell keeps an empty set from looking like a failed allocation.
    auto **candidates = static_cast<Candidate **>(calloc(m ? m : 1, sizeof(Candidate *)));
    auto **matrix = static_cast<qz_match **>(calloc(m ? m * m : 1, sizeof(qz_match *)));
    qz_rc rc = candidates && matrix ? make_candidates(manager, templates, count, candidates) : QZ_RC_OUT_OF_MEMORY;
    // Fills the cells above the diagonal, m * (m - 1) / 2 of them: 5 candidates give 10 pairs. The
    // first failure ends both loops.
    for (uint32_t a = 0; a < m && rc == QZ_RC_OK; a++) {
        for (uint32_t b = a + 1; b < m && rc == QZ_RC_OK; b++)
            rc = match_pair(candidates[a], candidates[b], session, verifier, strict != 0, &matrix[a * m + b]);
    }
    if (rc == QZ_RC_OK)
        rc = qz_mtm_enroll_templates_from_match_matrix(manager, matrix, m, candidates, m, strict, result);
    delete_matrix(matrix, m * m);
    // Unfilled slots are null, which qz_mtm_template_delete accepts.
    for (uint32_t i = 0; candidates && i < m; i++)
        qz_mtm_template_delete(candidates[i]);
    free(candidates);
    return rc;
}

// Conversion.

qz_rc qz_multitemplate_manager_convert(qz_template *multitemplate, uint32_t type, qz_template **converted)
{
    // Cleared before the other checks, so the early errors leave null behind.
    if (converted)
        *converted = nullptr;
    if (!converted)
        return QZ_RC_INVALID_ARGUMENT;
    if (type != QZ_TEMPLATE_TYPE_EHM && type != QZ_TEMPLATE_TYPE_HMOC)
        return QZ_RC_NOT_SUPPORTED;
    // hmoc templates are only read.
    if (type == QZ_TEMPLATE_TYPE_HMOC)
        return QZ_RC_NOT_SUPPORTED;
    // A null answer covers a null or undecodable template as well as lack of memory, and is
    // reported as invalid data.
    qz_multitemplate_manager *manager = qz_multitemplate_manager_create_with_template(multitemplate);
    if (!manager)
        return QZ_RC_INVALID_DATA;
    qz_multitemplate *result = qz_multitemplate_create();
    // The header entry is carried over, so the converted container keeps max_templates, the flags
    // and the size limit.
    qz_rc rc = result ? qz_multitemplate_copy_metadata(manager->multitemplate, result, QZ_MULTITEMPLATE_TAG_GLOBAL,
                                                       QZ_MTM_HEADER_TYPE)
                      : QZ_RC_OUT_OF_MEMORY;
    for (const Instance *instance = manager->multitemplate->instances; instance && rc == QZ_RC_OK;
         instance = instance->next) {
        // Unenrolled instances are left out of the converted container.
        if (!mtm_is_enrolled(instance))
            continue;
        qz_template *ehm = nullptr;
        const uint32_t source_type = qz_template_get_type(instance->templ);
        // An EHM template is copied and a fusion template has its EHM form extracted. An enrolled
        // instance of another type fails the whole conversion.
        if (source_type == QZ_TEMPLATE_TYPE_EHM) {
            ehm = qz_template_copy(instance->templ);
            rc = ehm ? QZ_RC_OK : QZ_RC_OUT_OF_MEMORY;
        } else if (source_type == QZ_TEMPLATE_TYPE_FUSION) {
            uint8_t *data = nullptr;
            uint32_t size = 0;
            if (qz_fusion_to_ehm(qz_template_get_data(instance->templ), qz_template_get_data_size(instance->templ),
                                 &data, &size) != 0) {
                rc = QZ_RC_INVALID_DATA;
            } else {
                ehm = qz_template_create(QZ_TEMPLATE_TYPE_EHM, data, size);
                rc = ehm ? QZ_RC_OK : QZ_RC_OUT_OF_MEMORY;
            }
            // The extracted buffer is released on both outcomes; it is null if nothing was
            // produced.
            free(data);
        } else {
            rc = QZ_RC_NOT_SUPPORTED;
        }
        uint32_t tag = 0;
        if (rc == QZ_RC_OK)
            rc = qz_multitemplate_add_instance_no_tag(result, ehm, &tag);
        qz_template_delete(ehm);
        // The source instance's own alignment and island entries, in its order, under the new tag.
        for (const Metadata *entry = instance->metadata; entry && rc == QZ_RC_OK; entry = entry->next) {
            // Appending keeps the source's order, which adding at the front would reverse. Other
            // metadata of the instance is not carried over.
            if (entry->type == QZ_MTM_ALIGNMENT_TYPE || entry->type == QZ_MTM_ISLAND_TYPE)
                rc = multitemplate_append_metadata(result, tag, uint8_t(entry->type), entry->data, entry->size);
        }
    }
    if (rc == QZ_RC_OK)
        rc = qz_multitemplate_encode(result, converted);
    qz_multitemplate_delete(result);
    qz_multitemplate_manager_delete(manager);
    return rc;
}

// Answers a qz_rc code for fusion and image templates. For another type it answers the number of
// that type, with the outputs left null and 0, so the value is not always a qz_rc.
uint32_t qz_mtm_get_image_data_from_template(const qz_template *templ, const uint8_t **pixels, uint16_t *width,
                                             uint16_t *height)
{
    if (pixels)
        *pixels = nullptr;
    if (width)
        *width = 0;
    if (height)
        *height = 0;
    if (!templ)
        return QZ_RC_INVALID_ARGUMENT;
    const uint32_t type = qz_template_get_type(templ);
    const uint8_t *data = qz_template_get_data(templ);
    uint32_t size = qz_template_get_data_size(templ);
    // A fusion template holds the image as one of its parts, so data and size are narrowed to that
    // part first. An image template is parsed as it stands.
    if (type == QZ_TEMPLATE_TYPE_FUSION) {
        tlv_item image = {};
        const qzi_rc rc = qz_fusion_to_parts(data, size, nullptr, nullptr, &image, nullptr);
        if (rc != 0)
            return qz_rc_convert_from_qzi(rc);
        data = image.value;
        size = image.length;
    } else if (type != QZ_TEMPLATE_TYPE_IMAGE) {
        return type;
    }
    uint16_t rows = 0, cols = 0;
    const qzi_rc rc = qz_fusion_qzimage_to_parts(data, size, pixels, &rows, &cols, nullptr, nullptr, nullptr);
    if (rc != 0) {
        // Clears the pointer in case the parser set it before failing; width and height are still
        // 0 from the start.
        if (pixels)
            *pixels = nullptr;
        return qz_rc_convert_from_qzi(rc);
    }
    // The parser reports rows before columns: rows are the height and columns the width.
    if (width)
        *width = cols;
    if (height)
        *height = rows;
    return QZ_RC_OK;
}
