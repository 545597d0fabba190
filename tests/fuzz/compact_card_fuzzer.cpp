// A card that converts must give a well-formed record, and must take the proprietary object.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "qz/compact_card.h"
#include "qz/extended_data.h"
#include "qz/minutiae_record.h"

// Converts the input with the v2 and then the v3 converter and reads each record back for
// minutiae, cores and deltas. A refusal by either ends the run, so only a card both accept goes on
// to be extended. That step works on a heap copy, with the minutiae left by the last pass.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    minutiastruct minutiae;
    for (const auto convert :
         {qz_convert_iso_compactcard_to_standard_v2, qz_convert_iso_compactcard_to_standard_v3}) {
        uint8_t *record;
        if (convert(data, size, &record) != QZ_RC_OK)
            return 0;
        const uint32_t length = qz_iso19794_2_get_length(record);
        qz_core_block cores;
        qz_delta_block deltas;
        if (qz_iso19794_2_to_minutiastruct_sized(record, length, &minutiae) ||
            qz_iso19794_2_to_ref_points_sized(record, length, &cores, &deltas))
            abort();
        free(record);
    }

    auto *card = static_cast<uint8_t *>(memcpy(malloc(size), data, size));
    uint32_t card_size;
    tlv_item added;
    // The added object must hold the marker and one byte per minutia: 30 minutiae give the marker
    // size plus 30.
    if (qz_iso_compactcard_extend_proprietary_data(&card, &minutiae, &card_size) ||
        qz_cc_read_extended_data_sized(card, card_size, 0, QZ_CC_TAG_PROPRIETARY, &added) ||
        added.length != uint32_t{QZ_CC_PROPRIETARY_MARKER_SIZE} + minutiae.count)
        abort();
    free(card);
    return 0;
}
