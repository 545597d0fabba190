#include "qz/fusion.h"

#include <random>

#include "tests/algorithm/formats/fixtures.h"
#include "tests/support/failing_allocation.h"

using namespace fixtures;

namespace
{

const Bytes OBJECTS = hex("8103646440 920100"), PROPRIETARY = tlv("82", hex("98EC15E1 F5"));
const Bytes CARD = tlv("7F2E", tlv("A1", hex("920100 950100 8103646440")) + PROPRIETARY);
const Bytes PLAIN = hex("0C FD 01 05 02  6408 C809");
const Bytes IMAGE = hex("515A4954 0001 0002 0003 01F4 01F4 08  010203040506");
const Bytes DIMENSIONS = hex("01 0200 0300 4D");

Bytes card_shape(const Bytes &parts)
{
    return tlv("7F2E", tlv("A1", OBJECTS) + tlv("A2", PROPRIETARY + parts));
}

const Bytes FUSION = card_shape(tlv("C1", PLAIN) + tlv("C2", IMAGE) + tlv("C3", DIMENSIONS));
const Bytes EHM = card_shape(tlv("C1", PLAIN) + tlv("C3", DIMENSIONS));
const Bytes WRAPPED = tlv("E1", CARD + tlv("C1", PLAIN));

// Card, C1, C2 and C3; nothing when the template is refused.
std::vector<Bytes> parts_of(const ExactBuffer &data, decltype(qz_fusion_to_parts) split = qz_fusion_to_parts)
{
    tlv_item p[4];
    std::fill_n(p, 4, tlv_item{1, 1, data.data()});
    if (const qzi_rc rc = split(data.data(), data.size(), &p[0], &p[1], &p[2], &p[3])) {
        EXPECT_EQ(rc, 5u);
        EXPECT_FALSE(p[0].value || p[1].value || p[2].value || p[3].value);
        return {};
    }
    return {value_of(p[0]), value_of(p[1]), value_of(p[2]), value_of(p[3])};
}

Bytes to_matcher(const ExactBuffer &part, qzi_rc expected = 0, bool coarse_only = false)
{
    Output out;
    uint16_t size;
    EXPECT_EQ(qz_fusion_spectral_to_matcher(part.data(), part.size(), &out.data, &size, nullptr, nullptr,
                                            nullptr, nullptr, coarse_only),
              expected);
    EXPECT_EQ(out.data == nullptr, expected != 0);
    out.size = size;
    return out.bytes();
}

Bytes extended(const Bytes &plain, uint8_t kind, const Bytes &fine)
{
    return be32(plain.size()) + plain + Bytes{kind} + be16(fine.size()) + fine;
}

class Fusion : public testing::Test
{
protected:
    Bytes orientations = {100, 200}, wavelengths = {8, 9}, fine_orientations, fine_wavelengths;
    qz_field_block orientation = {0, orientations.data(), 1, 2, 12, 5, -3, nullptr};
    qz_field_block frequency = {0, wavelengths.data(), 1, 2, 12, 5, -3, nullptr};
    Bytes card = CARD;

    void resize(int rows, int cols)
    {
        orientations.assign(rows * cols, 0);
        wavelengths = orientations;
        fine_orientations.assign(9 * rows * cols, 0);
        fine_wavelengths = fine_orientations;
        orientation = {0, orientations.data(),     uint8_t(rows), uint8_t(cols), 12, 0,
                       0, fine_orientations.data()};
        frequency = {0, wavelengths.data(), uint8_t(rows), uint8_t(cols), 12, 0, 0, fine_wavelengths.data()};
    }

    qzi_rc write_fusion(Output *out)
    {
        return qz_iso_compactcard_to_iso_fusion(card.data(), card.size(), &orientation, &frequency,
                                                &IMAGE[15], 2, 3, 8, 77, &out->data, &out->size);
    }

    Bytes ehm(qzi_rc expected = 0)
    {
        Output out;
        EXPECT_EQ(qz_iso_compactcard_to_iso_ehm(ExactBuffer(card).data(), card.size(), &orientation,
                                                &frequency, 2, 3, 77, &out.data, &out.size),
                  expected);
        return out.bytes();
    }

