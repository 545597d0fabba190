// The spectral matcher's template reader, and the match of what it accepts. Input: a flag byte (bit 7 asks
// for a decision at level 9), a seed alignment {rotation, big-endian x, big-endian y}, the big-endian length
// of the enrolled template, that template and the probe template. Every piece is copied, so that a read past
// one is seen.
#include <stdlib.h>

#include <vector>

#include "algorithm/core/bytes.h"
#include "algorithm/match/spectral.h"
#include "tests/support/exact_buffer.h"

namespace
{

// Adds up the fixed part of the input: 1 flag byte, 1 of rotation, 2 of x, 2 of y and 2 of
// template length make 8.
constexpr size_t HEADER_SIZE = 8;
constexpr uint8_t DECIDE = 0x80;
// Larger grids are only read: a full search over them takes too long for a fuzzing run.
constexpr uint32_t MAX_SEARCHED_CELLS = 400;

// Aborts instead of using assert, so that the checks also hold in a build with NDEBUG.
void require(bool condition)
{
    if (!condition)
        abort();
}

// Counts the cells whose wavelength byte is not 0, which is the score that read() expects of a
// template matched with itself.
uint32_t valid_cells(const spectral_template &parsed)
{
    uint32_t valid = 0;
    for (int i = 0; i < parsed.cols * parsed.rows; i++)
        valid += parsed.cells[SPECTRAL_CELL_BYTES * i + SPECTRAL_WAVELENGTH] != 0;
    return valid;
}

// Holds two readers of the same bytes against each other: the quick match of a template with
// itself must succeed exactly when the parser accepts it.
bool read(const ExactBuffer &bytes, spectral_template *parsed)
{
    const bool valid = spectral_template_parse(bytes.data(), bytes.size(), parsed);
    uint16_t score = 0;
    require((qz_spectral_quick_match(bytes.data(), bytes.size(), bytes.data(), bytes.size(), &score) ==
             QZ_RC_OK) == valid);
    if (valid) {
        // The parsed cells point into the buffer, so the whole grid has to end inside it, and the
        // buffer has to outlive the parsed template.
        require(parsed->cells + SPECTRAL_CELL_BYTES * parsed->cols * parsed->rows <=
                bytes.data() + bytes.size());
        require(score == (parsed->cols ? valid_cells(*parsed) : 0));
    }
    return valid;
}

void match(const ExactBuffer &enrolled, const ExactBuffer &probe, const spectral_template &e,
           const spectral_template &p, uint8_t mode, const qz_spectral_alignment &seed)
{
    // Bit 7 only picks the level, and the other seven bits go to the matcher as its flags: a mode
    // of 0x81 gives flags 1 and level 9.
    const uint32_t flags = mode & ~DECIDE, level = mode & DECIDE ? 9 : 0;
    const uint32_t size =
        qz_spectral_match_required_mem(enrolled.data(), enrolled.size(), probe.data(), probe.size(), flags);
    spectral_geometry geometry;
    // A size of 0 means that the pair is refused, and the geometry must agree. This call also
    // fills geometry, so it has to come before the cell limit below.
    require((size != 0) == spectral_work_geometry(e, p, flags, &geometry));
    if (size == 0 || geometry.cols * geometry.rows > MAX_SEARCHED_CELLS ||
        uint32_t{p.cols} * p.rows > MAX_SEARCHED_CELLS)
        return;

    ExactBuffer work{std::vector<uint8_t>(size)};
    int decision = -1;
    // One byte too few must be refused, with the decision reset from -1 to 0. A size of 1 is
    // skipped, as it would leave an empty work area.
    if (size > 1) {
        require(qz_spectral_match(work.data(), size - 1, enrolled.data(), enrolled.size(), probe.data(),
                                  probe.size(), level, nullptr, &decision, nullptr,
                                  flags) == QZI_RC_INVALID_INPUT);
        require(decision == 0);
    }
    uint16_t features[QZ_SPECTRAL_FEATURE_WORDS] = {0, QZ_SPECTRAL_FEATURE_CAPACITY_WORDS};
    // A copy, because the matcher takes the alignment through a pointer that is not const.
    qz_spectral_alignment alignment = seed;
    require(qz_spectral_match(work.data(), size, enrolled.data(), enrolled.size(), probe.data(), probe.size(),
                              level, features, &decision, &alignment, flags) == QZ_RC_OK);
    // Without a level no decision is made and it must read 0; at level 9 it must be 1 or 2.
    require(level ? decision == 1 || decision == 2 : decision == 0);
    if (flags & QZ_SPECTRAL_FLAG_FEATURES) {
        const uint16_t kind = features[QZ_SPECTRAL_FEATURE_KIND];
        require(kind == QZ_SPECTRAL_FEATURE_KIND_SCORE || kind == QZ_SPECTRAL_FEATURE_KIND_FULL);
        require(features[QZ_SPECTRAL_FEATURE_SIMILARITY] <=
                SPECTRAL_MAX_SIMILARITY * SPECTRAL_MAX_SIMILARITY);
        if (flags & QZ_SPECTRAL_FLAG_RAW_SCORE)
            require(features[QZ_SPECTRAL_FEATURE_SCORE] <= 32767);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < HEADER_SIZE)
        return 0;
    const uint8_t mode = data[0];
    const qz_spectral_alignment seed = {data[1], int16_t(load_be16(data + 2)), int16_t(load_be16(data + 4))};
    // A length beyond the input is cut to what is there: with 20 bytes and a length of 0xFFFF, the
    // enrolled template gets 12 bytes and the probe none.
    const size_t first_size = std::min<size_t>(load_be16(data + 6), size - HEADER_SIZE);
    const ExactBuffer enrolled(data + HEADER_SIZE, first_size);
    const ExactBuffer probe(data + HEADER_SIZE + first_size, size - HEADER_SIZE - first_size);

    spectral_template e, p;
    // Both are read before either result is tested, so the probe is checked even behind a bad
    // enrolled template.
    const bool enrolled_valid = read(enrolled, &e), probe_valid = read(probe, &p);
    if (!enrolled_valid || !probe_valid)
        return 0;
    uint16_t forward = 0, backward = 0;
    require(qz_spectral_quick_match(enrolled.data(), enrolled.size(), probe.data(), probe.size(), &forward) ==
            QZ_RC_OK);
    require(qz_spectral_quick_match(probe.data(), probe.size(), enrolled.data(), enrolled.size(),
                                    &backward) == QZ_RC_OK);
    if (e.cols && e.rows && p.cols && p.rows)
        require(forward == backward);
    match(enrolled, probe, e, p, mode, seed);
    return 0;
}
