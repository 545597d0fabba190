/*
 * Builds a match-on-card reference from a compact card, and checks a stored one before it is
 * matched. Enrolment prunes the card into a header at the start of the work memory and stores it,
 * then computes the neighbourhoods in batches that overwrite the pruning scratch, storing each
 * batch at its offset. Less work memory only means more store calls. Opening copies nothing: it
 * answers pointers into the caller's bytes, which must outlive them.
 */
#include "algorithm/match/moc_reference.h"

#include <string.h>

static_assert(sizeof(moc_minutiae) + LC_PRUNE_SCRATCH_SIZE == QZ_MOC_ENROLL_WORK_SIZE);

namespace
{

// Also the offset of the neighbourhood with that index.
uint16_t size_of_reference(int minutiae)
{
    return uint16_t(sizeof(moc_minutiae) + minutiae * sizeof(moc_neighbourhood));
}

moc_neighbourhood make_neighbourhood(const moc_minutiae &minutiae, int centre)
{
    moc_neighbours neighbours;
    // The index order matters: directions are stored without their indices, so the i-th direction
    // belongs to the i-th lowest bit set in the members.
    moc_collect_neighbours(minutiae, centre, &moc_neighbour::index, &neighbours);

    moc_neighbourhood neighbourhood = {};
    neighbourhood.count = neighbours.count;
    for (int i = 0; i < neighbours.count; i++) {
        const moc_neighbour &neighbour = neighbours.at[i];
        neighbourhood.directions[i] = neighbour.direction;
        neighbourhood.members[neighbour.index / 8] |= uint8_t(1 << neighbour.index % 8);
    }
    return neighbourhood;
}

bool is_consistent(const moc_neighbourhood &neighbourhood, int centre, int minutiae)
{
    // With 40 minutiae the shift is 24 and leaves bits 0 to 39. The number must be at least 1, as
    // a shift by all 64 bits is undefined; the caller's loop ensures that.
    const moc_index_set all = ~moc_index_set(0) >> (QZ_MOC_MAX_MINUTIAE - minutiae);
    const moc_index_set others = all & ~moc_bit(centre);
    const moc_index_set members = moc_members(neighbourhood);
    // The search walks the member bits and the directions together, so their numbers must agree
    // and stay within the array. No member may be the centre itself or lie past the last minutia.
    return neighbourhood.count <= MOC_MAX_NEIGHBOURS &&
           __builtin_popcountll(members) == neighbourhood.count && (members & ~others) == 0;
}

} // namespace

int moc_store_bytes(void *reference, uint16_t offset, const void *data, uint16_t length)
{
    if (offset + length > QZ_MOC_MAX_REFERENCE_SIZE)
        return 1;
    memcpy(static_cast<uint8_t *>(reference) + offset, data, length);
    return 0;
}

qzi_rc qz_moc_enroll(void *work, uint32_t work_size, const uint8_t *card, uint32_t card_size, void *reference,
                     uint16_t capacity, uint16_t *reference_size, qz_moc_store_fn store)
{
    // The size asked for is the largest possible, whatever the card holds.
    if (capacity < QZ_MOC_MAX_REFERENCE_SIZE) {
        *reference_size = QZ_MOC_MAX_REFERENCE_SIZE;
        return QZI_RC_BUFFER_TOO_SMALL;
    }
    if (work_size < QZ_MOC_ENROLL_WORK_SIZE)
        return QZI_RC_WORK_MEMORY;

    // What follows the header serves first for pruning, then for the batches of neighbourhoods.
    auto *header = static_cast<moc_minutiae *>(work);
    void *scratch = header + 1;
    *header = {};
    const qzi_rc rc = lc_prune(card, card_size, QZ_MOC_MAX_MINUTIAE, scratch, header->at, &header->count,
                               &header->has_proprietary);
    if (rc != QZ_RC_OK)
        return rc;
    if (store(reference, 0, header, sizeof *header) != 0)
        return QZI_RC_STORE_FAILED;

    auto *batch = static_cast<moc_neighbourhood *>(scratch);
    // The loop below advances by this number, so the memory after the header must hold at least
    // one neighbourhood of 33 bytes.
    const int batch_capacity = int((work_size - sizeof *header) / sizeof *batch);
    for (int first = 0; first < header->count; first += batch_capacity) {
        const int count = std::min(batch_capacity, header->count - first);
        for (int i = 0; i < count; i++)
            batch[i] = make_neighbourhood(*header, first + i);
        if (store(reference, size_of_reference(first), batch, uint16_t(count * sizeof *batch)) != 0)
            return QZI_RC_STORE_FAILED;
    }
    *reference_size = size_of_reference(header->count);
    return QZ_RC_OK;
}

bool moc_open_reference(const uint8_t *bytes, uint32_t size, moc_reference *reference)
{
    if (size < sizeof(moc_minutiae))
        return false;
    const auto *header = reinterpret_cast<const moc_minutiae *>(bytes);
    if (header->count > QZ_MOC_MAX_MINUTIAE || header->has_proprietary > 1 ||
        size < size_of_reference(header->count))
        return false;

    const auto *neighbourhoods = reinterpret_cast<const moc_neighbourhood *>(header + 1);
    for (int i = 0; i < header->count; i++) {
        if (!is_consistent(neighbourhoods[i], i, header->count))
            return false;
    }
    *reference = {header, neighbourhoods};
    return true;
}