    Bytes wrapped(qzi_rc expected = 0)
    {
        Output out;
        EXPECT_EQ(qz_iso_compactcard_to_ehm(ExactBuffer(card).data(), card.size(), &orientation, &frequency,
                                            &out.data, &out.size),
                  expected);
        return out.bytes();
    }
};

TEST_F(Fusion, WritesBothShapes)
{
    Output fusion;
    ASSERT_EQ(write_fusion(&fusion), 0u);
    EXPECT_EQ(fusion.bytes(), FUSION);
    EXPECT_EQ(ehm(), EHM);
    EXPECT_EQ(wrapped(), WRAPPED);
}

TEST_F(Fusion, LeavesOutWhatIsMissing)
{
    Bytes fine(18);
    orientation.fine = fine.data();
    EXPECT_EQ(ehm(), EHM);
    frequency.cols = 1;
    EXPECT_EQ(ehm(), card_shape(tlv("C3", DIMENSIONS)));
    wrapped(3);
    orientation.rows = frequency.rows = 0;
    frequency.cols = 2;
    wrapped(3);

    Output out;
    card = hex("7F2E 00");
    ASSERT_EQ(qz_iso_compactcard_to_iso_fusion(card.data(), 3, &orientation, nullptr, IMAGE.data(), 0, 3, 0,
                                               0, &out.data, &out.size),
              0u);
    EXPECT_EQ(out.bytes(), hex("7F2E 04 A100 A200"));
}

TEST_F(Fusion, WritersRefuseWhatTheyCannotExpress)
{
    const struct {
        uint8_t block_size;
        int16_t x, y;
        qzi_rc rc;
    } cases[] = {{1, 127, -128, 0}, {15, -128, 127, 0}, {0, 0, 0, 5},
                 {16, 0, 0, 5},     {12, 128, 0, 5},    {12, 0, -129, 5}};
    for (const auto &c : cases) {
        orientation = {0, orientations.data(), 1, 2, c.block_size, c.x, c.y, nullptr};
        ehm(c.rc);
        wrapped(c.rc);
    }
    resize(129, 127); // the step streams outgrow their 16-bit length
    ehm(5);
    resize(1, 1);
    for (const Bytes &bad : {first(CARD, CARD.size() - 1), WRAPPED, Bytes{}}) {
        card = bad;
        ehm(5);
        wrapped(5);
    }
}

TEST_F(Fusion, SplitsBothShapes)
{
    EXPECT_EQ(parts_of(FUSION), (std::vector<Bytes>{FUSION, PLAIN, IMAGE, DIMENSIONS}));
    EXPECT_EQ(parts_of(WRAPPED), (std::vector<Bytes>{CARD, PLAIN, {}, {}}));
    EXPECT_EQ(parts_of(CARD), (std::vector<Bytes>{CARD, {}, {}, {}}));
    const Bytes hmoc = hex("C50105 C40104 C20102");
    EXPECT_EQ(parts_of(card_shape(hmoc), qz_hmoc_to_parts),
              (std::vector<Bytes>{card_shape(hmoc), {2}, {4}, {5}}));
    EXPECT_EQ(parts_of(tlv("E1", CARD + hmoc), qz_hmoc_to_parts), (std::vector<Bytes>{CARD, {2}, {4}, {5}}));

    for (const Bytes &data : {FUSION, WRAPPED}) {
        minutiastruct print = {};
        ASSERT_EQ(qz_ehm_to_minutiastruct(data.data(), data.size(), &print), 0u);
        EXPECT_EQ(listing(print), (Listing{{197, 197, 0, 1, 0}}));
    }
}

TEST_F(Fusion, RefusesAnythingButExactlyOneTemplate)
{
    std::vector<Bytes> cases = {FUSION + Bytes{0},
                                WRAPPED + Bytes{0},
                                tlv("E2", CARD),
                                tlv("E1", {}),
                                tlv("E1", tlv("C1", PLAIN) + CARD),
                                tlv("E1", first(CARD, 9))};
    for (size_t size = 0; size < FUSION.size(); size++)
        cases.push_back(first(FUSION, size));
    for (const Bytes &data : cases)
        EXPECT_TRUE(parts_of(data).empty()) << testing::PrintToString(data);
}

TEST_F(Fusion, ConversionToEhmDropsOnlyTheImage)
{
    const Bytes decoy = tlv("7F2E", hex("C20100") + OBJECTS);
    const std::pair<Bytes, Bytes> cases[] = {{FUSION, EHM},
                                             {tlv("E1", decoy + tlv("C2", IMAGE)), tlv("E1", decoy)},
                                             {EHM, {}},
                                             {first(FUSION, 20), {}}};
    for (const auto &[before, after] : cases) {
        Output out;
        EXPECT_EQ(qz_fusion_to_ehm(ExactBuffer(before).data(), before.size(), &out.data, &out.size),
                  after.empty() ? 5u : 0u);
        EXPECT_EQ(out.bytes(), after);
    }
    Output out;
    EXPECT_EQ(qz_fusion_to_hmoc(FUSION.data(), FUSION.size(), &out.data, &out.size), 13u);
}

TEST_F(Fusion, SurvivesOutOfMemory)
{
    expect_survives_out_of_memory([&] {
        Output out;
        const qzi_rc rc = write_fusion(&out);
        EXPECT_EQ(rc == QZ_RC_OUT_OF_MEMORY, out.bytes() != FUSION && out.bytes() != EHM);
        return out.bytes() == FUSION;
    });
    expect_survives_out_of_memory([&] {
        Output out;
        return qz_iso_compactcard_to_ehm(CARD.data(), CARD.size(), &orientation, &frequency, &out.data,
                                         &out.size) != 3;
    });
    expect_survives_out_of_memory([&] {
        Output out;
        return qz_fusion_to_ehm(FUSION.data(), FUSION.size(), &out.data, &out.size) != QZ_RC_OUT_OF_MEMORY;
    });
    FailingAllocation failure;
    to_matcher(PLAIN, QZ_RC_OUT_OF_MEMORY);
}

TEST_F(Fusion, CodesTheFineGridsAsSteps)
{
    resize(1, 1);
    orientations[0] = 100;
    const Bytes fine = {100, 103, 93, 98, 0, 106, 101, 105, 99};
    std::copy(fine.begin(), fine.end(), orientation.fine);
    // 00 01 100 11 101 00 01 00, then eight steps of 0
    EXPECT_EQ(parts_of(ehm()).at(1), extended(hex("0C 00 01 00 01 6400"), 2, hex("0003 19D100 0002 0000")));
}

TEST_F(Fusion, RandomFineGridsDecodeToCoarsePlusFourSteps)
{
    std::mt19937 random(13);
    for (int round = 0; round < 100; round++) {
        const int rows = 1 + random() % 9, cols = 1 + random() % 9;
        resize(rows, cols);
        Bytes expected = hex("5BDA 02 0C 01F4") + Bytes{uint8_t(cols), uint8_t(rows), 0, 0};
        for (int i = 0; i < rows * cols; i++) {
            expected.push_back(orientations[i] = random());
            expected.push_back(wavelengths[i] = random() % 19);
        }
        for (int i = 0; i < 9 * rows * cols; i++) {
            const int y = i / (3 * cols), x = i % (3 * cols);
            for (const qz_field_block &field : {orientation, frequency}) {
                const int coarse = field.cells[y / 3 * cols + x / 3];
                field.fine[i] = coarse + random() % 17 - 8;
                const int d = field.fine[i] - coarse;
                const int step = y % 3 == 1 && x % 3 == 1 ? 0 : (d >= 2) + (d >= 6) - (d <= -2) - (d <= -6);
                expected.push_back(coarse + 4 * step);
            }
        }
        const Bytes part = parts_of(ehm()).at(1);
        ASSERT_EQ(to_matcher(part), expected) << round;
        ASSERT_EQ(to_matcher(part, 0, true), first(expected, 10 + 2 * rows * cols) + Bytes(18 * rows * cols))
            << round;
    }
}

TEST(SpectralSteps, DecoderReportsShortAndLongStreams)
{
    const struct {
        const char *data;
        uint32_t max_steps;
        std::vector<int8_t> steps;
        int result;
    } cases[] = {
        {"5C", 4, {1, 1, -1, 0}, 0},
        {"5C", 5, {1, 1, -1, 0}, -1},
        {"5C", 3, {1, 1, -1}, 0},
        {"5C", 0, {}, 1},
        {"", 1, {}, -1},
        {"5C00", 4, {1, 1, -1, 0}, 1},
        {"9659", 9, {-2, 2, -2, 2, -2}, -1},
        {"96", 9, {-2, 2, -2}, -1}, // the last code is completed with a zero bit
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.data);
        const ExactBuffer data(hex(c.data));
        std::vector<int8_t> steps(c.max_steps);
        uint32_t count = 99;
        EXPECT_EQ(qz_spectral_decode_steps(data.data(), data.size(), c.max_steps, steps.data(), &count),
                  c.result);
        steps.resize(count);
        EXPECT_EQ(steps, c.steps);
    }
}

