// The spectral matcher's results over many field pairs, pinned as a digest: a faster search must find
// exactly the same scores, decisions, feature records and alignments, for every kind of search that the
// flags choose, at every level, for pairs of the same finger and of different ones alike.
#include <gmock/gmock.h>

#include "qz/spectral.h"
#include "tests/algorithm/match/ehm_templates.h"
#include "tests/algorithm/match/spectral_fields.h"
#include "tests/support/exact_buffer.h"

namespace
{

// FNV-1a over the words.
struct Digest {
    uint32_t value = 2166136261u;
    void add(uint32_t word)
    {
        for (int i = 0; i < 4; i++, word >>= 8)
            value = (value ^ (word & 0xFF)) * 16777619u;
    }
};

uint32_t mix(uint32_t h)
{
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    return h ^ (h >> 16);
}

// Writes the check byte of a template without a fine grid, over every byte but its own.
void recheck(SpectralBytes *bytes)
{
    const size_t cells = size_t{(*bytes)[6]} * (*bytes)[7];
    if ((bytes->size() & ~size_t{1}) != 10 + 2 * cells)
        return;
    (*bytes)[8] = 0;
    (*bytes)[9] = 0;
    uint8_t check = 0;
    for (uint8_t byte : *bytes)
        check ^= byte;
    (*bytes)[9] = check;
}

// A field with noise on every cell and, with `holes`, some cells lost, so that the extents are ragged.
SpectralBytes noisy(SpectralBytes bytes, uint32_t seed, bool holes)
{
    const size_t end = bytes.size() & ~size_t{1};
    for (size_t at = 10; at + 1 < end; at += 2) {
        if (!bytes[at + 1])
            continue;
        const uint32_t h = mix(seed * 2654435761u + uint32_t(at));
        bytes[at] = uint8_t(bytes[at] + int(h % 15) - 7);
        bytes[at + 1] = uint8_t(std::min(std::max(int(bytes[at + 1]) + int(h >> 8) % 11 - 5, 1), 255));
        if (holes && (h >> 20) % 9 == 0)
            bytes[at + 1] = 0;
    }
    recheck(&bytes);
    return bytes;
}

// The matcher's template of a synthetic ehm template of the sensor's extraction frame.
SpectralBytes frame_template(const ehm_templates::RidgeField &ridges, uint32_t seed, bool fine)
{
    using namespace ehm_templates;
    ehm_templates::Options options;
    options.shape = Shape::EHM;
    options.fine = fine;
    options.quality = uint8_t(40 + seed % 50);
    qz_template *made = make_template(frame_minutiae(seed, 12), ridges, options);
    SpectralBytes result;
    tlv_item card, spectral, pixels, dimensions;
    if (made && qz_fusion_to_parts(qz_template_get_data(made), qz_template_get_data_size(made), &card,
                                   &spectral, &pixels, &dimensions) == QZ_RC_OK &&
        spectral.value) {
        uint8_t *data = nullptr;
        uint16_t size = 0;
        if (qz_fusion_spectral_to_matcher(spectral.value, spectral.length, &data, &size, nullptr, nullptr,
                                          nullptr, nullptr, 0) == QZ_RC_OK)
            result.assign(data, data + size);
        free(data);
    }
    qz_template_delete(made);
    return result;
}

struct Pair {
    SpectralBytes enrolled, probe;
    qz_spectral_alignment seed;
};

// Pair i: the sensor's frame (most of them, as on the phone), the sensor's window, the default window,
// and windows of unequal cells or resolutions; half of them of one finger, moved, half of two.
Pair pair_of(uint32_t i)
{
    const bool same = i % 2 == 0;
    const uint32_t h = mix(i + 17);
    const int turn = int(h % 41) - 20 + (i % 7 == 3 ? 96 : 0);
    const int dx = int(h >> 8) % 25 - 12, dy = int(h >> 16) % 25 - 12;
    const qz_spectral_alignment seed = {uint8_t(turn + int(h >> 24) % 5 - 2), int16_t(dx + 3), int16_t(dy - 2)};
    const uint32_t kind = i % 10;
    if (kind < 4) {
        ehm_templates::RidgeField first(1 + i), second(same ? 1 + i : 1001 + i);
        if (same) {
            second.core_x += dx / 2;
            second.core_y += dy / 2;
            second.base += turn;
        }
        const bool fine = kind != 3;
        return {frame_template(first, i, fine), frame_template(second, i + 1, fine), seed};
    }
    View enrolled, probe;
    switch (kind) {
    case 4:
    case 5: // the sensor's window: 64 x 144 pixels in cells of 12
        enrolled.cols = probe.cols = 5;
        enrolled.rows = probe.rows = 12;
        enrolled.cell_size = probe.cell_size = 12;
        enrolled.fine = probe.fine = kind == 4;
        break;
    case 6: // the default window, dense enough to subsample
        enrolled.fine = probe.fine = i % 20 == 6;
        break;
    case 7: // cells of 12 enrolled, of 9 probed
        enrolled.cols = 12;
        enrolled.rows = 15;
        enrolled.cell_size = 12;
        enrolled.fine = probe.fine = true;
        break;
    case 8: // probed at twice the resolution
        enrolled.cols = 8;
        enrolled.rows = 10;
        probe.cols = 16;
        probe.rows = 20;
        probe.resolution = 1000;
        enrolled.trailing = 80;
        probe.trailing = 120;
        break;
    default: // a fine grid on one side only, a trailing byte on the other
        enrolled.cols = probe.cols = 8;
        enrolled.rows = probe.rows = 14;
        enrolled.fine = true;
        probe.trailing = 90;
        break;
    }
    probe.turn = turn;
    probe.dx = dx;
    probe.dy = dy;
    const Pattern first = i % 4 < 2 ? Pattern::LOOP : Pattern::WHORL;
    const Pattern second = same ? first : first == Pattern::LOOP ? Pattern::WHORL : Pattern::LOOP;
    return {noisy(view_template(first, enrolled), i, i % 3 == 0),
            noisy(view_template(second, probe), i + 7, i % 3 != 1), seed};
}

constexpr uint32_t F = QZ_SPECTRAL_FLAG_FEATURES, RAW = QZ_SPECTRAL_FLAG_RAW_SCORE,
                   SPANS = QZ_SPECTRAL_FLAG_ROW_SPANS, TURN = QZ_SPECTRAL_FLAG_FULL_TURN,
                   WIDE = QZ_SPECTRAL_FLAG_WIDE_FINE, DENSE = QZ_SPECTRAL_FLAG_NO_SUBSAMPLING,
                   SEED = QZ_SPECTRAL_FLAG_SEED_ONLY;

// The searches that the verifiers ask for first, then every flag alone and in other company.
constexpr uint32_t FLAG_SETS[] = {F | RAW | WIDE | DENSE | TURN | SPANS,
                                  F | RAW | WIDE | DENSE | TURN | SEED,
                                  F | RAW | DENSE,
                                  0,
                                  SPANS,
                                  TURN,
                                  F,
                                  F | RAW | WIDE | SPANS,
                                  F | RAW | TURN | SPANS,
                                  F | SEED,
                                  F | RAW | TURN | DENSE | WIDE,
                                  F | RAW | SPANS | DENSE};
constexpr int FLAG_SET_COUNT = sizeof FLAG_SETS / sizeof FLAG_SETS[0];

struct Outcome {
    uint32_t digest;
    int matches;
    int accepted;
};

Outcome digest_of_pairs(uint32_t first, uint32_t count)
{
    Digest digest;
    Outcome outcome = {0, 0, 0};
    for (uint32_t i = first; i < first + count; i++) {
        const Pair pair = pair_of(i);
        const ExactBuffer e(pair.enrolled), p(pair.probe);
        uint16_t quick = 0;
        digest.add(qz_spectral_quick_match(e.data(), e.size(), p.data(), p.size(), &quick));
        digest.add(quick);
        for (int f = 0; f < FLAG_SET_COUNT; f++) {
            const uint32_t flags = FLAG_SETS[f];
            const int level = int((i + 5 * uint32_t(f)) % (QZ_SPECTRAL_MAX_FAR_LEVEL + 1));
            const uint32_t size = qz_spectral_match_required_mem(e.data(), e.size(), p.data(), p.size(), flags);
            digest.add(size);
            ExactBuffer work(std::vector<uint8_t>(size, uint8_t(i)));
            uint16_t features[QZ_SPECTRAL_FEATURE_WORDS] = {0, QZ_SPECTRAL_FEATURE_CAPACITY_WORDS};
            qz_spectral_alignment alignment = pair.seed;
            int decision = -1;
            digest.add(qz_spectral_match(work.data(), size, e.data(), e.size(), p.data(), p.size(), level,
                                         features, &decision, &alignment, flags));
            digest.add(uint32_t(decision));
            for (uint16_t word : features)
                digest.add(word);
            digest.add(alignment.rotation);
            digest.add(uint16_t(alignment.x));
            digest.add(uint16_t(alignment.y));
            outcome.matches++;
            outcome.accepted += decision == 1;
        }
    }
    outcome.digest = digest.value;
    return outcome;
}

TEST(SpectralExactness, ResultsOfManyPairsKeepTheirValues)
{
    // 180 pairs, 12 searches each: 2160 matches in three groups, so that a change shows where it lies.
    const struct {
        uint32_t first, count;
        uint32_t digest;
        int accepted;
    } cases[] = {
        {0, 60, 579366274, 273},
        {60, 60, 485543406, 272},
        {120, 60, 1731153163, 267},
    };
    for (const auto &c : cases) {
        const Outcome outcome = digest_of_pairs(c.first, c.count);
        EXPECT_EQ(outcome.matches, int(c.count) * FLAG_SET_COUNT);
        EXPECT_EQ(outcome.digest, c.digest) << "pairs from " << c.first;
        EXPECT_EQ(outcome.accepted, c.accepted) << "pairs from " << c.first;
    }
}

} // namespace
