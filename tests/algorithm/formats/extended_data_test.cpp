#include "qz/extended_data.h"

#include "tests/algorithm/formats/fixtures.h"
#include "tests/support/failing_allocation.h"

using namespace fixtures;

namespace
{

// Runs for ISO versions 2 and 3, on an image of 3 x 2 cells of 12 x 10 pixels.
class ExtendedData : public testing::TestWithParam<int>
{
protected:
    const int version = GetParam();
    const minutiastruct print = print_of({{5, 6, 7, 1, 80, 0}}, 11, 25);
    Output record{with({})};

    qz_core_block cores = {0, {{0x0102, 0x0304, 9, 7}, {5, 6, 99, 0}}, 2};
    qz_delta_block deltas = {0, {{7, 8, {99, 99, 99}, 0}, {9, 10, {1, 2, 3}, 1}}, 2};
    Bytes qualities = {0, 34, 35, 68, 69, 100};
    qz_zonal_quality_block zonal = {0, qualities.data(), 2, 3, 10, 12};
    Bytes cells = {64, 191, 1, 200, 0, 31};
    qz_field_block field = {0, cells.data(), 2, 3, 12, -4, 0x0105, nullptr};

    Bytes with(const Bytes &blocks) const { return iso_record(version, print, blocks); }

    qzi_rc read_points(const ExactBuffer &r)
    {
        return qz_iso19794_2_to_ref_points_sized(r.data(), r.size(), &cores, &deltas);
    }

    qzi_rc read_qualities(const ExactBuffer &r)
    {
        const qzi_rc rc = qz_iso19794_2_to_quality_field_sized(r.data(), r.size(), &zonal);
        qualities = take(zonal.cells, rc ? 0 : zonal.rows * zonal.cols, rc);
        return rc;
    }

    qzi_rc read_field(const ExactBuffer &r, bool frequency = false)
    {
        const auto read =
            frequency ? qz_iso19794_2_to_frequency_field_sized : qz_iso19794_2_to_orientation_field_sized;
        const qzi_rc rc = read(r.data(), r.size(), &field);
        cells = take(field.cells, rc ? 0 : field.rows * field.cols, rc);
        return rc;
    }

