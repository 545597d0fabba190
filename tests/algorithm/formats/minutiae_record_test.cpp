#include "qz/minutiae_record.h"

#include "tests/algorithm/formats/fixtures.h"
#include "tests/support/failing_allocation.h"

using namespace fixtures;

namespace
{

minutiastruct sample_print(int count = 2)
{
    minutiastruct print =
        print_of({{0x0102, 0x2304, 64, 1, 90, 9}, {0x3FFF, 7, 255, 2, 10, 9}}, 0x0190, 0x012C);
    print.count = count;
    print.product_id = 0xA1B2C3D4;
    print.finger_position = 7;
    print.impression_type = 8;
    print.finger_quality = 77;
    return print;
}

const Bytes VENDOR = be16(QZ_QUALITY_VENDOR_ID);
const Bytes ISO_MINUTIAE = hex("02  6304 0102 40 5A  8007 3FFF FF 0A  0000");
const Bytes ANSI_MINUTIAE = hex("02  6304 0102 2D 5A  8007 3FFF B3 0A  0000");
const Bytes NO_MINUTIAE = hex("00 0000");

Bytes iso_v2(const Bytes &body = ISO_MINUTIAE)
{
    return hex("464D5200 20323000") + be32(27 + body.size()) +
           hex("0000 012C 0190 00C5 00C5 01 00 07 08 4D") + body;
}

// `blocks` runs from the number of quality blocks to the finger position.
Bytes iso_v3(const Bytes &body = ISO_MINUTIAE, const Bytes &blocks = hex("01 4D") + VENDOR + hex("0000"))
{
    const size_t length = 45 + blocks.size() + body.size();
    return hex("464D5200 30333000") + be32(length) + hex("0001 00") + be32(length - 15) +
           hex("FFFFFFFFFFFFFFFFFF 00 A1B2C3D4") + blocks + hex("07 00 00C5 00C5 08 012C 0190 60") + body;
}

Bytes ansi_v2(const Bytes &body = ANSI_MINUTIAE)
{
    return hex("464D5200 20323000") + be16(29 + body.size()) +
           hex("A1B2C3D4 0000 012C 0190 00C5 00C5 01 00 07 08 4D") + body;
}

Bytes ansi_v3(const Bytes &body = ANSI_MINUTIAE)
{
    return hex("464D5200 30333000") + be32(37 + body.size()) + hex("A1B2C3D4 0000000100 07 00 08 4D") +
           VENDOR + hex("0000 012C 0190 00C5 00C5") + body;
}

template <qzi_rc WRITE(const minutiastruct *, uint8_t **)>
qzi_rc write_iso(const minutiastruct *print, uint8_t **record, uint32_t *size)
{
    const qzi_rc rc = WRITE(print, record);
    *size = rc ? 0 : qz_iso19794_2_get_length(*record);
    return rc;
}

struct Format {
    const char *name;
    qzi_rc (*write)(const minutiastruct *, uint8_t **, uint32_t *);
    qzi_rc (*read)(const uint8_t *, minutiastruct *);
    qzi_rc (*read_sized)(const uint8_t *, uint32_t, minutiastruct *);
    Bytes two_minutiae;
    Bytes empty;
    size_t length_low_byte, resolution_at, count_at;
    uint32_t product_id;
};

const Format FORMATS[] = {
    {"Iso2005", write_iso<qz_minutiastruct_to_iso19794_2>, qz_iso19794_2_v2_to_minutiastruct,
     qz_iso19794_2_to_minutiastruct_sized, iso_v2(), iso_v2(NO_MINUTIAE), 11, 18, 27, QZ_DEFAULT_PRODUCT_ID},
    {"Iso2011", write_iso<qz_minutiastruct_to_iso19794_2_v3>, qz_iso19794_2_v3_to_minutiastruct,
     qz_iso19794_2_to_minutiastruct_sized, iso_v3(), iso_v3(NO_MINUTIAE), 11, 41, 51, 0xA1B2C3D4},
    {"Ansi2004", qz_minutiastruct_to_ansi378, qz_ansi378_v2_to_minutiastruct,
     qz_ansi378_to_minutiastruct_sized, ansi_v2(), ansi_v2(NO_MINUTIAE), 9, 20, 29, 0xA1B2C3D4},
    {"Ansi2009", qz_minutiastruct_to_ansi378_v3, qz_ansi378_v3_to_minutiastruct,
     qz_ansi378_to_minutiastruct_sized, ansi_v3(), ansi_v3(NO_MINUTIAE), 11, 33, 37, 0xA1B2C3D4},
};

class MinutiaeRecord : public testing::TestWithParam<Format>
{
protected:
    const Format &format = GetParam();
    minutiastruct print = {};