const Bytes UNCHECKED_TEMPLATE = hex("5BDA 02 0C 01F4 02 01 0000 6408 C809");

TEST(SpectralTemplate, WithoutAFineGridItsBytesXorToZero)
{
    uint8_t check = 0;
    for (uint8_t byte : UNCHECKED_TEMPLATE)
        check ^= byte;
    const Bytes wide_cells = hex("0C FD 01 05 02  6408FF C809FF");
    for (const Bytes &part : {PLAIN, wide_cells, be32(9) + PLAIN + hex("0200"), extended(PLAIN, 3, Bytes(36)),
                              extended(PLAIN, 1, Bytes(35))}) {
        EXPECT_EQ(to_matcher(part), patched(UNCHECKED_TEMPLATE, 9, {check}));
        EXPECT_EQ(to_matcher(part, 0, true), UNCHECKED_TEMPLATE);
    }

    int8_t y, x;
    uint16_t rows, cols;
    ASSERT_EQ(
        qz_fusion_spectral_to_matcher(PLAIN.data(), PLAIN.size(), nullptr, nullptr, &y, &x, &rows, &cols, 0),
        0u);
    EXPECT_EQ(std::tie(y, x, rows, cols), std::tuple(-3, 5, 1, 2));
}

TEST(SpectralTemplate, CopiesARawFineGrid)
{
    const Bytes fine = patched(Bytes(36, 7), 35, {9});
    EXPECT_EQ(to_matcher(extended(PLAIN, 1, fine)), UNCHECKED_TEMPLATE + fine);
}