    static Bytes take(uint8_t *buffer, size_t size, qzi_rc rc)
    {
        EXPECT_EQ(buffer == nullptr, rc != 0);
        const Bytes bytes(buffer, buffer + size);
        free(buffer);
        return bytes;
    }
};

INSTANTIATE_TEST_SUITE_P(IsoVersions, ExtendedData, testing::Values(2, 3));

TEST_P(ExtendedData, AppendsAllFourBlocksAndReadsThemBack)
{
    ASSERT_EQ(qz_iso19794_2_extend_orientation_field(&record.data, &field), 0u);
    ASSERT_EQ(qz_iso19794_2_extend_ref_points(&record.data, &cores, &deltas), 0u);
    ASSERT_EQ(qz_iso19794_2_extend_zonal_quality(&record.data, &zonal, 2), 0u);
    ASSERT_EQ(qz_iso19794_2_extend_frequency_field(&record.data, &field), 0u);
    ASSERT_EQ(record.iso(), with(block("ED0F", hex("0C 0000 0105 03 02 7F00BEF780A0")) +
                                 block("0002", hex("02 4304010209 00060005  02 00080007 400A0009010203")) +
                                 zonal_block(version, hex("0C 0A 02 A5 0F")) +
                                 block("EDFF", hex("0C 0000 0105 03 02 20200120001F"))));

    cores = {};
    deltas = {};
    ASSERT_EQ(read_points(record.iso()), 0u);
    const qz_core *c = cores.cores;
    const qz_delta *d = deltas.deltas;
    EXPECT_EQ(std::tie(cores.count, deltas.count), std::tuple(2, 2));
    EXPECT_EQ(std::tie(c[0].y, c[0].x, c[0].angle, c[0].angle_present), std::tuple(0x0102, 0x0304, 9, 1u));
    EXPECT_EQ(std::tie(c[1].y, c[1].x, c[1].angle_present), std::tuple(5, 6, 0u));
    EXPECT_EQ(std::tie(d[1].y, d[1].x, d[1].angles[0], d[1].angles[2]), std::tuple(9, 10, 1, 3));

    ASSERT_EQ(read_qualities(record.iso()), 0u);
    EXPECT_EQ(qualities, (Bytes{33, 33, 66, 66, 99, 99}));
    EXPECT_EQ(std::tie(zonal.rows, zonal.cols, zonal.cell_height, zonal.cell_width),
              std::tuple(2, 3, 10, 12));

    field = {};
    ASSERT_EQ(read_field(record.iso()), 0u);
    EXPECT_EQ(cells, (Bytes{64, 191, 0, 0, 0, 0}));
    EXPECT_EQ(std::tie(field.rows, field.block_size, field.x_origin, field.y_origin),
              std::tuple(2, 12, 0, 0x0105));
    ASSERT_EQ(read_field(record.iso(), true), 0u);
    EXPECT_EQ(cells, (Bytes{32, 32, 1, 32, 0, 31}));
}

TEST_P(ExtendedData, AbsentBlocks)
{
    ASSERT_EQ(read_points(record.iso()), 0u);
    EXPECT_EQ(cores.count + deltas.count, 0);
    ASSERT_EQ(read_qualities(record.iso()), 0u);
    EXPECT_EQ(zonal.rows + zonal.cols, 0);
    EXPECT_EQ(read_field(record.iso()), 5u);

    ASSERT_EQ(qz_iso19794_2_extend_ref_points(&record.data, &cores, nullptr), 0u);
    EXPECT_EQ(record.iso(), with({}));
    deltas.count = 1;
    ASSERT_EQ(qz_iso19794_2_extend_ref_points(&record.data, nullptr, &deltas), 0u);
    EXPECT_EQ(record.iso(), with(block("0002", hex("00 01 00080007"))));
}

TEST_P(ExtendedData, EveryQualityComesBackWithinItsStep)
{
    const int step_of_bits[] = {0, 100, 34, 15, 7, 4, 2, 1, 1};
    Bytes all;
    for (int quality = 0; quality <= 100; quality++)
        all.push_back(quality);
    for (int bits = 1; bits <= 8; bits++) {
        SCOPED_TRACE(bits);
        Output r(iso_record(version, print_of({}, 1, 101)));
        zonal = {0, all.data(), 1, 101, 1, 1};
        ASSERT_EQ(qz_iso19794_2_extend_zonal_quality(&r.data, &zonal, bits), 0u);
        ASSERT_EQ(read_qualities(r.iso()), 0u);
        for (int quality = 1; quality <= 100; quality++)
            EXPECT_NEAR(qualities[quality], quality, step_of_bits[bits] - 1);
        EXPECT_GE(qualities[100], bits >= 5 ? 100 : 99);
        if (bits >= 7) {
            EXPECT_EQ(qualities, all);
        }
    }
}

// The extractor's grid has a spare row and column when the image is a whole number of cells.
TEST_P(ExtendedData, ZonalCellsOutsideTheImageAreLeftOut)
{
    const minutiastruct whole_cells = print_of({}, 20, 36);
    Output r(iso_record(version, whole_cells));
    qualities = {1, 2, 3, 0, 4, 5, 6, 0, 0, 0, 0, 0};
    zonal = {0, qualities.data(), 3, 4, 10, 12};
    ASSERT_EQ(qz_iso19794_2_extend_zonal_quality(&r.data, &zonal, 8), 0u);
    EXPECT_EQ(r.iso(), iso_record(version, whole_cells, zonal_block(version, hex("0C 0A 08 010203 040506"))));
}

TEST_P(ExtendedData, SurplusCoresAreSkippedOnTheWayToTheDeltas)
{
    ASSERT_EQ(read_points(with(block(
                  "0002", hex("06 00010001 00020002 00030003 8004000409 4005000509 00060006  01 00070008")))),
              0u);
    EXPECT_EQ(std::tie(cores.count, cores.cores[3].x, cores.cores[3].angle_present), std::tuple(4, 4, 2u));
    EXPECT_EQ(std::tie(deltas.count, deltas.deltas[0].x, deltas.deltas[0].y), std::tuple(1, 7, 8));
}

TEST_P(ExtendedData, ReadersRefuseMalformedBlocks)
{
    for (const char *blocks : {"00", "0009 00", "0009 0002 00", "0009 FFFC 00000000", "0009 0000 00"}) {
        EXPECT_EQ(read_points(with(hex(blocks))), 4u) << blocks;
        EXPECT_EQ(read_qualities(with(hex(blocks))), 4u) << blocks;
        EXPECT_EQ(read_field(with(hex(blocks))), 4u) << blocks;
    }
    for (const char *data :
         {"", "00", "01 000100", "01 40010001", "01 00010001", "00 01 40010001 0102", "0F 00010001 00"}) {
        EXPECT_EQ(read_points(with(block("0002", hex(data)))), 4u) << data;
        EXPECT_EQ(cores.count + deltas.count, 0) << data;
    }
    for (const char *data :
         {"", "0C0A", "0C0A02 FF", "000A02 FFFF", "0C0002 FFFF", "0C0A00 FFFF", "0C0A09 FFFFFFFFFFFFFF"})
        EXPECT_EQ(read_qualities(with(zonal_block(version, hex(data)))), 5u) << data;
    EXPECT_EQ(read_qualities(
                  iso_record(version, print_of({}, 1, 256), zonal_block(version, hex("010101") + Bytes(32)))),
              5u);
    for (const char *data : {"", "0C 0000 0000 03", "0C 0000 0000 03 02 0102030405"})
        EXPECT_EQ(read_field(with(block("ED0F", hex(data)))), 5u) << data;

    // Without a size, the record's own length still bounds the extended data.
    const ExactBuffer lying(patched(with({}), with({}).size() - 2, be16(40)));
    EXPECT_EQ(qz_iso19794_2_to_ref_points(lying.data(), &cores, &deltas), 4u);
    EXPECT_EQ(read_points(first(with({}), 20)), 4u);
}

TEST_P(ExtendedData, AFailedAppendLeavesTheRecordAlone)
{
    for (uint32_t bits : {0, 9, 258})
        EXPECT_EQ(qz_iso19794_2_extend_zonal_quality(&record.data, &zonal, bits), 14u);
    cores.count = 5;
    EXPECT_EQ(qz_iso19794_2_extend_ref_points(&record.data, &cores, nullptr), 14u);
    {
        FailingAllocation failure;
        EXPECT_EQ(qz_iso19794_2_extend_frequency_field(&record.data, &field), QZ_RC_OUT_OF_MEMORY);
    }
    EXPECT_EQ(record.iso(), with({}));

    // The field's block takes 17 bytes.
    const Bytes padded = patched(with({}) + Bytes{0}, 8, be32(with({}).size() + 1));
    const std::pair<Bytes, qzi_rc> cases[] = {
        {patched(with({}), 0, {'X'}), 4}, {padded, 4}, {with(block("0009", Bytes(65535 - 4 - 16))), 5}};
    for (const auto &[bytes, rc] : cases) {
        Output r(bytes);
        EXPECT_EQ(qz_iso19794_2_extend_orientation_field(&r.data, &field), rc);
        EXPECT_EQ(r.bytes(), bytes);
    }
    Output just_fits(with(block("0009", Bytes(65535 - 4 - 17))));
    EXPECT_EQ(qz_iso19794_2_extend_orientation_field(&just_fits.data, &field), 0u);
}

} // namespace
