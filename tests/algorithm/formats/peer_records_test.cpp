// Records that an independent extractor wrote for real prints.
#include "qz/compact_card.h"
#include "tests/algorithm/formats/fixtures.h"
#include "tests/support/shared_data.h"

using namespace fixtures;

namespace
{

// Straight from the layout of ISO/IEC 19794-2:2005, with no help from the library.
Listing decode_by_hand(const Bytes &record)
{
    Listing result;
    for (size_t i = 0, at = 28; i < record.at(27); i++, at += 6) {
        const auto byte = [&](size_t k) { return int(record.at(at + k)); };
        result.emplace_back(byte(0) % 64 * 256 + byte(1), byte(2) % 64 * 256 + byte(3), byte(4), byte(0) / 64,
                            byte(5));
    }
    return result;
}

struct PeerFile {
    const char *name;
    int count, cols, rows;
    int y_shift; // that brings the lowest minutia into a card's range
};

void PrintTo(const PeerFile &file, std::ostream *out)
{
    *out << file.name;
}

class PeerRecord : public testing::TestWithParam<PeerFile>
{
protected:
    Bytes record;
    minutiastruct print = {};

    void SetUp() override
    {
        SKIP_WITHOUT_SHARED_FINGERS();
        const std::string file = sim::read_file(shared_finger_path(GetParam().name + std::string(".ist")));
        record.assign(file.begin(), file.end());
        ASSERT_EQ(qz_iso19794_2_to_minutiastruct_sized(ExactBuffer(record).data(), record.size(), &print),
                  0u);
    }
};

const PeerFile FILES[] = {{"a001_03p", 68, 364, 536, 8},
                          {"a001_04p", 68, 332, 484, 0},
                          {"a001_05p", 37, 304, 410, 0},
                          {"a001_06p", 64, 408, 600, 0},
                          {"a001_07p", 68, 310, 500, 0}};
INSTANTIATE_TEST_SUITE_P(Fingers, PeerRecord, testing::ValuesIn(FILES), testing::PrintToStringParamName());

TEST_P(PeerRecord, ReadsThePeersMinutiae)
{
    EXPECT_EQ(std::tie(print.count, print.cols, print.rows),
              std::tie(GetParam().count, GetParam().cols, GetParam().rows));
    EXPECT_EQ(listing(print), decode_by_hand(record));
}

TEST_P(PeerRecord, WritingGivesThePeersBytesAgainEvenThroughVersion3)
{
    Output v2, v3;
    minutiastruct again = {};
    ASSERT_EQ(qz_minutiastruct_to_iso19794_2_v3(&print, &v3.data), 0u);
    ASSERT_EQ(qz_iso19794_2_to_minutiastruct(v3.data, &again), 0u);
    ASSERT_EQ(qz_minutiastruct_to_iso19794_2_v2(&again, &v2.data), 0u);
    EXPECT_EQ(v2.iso(), record);
}

TEST_P(PeerRecord, ACardKeepsEveryMinutiaWithinItsQuantisation)
{
    Output card;
    minutiastruct again = {};
    ASSERT_EQ(qz_convert_iso_standard_to_compactcard_sized(record.data(), record.size(), 255, &card.data,
                                                           &card.size),
              0u);
    ASSERT_EQ(qz_convert_iso_compactcard_to_minutiastruct(card.data, card.size, &again), 0u);
    ASSERT_EQ(again.count, GetParam().count);
    const qz_minutia *kept = again.minutiae;
    for (const auto &[x, y, angle, type, quality] : decode_by_hand(record)) {
        EXPECT_NEAR(kept->x, x, 1);
        EXPECT_NEAR(kept->y + GetParam().y_shift, y, 1);
        EXPECT_LE(abs(int8_t(kept->angle - angle)), 2);
        EXPECT_EQ(kept->type, type);
        kept++;
    }
}

} // namespace
