// The bytes as a template and as each kind of part. Parts are copied, so that a read past one is seen.
#include <cstdlib>

#include "qz/fusion.h"
#include "tests/support/exact_buffer.h"

// Tries the whole input as each kind of part, then splits it as a template and, if that succeeds,
// tries three of its parts the same way. Most results are ignored, as the reads themselves are the
// test; only the matcher form and the EHM template are checked.
static void read_as_any_part(const ExactBuffer &part)
{
    const uint8_t *pixels;
    uint16_t rows, cols, size;
    uint8_t quality, *spectral;
    uint32_t first, second;
    qz_fusion_qzimage_to_parts(part.data(), part.size(), &pixels, &rows, &cols, nullptr, nullptr, nullptr);
    qz_fusion_idim_to_parts(part.data(), part.size(), &rows, &cols, &quality);
    qz_spectral_to_idim(part.data(), part.size(), &cols, &rows);
    qz_hmoc_sdim_to_parts(part.data(), part.size(), part.data(), part.size(), &first, &second, &rows, &cols);

    if (qz_fusion_spectral_to_matcher(part.data(), part.size(), &spectral, &size, nullptr, nullptr, &rows,
                                      &cols, 0))
        return;
    const bool has_cell_size = spectral[3] != 0;
    // The size must be 10 bytes plus 2 or 20 for each cell: 3 rows of 4 columns allow 34 or 250.
    if (!has_cell_size || (size != 10 + 2 * rows * cols && size != 10 + 20 * rows * cols))
        abort();
    free(spectral);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    read_as_any_part({data, size});

    tlv_item card, parts[3];
    qz_hmoc_to_parts(data, size, &card, &parts[0], &parts[1], &parts[2]);
    if (qz_fusion_to_parts(data, size, &card, &parts[0], &parts[1], &parts[2]) != QZ_RC_OK)
        return 0;
    for (const tlv_item &part : parts)
        read_as_any_part({part.value, part.length});
    minutiastruct minutiae;
    qz_fusion_to_minutiastruct(data, size, &minutiae);

    uint8_t *ehm;
    uint32_t ehm_size;
    // A template reduced to EHM must be strictly smaller than its source and must itself split
    // into parts.
    if (qz_fusion_to_ehm(data, size, &ehm, &ehm_size) == QZ_RC_OK &&
        (ehm_size >= size || qz_fusion_to_parts(ehm, ehm_size, nullptr, nullptr, nullptr, nullptr)))
        abort();
    free(ehm);
    return 0;
}
