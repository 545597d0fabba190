// The matcher's results over many card pairs, pinned as a digest: a faster search must find exactly the
// same scores, features and alignments, for pairs of the same finger and of different ones alike.
#include <gmock/gmock.h>

#include "tests/algorithm/match/synthetic_cards.h"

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

Minutiae with_qualities(Minutiae minutiae, uint32_t seed)
{
    for (size_t i = 0; i < minutiae.size(); i++)
        minutiae[i].quality = uint8_t((i * 37 + seed) % 7 * 0x20 + (i + seed) % 4 + 5);
    return minutiae;
}

struct Outcome {
    uint32_t digest;
    int accepted;
};

// Every word that the matcher answers, for pairs of every kind that a verification meets.
Outcome digest_of_pairs(int pairs, bool same_finger, uint32_t flags)
{
    Digest digest;
    int accepted = 0;
    for (int i = 0; i < pairs; i++) {
        const uint32_t seed = uint32_t(i);
        const size_t count = 6 + seed * 7 % 59;
        Minutiae reference = random_finger(seed, count);
        Minutiae probe;
        if (same_finger) {
            const Touch touch = {int(seed * 29 % 256), int(seed % 21) - 10, int(seed % 17) - 8, int(seed % 3),
                                 int(seed % 30), int(seed % 25)};
            probe = touch_again(reference, touch, seed + 1);
        } else {
            probe = random_finger(5000 + seed, 6 + seed * 11 % 59);
        }
        // Qualities on both sides, on one side (two passes) and on neither.
        if (i % 3 != 2)
            reference = with_qualities(reference, seed);
        if (i % 3 == 0)
            probe = with_qualities(probe, seed + 3);
        const Bytes reference_card = i % 3 == 2 ? plain_card(reference) : card_with_qualities(reference);
        const Bytes probe_card = i % 3 == 0 ? card_with_qualities(probe) : plain_card(probe);

        uint16_t features[QZ_MOC_FEATURE_WORDS] = {0, QZ_MOC_FEATURE_WORDS - 1};
        qz_moc_alignment alignment = {};
        int decision = -1;
        const qzi_rc rc = linked_cluster_match_iso_compact_card(
            reference_card.data(), reference_card.size(), probe_card.data(), probe_card.size(), features,
            1 + i % 12, &decision, &alignment, flags | QZ_MOC_FLAG_FEATURES);
        digest.add(rc);
        digest.add(uint32_t(decision));
        for (uint16_t word : features)
            digest.add(word);
        digest.add(alignment.rotation);
        digest.add(uint16_t(alignment.dx));
        digest.add(uint16_t(alignment.dy));
        accepted += decision == 1;
    }
    return {digest.value, accepted};
}

TEST(MocExactness, ResultsOfManyPairsKeepTheirValues)
{
    const struct {
        const char *name;
        bool same_finger;
        uint32_t flags;
        uint32_t digest;
        int accepted;
    } cases[] = {
        {"same finger", true, 0, 756272886, 39},
        {"same finger, any rotation", true, QZ_MOC_FLAG_ANY_ROTATION, 771407662, 120},
        {"other fingers", false, 0, 3211136789, 6},
        {"other fingers, any rotation", false, QZ_MOC_FLAG_ANY_ROTATION, 1720729127, 5},
    };
    for (const auto &c : cases) {
        const Outcome outcome = digest_of_pairs(120, c.same_finger, c.flags);
        EXPECT_EQ(outcome.digest, c.digest) << c.name;
        EXPECT_EQ(outcome.accepted, c.accepted) << c.name;
    }
}

} // namespace
