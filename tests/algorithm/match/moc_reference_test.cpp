// Enrolment, the stored reference, and what a verification demands of its buffers.
#include <gmock/gmock.h>

#include "tests/algorithm/match/synthetic_cards.h"
#include "tests/support/exact_buffer.h"

namespace
{

// A header is one count byte, 64 slots of 4 bytes and one flag byte. A record is a neighbour
// count, 24 bytes for the neighbours and, from offset 25, a mask of 64 bits. A full reference is
// thus 258 + 64 * 33 = 2370 bytes.
constexpr size_t HEADER = 258;
constexpr size_t RECORD = 33;
constexpr size_t MEMBERS = 25;

// The default work size is the smallest that enrolment accepts. Both buffers start as 0xAA, so a
// byte that should have been written as zero but was skipped shows up in comparisons.
Bytes enroll(const ExactBuffer &card, size_t work_size = 1026)
{
    Bytes work(work_size, 0xAA);
    Bytes reference(2370, 0xAA);
    uint16_t size = 0;
    EXPECT_EQ(qz_moc_enroll(work.data(), work.size(), card.data(), card.size(), reference.data(),
                            reference.size(), &size, moc_store_bytes),
              QZ_RC_OK);
    reference.resize(size);
    return reference;
}

// Takes the work area as a bare pointer so that a test can place it at any alignment.
qzi_rc verify(uint8_t *work, size_t work_size, const ExactBuffer &reference, const ExactBuffer &probe,
              uint16_t *score)
{
    return qz_moc_verify(work, work_size, reference.data(), reference.size(), probe.data(), probe.size(),
                         score, 0, nullptr, nullptr, 0);
}

TEST(MocEnroll, WritesTheStoredFormat)
{
    // The third is too close to the first to be its neighbour; the last is too far from all.
    const Minutiae minutiae = {{50, 50, 0, 0x11}, {50, 90, 64, 0x22}, {50, 55, 8, 0x33}, {200, 50, 4, 0x44}};
    // Each minutia is x, y, angle and quality. Unused slots are zero up to the flag, which is 1
    // for this card with qualities.
    Bytes expected = {4, 50, 50, 0, 0x11, 50, 90, 64, 0x22, 50, 55, 8, 0x33, 200, 50, 4, 0x44};
    expected.resize(HEADER - 1);
    expected.push_back(1);
    // Four minutiae need only the first mask byte, where bit i stands for minutia i.
    const auto record = [](Bytes start, uint8_t members) {
        start.resize(RECORD);
        start[MEMBERS] = members;
        return start;
    };
    // A neighbour's byte depends on the minutia's own angle and the neighbour's direction, not on
    // the neighbour's angle. The second stores 64 twice though its neighbours' angles are 0 and 8,
    // and the third stores 136, eight more than the first, because its own angle is 8.
    expected = expected + record({1, 128}, 0b010) + record({2, 64, 64}, 0b101) + record({1, 136}, 0b010) +
               record({0}, 0);
    EXPECT_EQ(enroll(card_with_qualities(minutiae)), expected);
    EXPECT_EQ(enroll(plain_card({})), Bytes(HEADER));
}

TEST(MocEnroll, KeepsTheNearestTwentyFourNeighbours)
{
    // The others come in from x = 98 down to 22, farthest first, so keeping the first 24 found
    // would fail. The nearest are minutiae 16 to 39, which fill mask bytes 2 to 4.
    Minutiae row = {{10, 10, 0, 0}};
    for (int i = 1; i < 40; i++)
        row.push_back({uint8_t(100 - 2 * i), 10, 0, 0});
    const Bytes reference = enroll(plain_card(row));
    EXPECT_EQ(reference.at(HEADER), 24);
    EXPECT_EQ(Bytes(&reference[HEADER + MEMBERS], &reference[HEADER + RECORD]),
              (Bytes{0, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0}));
}

TEST(MocEnroll, GivesTheSameReferenceWhateverTheBatchSize)
{
    const Bytes card = plain_card(random_finger(1, 120));
    const Bytes reference = enroll(card);
    EXPECT_EQ(reference.size(), 2370u);
    // From several batches, through one byte short of the whole reference, to more room than it
    // needs.
    for (size_t work_size : {HEADER + 32 * RECORD, size_t(2369), size_t(2370), size_t(100000)})
        EXPECT_EQ(enroll(card, work_size), reference) << work_size;
}

TEST(MocEnroll, ReportsSmallBuffersBadCardsAndFailingStores)
{
    const Bytes card = plain_card(random_finger(1, 64));
    // Only a too small reference buffer reports the size needed; the other failures report 0.
    const struct {
        uint32_t work_size;
        size_t card_size;
        uint16_t capacity;
        int good_stores;
        qzi_rc rc;
        uint16_t size;
    } cases[] = {
        {1026, card.size(), 2369, 0, QZI_RC_BUFFER_TOO_SMALL, 2370},
        {1025, card.size(), 2370, 0, QZI_RC_WORK_MEMORY, 0},
        {1026, card.size() - 1, 2370, 0, QZI_RC_INVALID_RECORD, 0},
        {1026, card.size(), 2370, 0, QZI_RC_STORE_FAILED, 0},
        {1026, card.size(), 2370, 3, QZI_RC_STORE_FAILED, 0},
        {1026, card.size(), 2370, 4, QZ_RC_OK, 2370}, // the header, then 23 + 23 + 18 records
    };
    // Counts down the stores that may succeed. With 3 allowed, the fourth call reaches -1 and
    // returns 1, which signals failure.
    const qz_moc_store_fn store = [](void *left, uint16_t, const void *, uint16_t) {
        return int(--*static_cast<int *>(left) < 0);
    };
    // A copy, because the store callback decrements the case's own counter.
    for (auto c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << c.rc << ", stores " << c.good_stores);
        Bytes work(c.work_size);
        uint16_t size = 0;
        EXPECT_EQ(qz_moc_enroll(work.data(), c.work_size, card.data(), c.card_size, &c.good_stores,
                                c.capacity, &size, store),
                  c.rc);
        EXPECT_EQ(size, c.size);
    }
}

