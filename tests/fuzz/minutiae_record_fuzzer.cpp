// Every record reader, on the bytes as they are and with their length fields made true. A record that
// reads must write and read again, and a card made from it must be readable.
#include <cstdlib>
#include <cstring>

#include "algorithm/core/bytes.h"
#include "qz/compact_card.h"
#include "qz/extended_data.h"
#include "qz/minutiae_record.h"
#include "tests/support/exact_buffer.h"

// Reads the input twice, first untouched and then, if it is long enough, from a copy whose length
// fields match its real size. Each pass tries the extended data, a round trip through an ISO
// record and a conversion to a card.
static void read_extended_data(const uint8_t *data, size_t size)
{
    qz_template_container *c = qz_template_container_alloc();
    qz_iso19794_2_to_ref_points_sized(data, size, &c->cores, &c->deltas);
    qz_iso19794_2_to_quality_field_sized(data, size, &c->zonal_quality);
    qz_iso19794_2_to_orientation_field_sized(data, size, &c->orientation);
    qz_iso19794_2_to_frequency_field_sized(data, size, &c->frequency);
    qz_template_container_free(c);
}

static void read_record(const uint8_t *data, size_t size)
{
    read_extended_data(data, size);

    // Both start zeroed because the comparison below spans the whole array, including entries past
    // the count.
    minutiastruct first = {}, second = {};
    uint8_t *out = nullptr;
    // The ANSI reader is tried only when the ISO one refuses; either result is written as ISO.
    if (qz_iso19794_2_to_minutiastruct_sized(data, size, &first) == QZ_RC_OK ||
        qz_ansi378_to_minutiastruct_sized(data, size, &first) == QZ_RC_OK) {
        if (qz_minutiastruct_to_iso19794_2(&first, &out) ||
            qz_iso19794_2_to_minutiastruct_sized(out, qz_iso19794_2_get_length(out), &second) ||
            memcmp(first.minutiae, second.minutiae, sizeof first.minutiae) != 0)
            abort();
        free(out);
    }

    uint32_t card_size;
    if (qz_convert_iso_standard_to_compactcard_sized(data, size, 255, &out, &card_size) == QZ_RC_OK &&
        qz_convert_iso_compactcard_to_minutiastruct(out, card_size, &second) != QZ_RC_OK)
        abort();
    free(out);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    read_record(data, size);
    // The later store at offset 15 takes four bytes, so 19 is the least size that holds it.
    if (size < 19)
        return 0;
    const ExactBuffer mended(data, size);
    // For 100 bytes this stores 100 at offset 8 and, when byte 5 is '3', 85 at offset 15.
    store_be32(mended.data() + 8, size);
    if (data[5] == '3')
        store_be32(mended.data() + 15, size - 15);
    read_record(mended.data(), size);
    return 0;
}