TEST(SpectralTemplate, FineValuesWithoutAStepAreZero)
{
    const std::pair<const char *, const char *> cases[] = {
        {"", "0000 0000 0000  0000 1008 0000  0000 0000 0000"},
        {"00", "0000 0000 0000  0000 1008 0000  0000 0000 0000"},
        {"FFFF 5C", "1400 1400 0C00  1000 1008 0000  0000 0000 0000"},
        {"0000 0009 5C", "000C 000C 0004  0008 1008 0000  0000 0000 0000"},
    };
    for (const auto &[streams, fine] : cases) {
        // The bytes behind the fine-grid data are not steps.
        const Bytes part = extended(hex("0C 00 01 00 01 1008FF"), 2, hex(streams)) + hex("5555");
        EXPECT_EQ(to_matcher(part), hex("5BDA 02 0C 01F4 01 01 0000 1008") + hex(fine)) << streams;
    }
}

TEST(SpectralTemplate, RefusesMalformedParts)
{
    const auto grid = [](uint8_t rows, uint8_t cols) {
        return Bytes{12, 0, rows, 0, cols} + Bytes(2 * rows * cols);
    };
    const struct {
        const char *what;
        Bytes part;
        qzi_rc rc;
    } cases[] = {
        {"three bytes", first(PLAIN, 3), 1},
        {"short header", first(PLAIN, 4), 1},
        {"a cell byte missing", first(PLAIN, 8), 1},
        {"a byte too many", PLAIN + Bytes{0}, 1},
        {"unknown form", hex("0001 0009") + PLAIN, 4},
        {"plain form past the end", be32(10) + PLAIN, 5},
        {"fine grid past the end", be32(9) + PLAIN + hex("02 0003 0000"), 6},
        {"block size 16", patched(PLAIN, 0, {16}), 5},
        {"block size 0", extended(patched(PLAIN, 0, {0}), 2, {}), 5},
        {"65530 bytes", extended(grid(52, 63), 2, {}), 0},
        {"65550 bytes", extended(grid(29, 113), 2, {}), 5},
        {"too large without a fine grid", grid(255, 255), 5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        to_matcher(c.part, c.rc);
    }
}

TEST(SpectralTemplate, GivesItsDimensions)
{
    const Bytes good = first(UNCHECKED_TEMPLATE, 10), extra = hex("01020304 F5060708");
    const struct {
        Bytes header;
        qzi_rc rc;
        int width, height;
    } cases[] = {
        {good, 0, 24, 12},
        {patched(good, 4, be16(700)), 0, 17, 9},
        {patched(good, 4, be16(0)), 0, 192, 192},
        {first(good, 9), 4, 192, 192},
        {patched(good, 1, {0}), 13, 192, 192},
        {patched(good, 2, {1}), 13, 192, 192},
    };
    uint16_t a, b;
    uint32_t word1, word2;
    for (const auto &c : cases) {
        const ExactBuffer header(c.header);
        EXPECT_EQ(qz_spectral_to_idim(header.data(), header.size(), &a, &b), c.rc);
        EXPECT_EQ(std::tie(a, b), std::tie(c.width, c.height));
        EXPECT_EQ(
            qz_hmoc_sdim_to_parts(header.data(), header.size(), extra.data(), 8, &word1, &word2, &a, &b),
            c.rc);
    }
    EXPECT_EQ(qz_hmoc_sdim_to_parts(good.data(), 10, extra.data(), 7, &word1, &word2, &a, &b), 4u);
    ASSERT_EQ(qz_hmoc_sdim_to_parts(good.data(), 10, extra.data(), 8, &word1, &word2, &a, &b), 0u);
    EXPECT_EQ(std::tie(word1, word2, a, b), std::tuple(0x01020304u, 0xF5060708u, 1, 2));
}

TEST(ImageBlock, RoundTripsAndNeedsItsExactSize)
{
    const Bytes good = hex("515A4954 0001 0002 0002 00FA 01F4 03 01020304");
    Output out;
    ASSERT_EQ(qz_fusion_qzimage_encode(&good[15], 2, 2, 500, 250, 3, &out.data, &out.size), 0u);
    EXPECT_EQ(out.bytes(), good);

    const uint8_t *pixels;
    uint16_t rows, cols, hres, vres;
    uint8_t impression;
    ASSERT_EQ(qz_fusion_qzimage_to_parts(good.data(), 19, &pixels, &rows, &cols, &hres, &vres, &impression),
              0u);
    EXPECT_EQ(std::tie(pixels, hres, vres, impression), std::tuple(&good[15], 500, 250, 3));
    ASSERT_EQ(qz_fusion_qzimage_to_parts(IMAGE.data(), IMAGE.size(), &pixels, &rows, &cols, nullptr, nullptr,
                                         nullptr),
              0u);
    EXPECT_EQ(std::tie(rows, cols), std::tuple(2, 3));
    for (const Bytes &bad : {first(good, 18), first(good, 20), first(good, 9), patched(good, 3, {'X'}),
                             patched(good, 4, {1}), patched(good, 6, hex("FFFE FFFE"))})
        EXPECT_EQ(qz_fusion_qzimage_to_parts(ExactBuffer(bad).data(), bad.size(), &pixels, &rows, &cols,
                                             nullptr, nullptr, nullptr),
                  5u);
}

TEST(DimensionPart, IsLittleEndianWithAnOptionalQuality)
{
    const struct {
        const char *part;
        qzi_rc rc;
        int rows, cols, quality;
    } cases[] = {{"01 0201 0403 4D", 0, 0x0102, 0x0304, 77},
                 {"01 0201 0403", 0, 0x0102, 0x0304, 0},
                 {"01 0201 04", 5, 0, 0, 0},
                 {"02 0201 0403 4D", 5, 0, 0, 0}};
    for (const auto &c : cases) {
        const ExactBuffer part(hex(c.part));
        uint16_t rows = 0, cols = 0;
        uint8_t quality = 0;
        EXPECT_EQ(qz_fusion_idim_to_parts(part.data(), part.size(), &rows, nullptr, nullptr), c.rc);
        EXPECT_EQ(rows, 0);
        EXPECT_EQ(qz_fusion_idim_to_parts(part.data(), part.size(), &rows, &cols, &quality), c.rc);
        EXPECT_EQ(std::tie(rows, cols, quality), std::tie(c.rows, c.cols, c.quality));
    }
}

} // namespace