TEST(MocStoreBytes, StaysWithinTheLargestReference)
{
    Bytes reference(2370);
    const uint8_t data[2] = {7, 8};
    EXPECT_EQ(moc_store_bytes(reference.data(), 2368, data, 2), 0);
    EXPECT_EQ(moc_store_bytes(reference.data(), 2369, data, 2), 1);
    // In 16 bits this offset plus the length would wrap around to 1 and seem to fit.
    EXPECT_EQ(moc_store_bytes(reference.data(), 65535, data, 2), 1);
    // Still the 8 from the first store: a refused store must not write even the part that fits,
    // which would have put a 7 here.
    EXPECT_EQ(reference.back(), 8);
}

TEST(MocVerify, NeedsExactlyItsWorkAreaAtAnyAlignmentAndWithAnyContent)
{
    // The largest cards, and a second pass.
    const Minutiae finger = random_finger(2, 128);
    const Bytes reference = enroll(card_with_qualities(finger));
    const Bytes probe = plain_card(touch_again(finger, {10, 0, 0, 2}, 3));
    std::vector<uint16_t> scores(4);
    // Four offsets cover each alignment to 4 bytes, and each run finds the work area filled with
    // another pattern. Equal scores then show that neither matters.
    for (size_t offset = 0; offset < scores.size(); offset++) {
        Bytes work(offset + 2048, uint8_t(offset * 0x55));
        EXPECT_EQ(verify(&work[offset], 2047, reference, probe, &scores[offset]), QZI_RC_WORK_MEMORY);
        EXPECT_EQ(verify(&work[offset], 2048, reference, probe, &scores[offset]), QZ_RC_OK);
    }
    EXPECT_GT(scores[0], 0);
    EXPECT_THAT(scores, testing::Each(scores[0]));
}

TEST(MocVerify, RefusesCorruptReferences)
{
    // Only the first two are neighbours.
    Minutiae minutiae(30, {250, 250, 0, 0});
    // These two are 30 apart. The other 28 share one point, too close to each other and too far
    // from this pair, so the last record has no neighbours and is free to be altered.
    minutiae[0] = {10, 10, 0, 0};
    minutiae[1] = {40, 10, 0, 0};
    const Bytes card = plain_card(minutiae);
    const Bytes good = enroll(card);
    const size_t last = good.size() - RECORD;
    // Each corrupt case aims at one rule and keeps the others. The 65 minutiae come with a buffer
    // long enough for them, and the 25 neighbours have 8 + 8 + 8 + 1 mask bits to agree with their
    // count. Mask byte 3 with 0x40 is bit 30, one past the last minutia, 29.
    const struct {
        const char *name;
        size_t size;
        std::vector<std::pair<size_t, uint8_t>> changes;
        qzi_rc rc = QZI_RC_CORRUPT_REFERENCE;
    } cases[] = {
        {"intact", good.size(), {}, QZ_RC_OK},
        {"in a larger buffer", 2370, {}, QZ_RC_OK},
        {"empty", 0, {}},
        {"cut in the header", HEADER - 1, {}},
        {"cut in the last record", good.size() - 1, {}},
        {"65 minutiae", HEADER + 65 * RECORD, {{0, 65}}},
        {"flag 2", good.size(), {{HEADER - 1, 2}}},
        {"count above the members", good.size(), {{HEADER, 2}}},
        {"count below the members", good.size(), {{last + MEMBERS, 1}}},
        {"its own neighbour", good.size(), {{HEADER + MEMBERS, 1}}},
        {"neighbour 30 of 30", good.size(), {{last, 1}, {last + MEMBERS + 3, 0x40}}},
        {"25 neighbours",
         good.size(),
         {{last, 25},
          {last + MEMBERS, 255},
          {last + MEMBERS + 1, 255},
          {last + MEMBERS + 2, 255},
          {last + MEMBERS + 3, 1}}},
    };
    for (const auto &c : cases) {
        Bytes reference = good;
        reference.resize(c.size);
        for (const auto &[offset, value] : c.changes)
            reference.at(offset) = value;
        Bytes work(2048);
        uint16_t score = 0;
        EXPECT_EQ(verify(work.data(), work.size(), reference, card, &score), c.rc) << c.name;
    }
}

} // namespace