    qzi_rc read(const ExactBuffer &record) { return format.read_sized(record.data(), record.size(), &print); }
};

void PrintTo(const Format &format, std::ostream *out)
{
    *out << format.name;
}

INSTANTIATE_TEST_SUITE_P(Formats, MinutiaeRecord, testing::ValuesIn(FORMATS),
                         testing::PrintToStringParamName());

TEST_P(MinutiaeRecord, WritesTheGoldenBytes)
{
    for (int count : {0, 2}) {
        Output out;
        print = sample_print(count);
        ASSERT_EQ(format.write(&print, &out.data, &out.size), 0u);
        EXPECT_EQ(out.bytes(), count ? format.two_minutiae : format.empty);
    }
}

TEST_P(MinutiaeRecord, ReadsTheGoldenBytesWithEitherFirstVersionByte)
{
    for (uint8_t version_byte : {' ', '0'}) {
        print = {};
        print.max_minutiae = 64;
        print.order = 21;
        ASSERT_EQ(read(patched(format.two_minutiae, 4, {version_byte})), 0u);
        EXPECT_EQ(listing(print), listing(sample_print()));
        EXPECT_EQ(print.minutiae[1].wavelength_code, 5);
        EXPECT_EQ(std::tie(print.rows, print.cols, print.resolution), std::tuple(400, 300, 197));
        EXPECT_EQ(std::tie(print.finger_position, print.impression_type, print.finger_quality),
                  std::tuple(7, 8, 77));
        EXPECT_EQ(print.product_id, format.product_id);
        EXPECT_EQ(std::tie(print.max_minutiae, print.order), std::tuple(64, 21));
    }
    ASSERT_EQ(read(format.empty), 0u);
    EXPECT_EQ(print.count, 0);
}

TEST_P(MinutiaeRecord, AFullRecordKeepsItsAnglesWithinOneUnit)
{
    minutiastruct source = sample_print(255);
    for (int i = 0; i < 255; i++)
        source.minutiae[i] = {uint16_t(i), uint16_t(3 * i), uint8_t(i + 1), 1, 50, 0};
    Output out;
    ASSERT_EQ(format.write(&source, &out.data, &out.size), 0u);
    ASSERT_EQ(read(out.bytes()), 0u);
    ASSERT_EQ(print.count, 255);
    for (int i = 0; i < 255; i++)
        EXPECT_NEAR(print.minutiae[i].angle, i + 1, 1);
}

TEST_P(MinutiaeRecord, QualitiesAbove100ReadAsZeroInVersion3Only)
{
    for (const uint8_t quality : {100, 101, 254}) {
        minutiastruct source = sample_print();
        source.finger_quality = source.minutiae[0].quality = quality;
        Output out;
        ASSERT_EQ(format.write(&source, &out.data, &out.size), 0u);
        ASSERT_EQ(read(out.bytes()), 0u);
        const int expected = out.data[5] == '3' && quality > 100 ? 0 : quality;
        EXPECT_EQ(print.finger_quality, expected) << int(quality);
        EXPECT_EQ(print.minutiae[0].quality, expected) << int(quality);
    }
}

TEST_P(MinutiaeRecord, RefusesMalformedRecords)
{
    const Bytes &good = format.two_minutiae;
    const struct {
        const char *what;
        Bytes record;
        qzi_rc rc;
        bool needs_size = false;
    } cases[] = {
        {"magic", patched(good, 2, {'X'}), 4},
        {"magic's end", patched(good, 3, {1}), 4},
        {"first version byte", patched(good, 4, {'1'}), 4},
        {"version", patched(good, 5, {'4'}), 4},
        {"version's end", patched(good, 7, {1}), 4},
        {"count past the end", patched(good, format.count_at, {3}), 4},
        {"horizontal resolution", patched(good, format.resolution_at, be16(196)), 13},
        {"vertical resolution", patched(good, format.resolution_at + 2, be16(453)), 13},
        {"both resolutions", patched(good, format.resolution_at, be16(394) + be16(394)), 13},
        {"length too large", patched(good, format.length_low_byte - 1, {1}), 4, true},
        {"trailing byte", good + Bytes{0}, 4, true},
        {"extended data past the end", patched(good, good.size() - 1, {1}), 4, true},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(read(c.record), c.rc) << c.what;
        if (!c.needs_size) {
            EXPECT_EQ(format.read(ExactBuffer(c.record).data(), &print), c.rc) << c.what;
        }
        EXPECT_EQ(print.cols, 0) << c.what;
    }
}

TEST_P(MinutiaeRecord, RefusesEveryTruncationWhetherOrNotTheLengthAdmitsIt)
{
    for (size_t size = 0; size < format.two_minutiae.size(); size++) {
        const Bytes cut = first(format.two_minutiae, size);
        EXPECT_EQ(read(cut), 4u) << size;
        if (size >= 12) {
            const ExactBuffer honest(patched(cut, format.length_low_byte, {uint8_t(size)}));
            EXPECT_EQ(read(honest), 4u) << size;
            EXPECT_EQ(format.read(honest.data(), &print), 4u) << size;
        }
    }
}

TEST_P(MinutiaeRecord, WriterFailuresLeaveNoRecord)
{
    print = sample_print();
    Output out;
    {
        FailingAllocation failure;
        EXPECT_EQ(format.write(&print, &out.data, &out.size), QZ_RC_OUT_OF_MEMORY);
    }
    print.resolution = 500;
    EXPECT_EQ(format.write(&print, &out.data, &out.size), QZI_RC_INVALID_PARAMETER);
    EXPECT_EQ(out.data, nullptr);
}

qzi_rc read_iso(const ExactBuffer &record, minutiastruct *print)
{
    return qz_iso19794_2_to_minutiastruct_sized(record.data(), record.size(), print);
}

TEST(Iso2011, SkipsQualityAndCertificationBlocks)
{
    const struct {
        const char *blocks;
        uint8_t certified;
        int quality;
    } cases[] = {{"00", 0, 0},
                 {"02 2100010001 2200020002", 0, 0x21},
                 {"01 2100010001 00", 1, 0x21},
                 {"00 02 000101 000202", 1, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.blocks);
        const Bytes record = patched(iso_v3(ISO_MINUTIAE, hex(c.blocks)), 14, {c.certified});
        minutiastruct print = {};
        ASSERT_EQ(read_iso(record, &print), 0u);
        EXPECT_EQ(listing(print), listing(sample_print()));
        EXPECT_EQ(std::tie(print.finger_position, print.finger_quality, print.cols),
                  std::tuple(7, c.quality, 300));
        const uint8_t *field;
        ASSERT_EQ(qz_iso19794_2_get_extended_data(record.data(), &field), 0u);
        EXPECT_EQ(field, &record.back() - 1);
    }
}

TEST(Iso2011, FollowsTheMinutiaFieldLength)
{
    const Listing expected = {{1, 2, 3, 1, 0}, {4, 5, 6, 2, 0}};
    minutiastruct print = {};
    ASSERT_EQ(read_iso(patched(iso_v3(hex("02 4001000203 8004000506 0000")), 50, {0x50}), &print), 0u);
    EXPECT_EQ(listing(print), expected);
    ASSERT_EQ(read_iso(patched(iso_v3(hex("02 40010002030909 80040005060909 0000")), 50, {0x70}), &print),
              0u);
    EXPECT_EQ(listing(print), expected);
}

TEST(Iso2011, RefusesBlocksAndFieldsThatDoNotFit)
{
    const std::pair<const char *, Bytes> cases[] = {
        {"field length 0", patched(patched(iso_v3(), 50, {0x00}), 51, {255})},
        {"field length 4", patched(iso_v3(), 50, {0x40})},
        {"field length 15", patched(iso_v3(), 50, {0xF0})},
        {"quality blocks", patched(iso_v3(), 33, {255})},
        {"certification count past the end", patched(patched(iso_v3(), 14, {1}), 33, {255})},
        {"certification blocks", patched(patched(iso_v3(), 14, {1}), 39, {255})},
    };
    for (const auto &[what, bytes] : cases) {
        const ExactBuffer record(bytes);
        minutiastruct print;
        const uint8_t *field;
        EXPECT_EQ(qz_iso19794_2_to_minutiastruct(record.data(), &print), 4u) << what;
        EXPECT_EQ(qz_iso19794_2_get_extended_data(record.data(), &field), 4u) << what;
    }
}

TEST(IsoValidation, RepresentationsMustFillTheRecord)
{
    const Bytes one = iso_v3(); // 66 bytes
    const Bytes two = patched(one + Bytes(one.begin() + 15, one.end()), 8, be32(117) + be16(2));
    const struct {
        const char *what;
        Bytes record;
        qzi_rc rc;
    } cases[] = {
        {"one", one, 0},
        {"two", two, 0},
        {"none", patched(one, 12, be16(0)), 4},
        {"second missing", patched(one, 12, be16(2)), 4},
        {"a byte short", patched(one, 15, be32(50)), 4},
        {"second's length cut off", patched(patched(one, 12, be16(2)), 15, be32(49)), 4},
        {"a byte long", patched(one, 15, be32(52)), 4},
        {"first too small", patched(patched(two, 15, be32(33)), 48, be32(69)), 4},
        {"wrapping", patched(two, 15, be32(0xFFFFFFF9)), 4},
    };
    for (const auto &c : cases)
        EXPECT_EQ(qz_is_iso19794_2(ExactBuffer(c.record).data(), c.record.size()), c.rc) << c.what;
    EXPECT_EQ(qz_iso19794_2_get_length(patched(one, 0, {'G'}).data()), 0u);
}

TEST(IsoExtendedLength, RefusesToOverflow)
{
    for (const Bytes &original : {iso_v2(), iso_v3()}) {
        Bytes record = original;
        EXPECT_EQ(qz_iso19794_2_add_extended_data_length(record.data(), 0x1234), 0u);
        EXPECT_EQ(qz_iso19794_2_add_extended_data_length(record.data(), UINT32_MAX), 5u);
        EXPECT_EQ(qz_iso19794_2_add_extended_data_length(record.data(), 0xEDCB), 0u);
        EXPECT_EQ(qz_iso19794_2_add_extended_data_length(record.data(), 1), 5u);
        EXPECT_EQ(record, patched(original, original.size() - 2, hex("FFFF")));
    }
}

TEST(AnsiToIso, KeepsTheFirstMinutiae)
{
    for (const Bytes &ansi : {ansi_v2(), ansi_v3()}) {
        Output all, one, none;
        ASSERT_EQ(qz_convert_ansi378_to_iso19794_2_v3_sized(ansi.data(), ansi.size(), 256, &all.data), 0u);
        EXPECT_EQ(all.iso(), iso_v3());
        ASSERT_EQ(qz_convert_ansi378_to_iso19794_2(ansi.data(), 1, &one.data), 0u);
        EXPECT_EQ(one.iso(), iso_v2(hex("01 6304 0102 40 5A 0000")));
        EXPECT_EQ(qz_convert_ansi378_to_iso19794_2_v3(ansi.data(), -1, &none.data), 5u);
        EXPECT_EQ(qz_convert_ansi378_to_iso19794_2_v2_sized(ansi.data(), ansi.size() - 1, 9, &none.data), 4u);
    }
}

TEST(TemplateContainer, StartsZeroedAndFreesItsBuffers)
{
    qz_template_container *c = qz_template_container_alloc();
    ASSERT_NE(c, nullptr);
    for (uint8_t **buffer : {&c->zonal_quality.cells, &c->orientation.cells, &c->orientation.fine,
                             &c->frequency.cells, &c->frequency.fine, &c->debug_image.pixels}) {
        EXPECT_EQ(*buffer, nullptr);
        *buffer = static_cast<uint8_t *>(malloc(1));
    }
    qz_template_container_free(c); // LeakSanitizer is the judge
    qz_template_container_free(nullptr);
}

} // namespace
