/*
 * Checks the conversion between ISO 19794-2 minutiae records and compact cards, whose data sits in
 * nested tag-length-value objects. The CompactCard tests run once for version 2 and once for
 * version 3: they build a record and the card it should become, convert with to_card() and
 * to_record(), and compare the bytes and the return code. The remaining tests cover the steps
 * around that: finding an object in a card, adding the proprietary quality object, and shifting a
 * template in memory so that its coordinates fit a card's single bytes.
 */
#include "qz/compact_card.h"

#include "tests/algorithm/formats/fixtures.h"
#include "tests/support/failing_allocation.h"

using namespace fixtures;

namespace
{

// The outermost object, which a card must have; the tests give it another tag to see the card
// refused.
Bytes card_of(const Bytes &objects)
{
    return tlv("7F2E", objects);
}

Bytes to_card(const ExactBuffer &record, uint32_t max_minutiae = 255, qzi_rc expected = 0)
{
    Output card;
    EXPECT_EQ(qz_convert_iso_standard_to_compactcard_sized(record.data(), record.size(), max_minutiae,
                                                           &card.data, &card.size),
              expected);
    return card.bytes();
}

// The two versions have separate converters. Neither reports a size, so the length has to come
// from the record itself.
Bytes to_record(int version, const ExactBuffer &card, qzi_rc expected = 0)
{
    Output record;
    const auto convert =
        version == 2 ? qz_convert_iso_compactcard_to_standard : qz_convert_iso_compactcard_to_standard_v3;
    EXPECT_EQ(convert(card.data(), card.size(), &record.data), expected);
    return record.iso();
}

// The card that a record of this version becomes.
Bytes shaped(int version, const Bytes &minutiae, const Bytes &others = {})
{
    // Version 2 nests everything in A1, version 3 puts it directly in the card. The minutia FA0040
    // becomes 7F2E 07 A1 05 90 03 FA0040 or 7F2E 05 81 03 FA0040.
    return card_of(version == 2 ? tlv("A1", tlv("90", minutiae) + others) : tlv("81", minutiae) + others);
}

// A card does not carry the product id, so a record made from one gets the default.
minutiastruct from_card(const std::vector<qz_minutia> &minutiae, uint16_t rows, uint16_t cols)
{
    minutiastruct print = print_of(minutiae, rows, cols);
    print.product_id = QZ_DEFAULT_PRODUCT_ID;
    return print;
}

class CompactCard : public testing::TestWithParam<int>
{
protected:
    const int version = GetParam();
};

INSTANTIATE_TEST_SUITE_P(IsoVersions, CompactCard, testing::Values(2, 3));

TEST_P(CompactCard, QuantisesMinutiaeThereAndBack)
{
    // Coordinates are scaled by 100/197 and rounded: x 492 gives 249.7, so FA, and 3 gives 1.5, so
    // 02. The third byte holds the type in its top two bits and a quarter of the angle below: 254
    // rounds up to 64 and wraps to 0, which leaves 40, while 253 gives 63 and so BF.
    const minutiastruct print = print_of({{0, 492, 254, 1, 90, 0}, {197, 3, 253, 2, 90, 0}});
    const Bytes card = shaped(version, hex("FA0040 0264BF"));
    EXPECT_EQ(to_card(iso_record(version, print)), card);
    EXPECT_EQ(qz_iso19794_2_compact_card_get_length(card.data()), card.size());
    // The way back loses detail: 250 x 1.97 = 492.5 becomes 493, angle 253 becomes 252 and the
    // quality is gone. The image ends one past the largest coordinates, at 198 rows and 494
    // columns.
    EXPECT_EQ(to_record(version, card),
              iso_record(version, from_card({{0, 493, 0, 1, 0, 0}, {197, 4, 252, 2, 0, 0}}, 198, 494)));
    EXPECT_EQ(to_record(version, shaped(version, {})), iso_record(version, from_card({}, 2, 2)));
}

TEST_P(CompactCard, ShiftsAPrintThatFitsAndClampsOneThatDoesNot)
{
    // Minutiae up to 492 pixels apart can be moved into range: 108 and 600 become 0 and 492, so 00
    // and FA. At 107 and 600 they are 493 apart, nothing moves, and 600 is clamped to FF while 107
    // becomes 36.
    const struct {
        uint16_t low, high;
        const char *x_axis, *y_axis;
    } cases[] = {
        {108, 600, "000040 FA0040", "000040 00FA40"},
        {107, 600, "360040 FF0040", "003640 00FF40"},
        {0, 16383, "000040 FF0040", "000040 00FF40"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(to_card(iso_record(version, print_of({{0, c.low, 0, 1, 0, 0}, {0, c.high, 0, 1, 0, 0}}))),
                  shaped(version, hex(c.x_axis)));
        EXPECT_EQ(to_card(iso_record(version, print_of({{c.low, 0, 0, 1, 0, 0}, {c.high, 0, 0, 1, 0, 0}}))),
                  shaped(version, hex(c.y_axis)));
    }
}

TEST_P(CompactCard, KeepsAtMost128MinutiaeAndAProprietaryByteForEach)
{
    const minutiastruct print = print_of(std::vector<qz_minutia>(200, {0, 0, 0, 0, 50, 3}));
    const auto convert = version == 2 ? qz_convert_minutiastruct_to_iso_compactcard
                                      : qz_convert_minutiastruct_to_iso_compactcard_v3;
    // The limit of 128 holds even when the caller asks for 255; smaller limits, 0 included, are
    // kept as given.
    for (const auto &[max_minutiae, count] : {std::pair(255, 128), {10, 10}, {0, 0}}) {
        Output card;
        ASSERT_EQ(convert(&print, max_minutiae, &card.data, &card.size), 0u);
        EXPECT_EQ(card.bytes(), shaped(version, Bytes(3 * count)));
        ASSERT_EQ(qz_iso_compactcard_extend_proprietary_data(&card.data, &print, &card.size), 0u);
        tlv_item item;
        ASSERT_EQ(qz_cc_read_extended_data(card.data, 0, 0x82, &item), 0u);
        // Four fixed bytes come first, then one byte per minutia kept in the card, not per minutia
        // of the print: 128 bytes, not 200.
        EXPECT_EQ(value_of(item), hex("98EC15E1") + Bytes(count, 0x83));
    }
}

TEST_P(CompactCard, CarriesCoresDeltasAndCellQuality)
{
    const minutiastruct print = from_card({{0, 0, 0, 0, 0, 0}}, 24, 36);
    // 24 x 36 pixels in cells of 12 make 2 rows of 3. The card stores 1970 / 12 = 164 (A4) in
    // place of the cell size, then columns, rows and bit depth; the quality bits are copied
    // unchanged.
    const Bytes zonal = zonal_block(version, hex("0C0C02 A50F")),
                cell_quality = tlv("94", hex("A4 03 02 02 A50F"));
    // Core and delta coordinates take two bytes, so they are scaled but not limited to 255: 03D9
    // (985) becomes 01F4 (500). The top two bits of x tell whether angles follow and are kept. An
    // empty list gets no object of its own.
    const struct {
        const char *lists;
        Bytes objects;
    } cases[] = {
        {"02 40C503D907 000000C5  01 80C50000010203",
         tlv("92", hex("02 406401F407 00000064")) + tlv("93", hex("01 80640000010203"))},
        {"01 00C50000  00", tlv("92", hex("01 00640000"))},
        {"00  01 00C50000", tlv("93", hex("01 00640000"))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lists);
        const Bytes record = iso_record(version, print, block("0002", hex(c.lists)) + zonal);
        const Bytes card = shaped(version, Bytes(3), c.objects + cell_quality);
        EXPECT_EQ(to_card(record), card);
        EXPECT_EQ(to_record(version, card), record);
    }

    const Bytes expected = be16(zonal.size()) + zonal;
    const ExactBuffer written((Bytes(expected.size())));
    uint16_t width = 0, height = 0;
    // Index 2 skips the tag and length, leaving the 6 bytes of the value. The image size comes
    // back from the cells: 3 x 12 = 36 wide and 2 x 12 = 24 high.
    ASSERT_EQ(qz_cc_to_standard_extended_data(written.data(), version * 10, 0, nullptr, 0, nullptr, 6,
                                              &cell_quality[2], &width, &height),
              0u);
    EXPECT_EQ(written.bytes(), expected);
    EXPECT_EQ(std::tie(width, height), std::tuple(36, 24));
}

TEST_P(CompactCard, CoresMoveWithTheMinutiaeAndStopAtTheEdge)
{
    // The minutia at x 600 moves everything left by 108: the core at 305 lands on 197, which is
    // 100 (64) on the card, and the one at 100 would become negative and stops at 0.
    const Bytes cores = block("0002", hex("02 013100C5 006400C5 00")); // x 305 and 100
    EXPECT_EQ(to_card(iso_record(version, print_of({{0, 600, 0, 0, 0, 0}}), cores)),
              shaped(version, hex("FA0000"), tlv("92", hex("02 00640064 00000064"))));
}

TEST_P(CompactCard, LeavesOutCellQualityThatItsBytesCannotExpress)
{
    // Cells of 7 pixels would need 1970 / 7 = 281, more than a byte; 250 would come back as
    // another size; 2048 columns in cells of 8 make 256 cells, one too many for a byte; the last
    // cells are not square. The conversion still succeeds, without the quality object.
    const struct {
        const char *format;
        uint16_t rows, cols;
    } cases[] = {{"070701", 7, 7}, {"FAFA01", 7, 7}, {"080801", 8, 2048}, {"080101", 256, 8}};
    for (const auto &c : cases) {
        const Bytes zonal = zonal_block(version, hex(c.format) + Bytes(32));
        EXPECT_EQ(to_card(iso_record(version, print_of({}, c.rows, c.cols), zonal)), shaped(version, {}))
            << c.format;
    }
}

TEST_P(CompactCard, RefusesMalformedRecords)
{
    const minutiastruct print = print_of({{1, 2, 3, 1, 4, 0}});
    const Bytes good = iso_record(version, print);
    // Each case spoils one thing in a record that is otherwise good. The offsets differ because
    // the two versions have headers of different lengths.
    const std::pair<const char *, Bytes> cases[] = {
        {"magic", patched(good, 0, {'X'})},
        {"two views", patched(good, version == 2 ? 22 : 13, {2})},
        {"count past the end", patched(good, version == 2 ? 27 : 51, {2})},
        {"block past the end", iso_record(version, print, hex("0002 0009 0000"))},
        {"cores past their block", iso_record(version, print, block("0002", hex("03 00010001 00")))},
        {"short zonal block", iso_record(version, print, zonal_block(version, hex("0C")))},
        {"cell width 0", iso_record(version, print, zonal_block(version, hex("000C02 FF")))},
        {"cell height 0", iso_record(version, print, zonal_block(version, hex("0C0002 FF")))},
    };
    const auto convert =
        version == 2 ? qz_convert_iso_v2_standard_to_compactcard : qz_convert_iso_v3_standard_to_compactcard;
    Output card;
    // A limit of 0 minutiae must not skip the checks: the record is refused although none would be
    // copied.
    for (const auto &[what, record] : cases)
        EXPECT_EQ(convert(ExactBuffer(record).data(), 0, &card.data, &card.size), 4u) << what;
    // 5 - version is the other version, which this converter must refuse.
    EXPECT_EQ(convert(iso_record(5 - version, print).data(), 255, &card.data, &card.size), 4u);
    to_card(first(good, good.size() - 1), 255, 4);
    // Twice the expected resolution of 197 has a return code of its own, 13 instead of 4.
    to_card(patched(good, version == 2 ? 18 : 41, be16(394) + be16(394)), 255, 13);
}

TEST_P(CompactCard, RefusesMalformedCards)
{
    const auto with = [&](const Bytes &objects) { return shaped(version, Bytes(3), objects); };
    // Each case breaks one rule of the card's layout. In the last one the 65529 quality bytes,
    // with the headers around them, no longer fit the 16-bit length that the record has for its
    // extended data.
    const std::pair<const char *, Bytes> cases[] = {
        {"another tag", tlv("7F2F", tlv("81", Bytes(3)))},
        {"no minutiae", card_of(tlv("92", hex("00")))},
        {"partial minutia", shaped(version, Bytes(4))},
        {"256 minutiae", shaped(version, Bytes(3 * 256))},
        {"object past its parent", with(hex("92 05 01"))},
        {"more cores than bytes", with(tlv("92", hex("02 00010001")))},
        {"core angle missing", with(tlv("92", hex("01 40010001")))},
        {"bytes behind the cores", with(tlv("92", hex("01 00010001 01")))},
        {"delta angles missing", with(tlv("93", hex("01 40010001 0102")))},
        {"short cell quality", with(tlv("94", hex("A40302")))},
        {"density 0", with(tlv("94", hex("00 01 01 02 01")))},
        {"cells wider than 255", with(tlv("94", hex("07 01 01 02 01")))},
        {"extended data overflow", with(tlv("94", hex("A4 FF FF 08") + Bytes(65529)))},
    };
    for (const auto &[what, card] : cases) {
        SCOPED_TRACE(what);
        to_record(version, card, 4);
    }
    // 255 minutiae are the most a card may hold. Cut off at any point, from empty to one byte
    // short, the same card must be refused.
    const Bytes full = shaped(version, Bytes(3 * 255));
    EXPECT_EQ(to_record(version, full).size(), (version == 2 ? 30 : 54) + 6 * 255u);
    for (size_t size = 0; size < full.size(); size++)
        to_record(version, first(full, size), 4);
}

TEST_P(CompactCard, SurvivesOutOfMemory)
{
    const minutiastruct print = print_of({{1, 2, 3, 1, 4, 0}}, 12, 12);
    const Bytes record =
        iso_record(version, print,
                   block("0002", hex("01 00010001 01 00020002")) + zonal_block(version, hex("0C0C02 01")));
    expect_survives_out_of_memory([&] {
        Output card;
        minutiastruct read;
        // Each step runs only if the one before succeeded, as it reads that step's card. Any
        // result other than out of memory ends the run.
        qzi_rc rc = qz_convert_iso_standard_to_compactcard(record.data(), 255, &card.data, &card.size);
        rc = rc ? rc : qz_iso_compactcard_extend_proprietary_data(&card.data, &print, &card.size);
        rc = rc ? rc : qz_convert_iso_compactcard_to_minutiastruct(card.data, card.size, &read);
        return rc != QZ_RC_OUT_OF_MEMORY;
    });
}

TEST(CardLookup, FollowsThePlacementRules)
{
    // The two constants share a value but belong to different columns: MINUTIAE selects the
    // minutiae lookup in under_a1, ABSENT stands for no object in value.
    constexpr int MINUTIAE = -1, ABSENT = -1;
    const struct {
        const char *objects;
        int under_a1;
        uint16_t tag;
        int value;
    } cases[] = {
        {"900101 810102", MINUTIAE, 0, 2},
        {"900101 A103810102", MINUTIAE, 0, 2},
        {"A103900101 900102", MINUTIAE, 0, 2},
        {"A103900101", MINUTIAE, 0, 1},
        {"A203810101", MINUTIAE, 0, ABSENT},
        {"A103920101 920102", 1, 0x92, 2},
        {"A203920101", 1, 0x92, ABSENT},
        {"A203820101 820102", 0, 0x82, 2},
        {"A203820101", 0, 0x82, 1},
        {"A103820101", 0, 0x82, ABSENT},
        {"C10101 A203C10102", 0, 0xC1, 2},
        {"C10101", 0, 0xC1, ABSENT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.objects);
        const ExactBuffer card(card_of(hex(c.objects)));
        // Starts out filled, so that a lookup that finds nothing must also clear it.
        tlv_item item = {1, 1, card.data()};
        const qzi_rc rc = c.under_a1 == MINUTIAE
                              ? qz_cc_read_minutiae_data(card.data(), &item)
                              : qz_cc_read_extended_data(card.data(), c.under_a1, c.tag, &item);
        EXPECT_EQ(rc, c.value == ABSENT ? 4u : 0u);
        EXPECT_EQ(value_of(item), c.value == ABSENT ? Bytes{} : Bytes{uint8_t(c.value)});
    }
}

TEST(CardProprietaryData, RegroupsTheObjectsAndPacksQualityAndWavelength)
{
    const minutiastruct print = print_of({{0, 0, 0, 1, 100, 13}, {0, 0, 0, 1, 50, 0}, {0, 0, 0, 1, 5, 0xF7}});
    const Bytes v3 = tlv("81", Bytes(9)), v2 = tlv("90", Bytes(9)),
                added = tlv("82", hex("98EC15E1 FD 80 07"));
    // Loose objects beside the minutiae move into A1 in the order 81, 91, 95, minutiae alone stay
    // where they are, and an old 82 is replaced, not doubled.
    const std::pair<Bytes, Bytes> cases[] = {
        {v3, v3},
        {tlv("A1", v2), tlv("A1", v2)},
        {hex("950100 910100") + v3, tlv("A1", v3 + hex("910100 950100"))},
        {v3 + hex("820100"), v3},
    };
    for (const auto &[before, after] : cases) {
        Output card(card_of(before));
        ASSERT_EQ(qz_iso_compactcard_extend_proprietary_data(&card.data, &print, &card.size), 0u);
        EXPECT_EQ(card.bytes(), card_of(after + added));
    }
    // A wrong outer tag, and four minutiae on the card against three in the print: both must leave
    // the caller's card as it was.
    for (const Bytes &bad : {tlv("E1", v3), card_of(tlv("81", Bytes(12)))}) {
        Output card(bad);
        EXPECT_EQ(qz_iso_compactcard_extend_proprietary_data(&card.data, &print, &card.size), 4u);
        EXPECT_EQ(card.bytes(), bad);
    }
}

class CardNormalisation : public testing::Test
{
protected:
    qz_template_container *const container = qz_template_container_alloc();
    ~CardNormalisation() override { qz_template_container_free(container); }

    // Makes a cell's original position recognisable after cropping. Values wrap at 256: row 161,
    // column 161 gives 1288, stored as 8.
    static uint8_t label(int row, int col) { return row * 7 + col; }

    static uint8_t *labelled_grid(int side)
    {
        // Comes from malloc and passes to the container with the field; the tests do not free it.
        auto *cells = static_cast<uint8_t *>(malloc(side * side));
        for (int i = 0; i < side * side; i++)
            cells[i] = label(i / side, i % side);
        return cells;
    }

    // Reads the cells without gaps, so the crop must also close up the rows. With top 2 and left
    // 10 the first cell must be 2 x 7 + 10 = 24.
    static void expect_cropped(const uint8_t *cells, int side, int top, int left)
    {
        for (int row = top; row < side; row++) {
            for (int col = left; col < side; col++)
                ASSERT_EQ(*cells++, label(row, col)) << row << "," << col;
        }
    }

    static qz_field_block field(uint8_t side, uint8_t block_size)
    {
        return {0, labelled_grid(side), side, side, block_size, 0, 0, labelled_grid(3 * side)};
    }

    // The shifts that a 640 x 640 print with minutiae at these corners undergoes.
    std::pair<int, int> shifts(uint16_t left, uint16_t right, uint16_t top, uint16_t bottom)
    {
        // Replaces only the minutiae; fields set on the container earlier stay and take part in
        // the next call.
        minutiastruct &print = container->minutiae =
            print_of({{top, left, 0, 1, 0, 0}, {bottom, right, 0, 1, 0, 0}}, 640, 640);
        qz_normalize_for_isocc(container);
        // The image shrinks by the shift, so the lost columns and rows tell how far it moved; the
        // minutiae must have moved equally.
        const int x = 640 - print.cols, y = 640 - print.rows;
        EXPECT_EQ(listing(print), (Listing{{left - x, top - y, 0, 1, 0}, {right - x, bottom - y, 0, 1, 0}}));
        return {x, y};
    }
};

TEST_F(CardNormalisation, ShiftsOnlyWhatFitsAndNeverPastTheEdge)
{
    EXPECT_EQ(shifts(200, 600, 10, 20), std::pair(109, 0));
    EXPECT_EQ(shifts(10, 20, 200, 600), std::pair(0, 109));
    // The height alone could be shifted, but the width spans 500 pixels and cannot, so neither
    // axis moves.
    EXPECT_EQ(shifts(100, 600, 200, 600), std::pair(0, 0));
    EXPECT_EQ(shifts(100, 492, 10, 20), std::pair(0, 0));
    EXPECT_EQ(shifts(108, 600, 0, 492), std::pair(108, 0));
    container->orientation = field(54, 12);
    // With a field the shift must be whole blocks of 12: 109 would round up to 120, past the
    // minutia at 115, so it is 108.
    EXPECT_EQ(shifts(115, 600, 5, 485), std::pair(108, 0));
    qz_normalize_for_isocc(nullptr);
}

TEST_F(CardNormalisation, FieldsFineGridsAndReferencePointsFollow)
{
    container->orientation = field(54, 12);
    container->frequency = field(53, 12);
    container->cores = {0, {{300, 100, 0, 0}}, 1};
    container->deltas = {0, {{400, 500, {}, 0}}, 1};
    // 109 and 19 round up to 120 and 24, which is 10 columns and 2 rows of blocks, or 30 and 6 in
    // the fine grid with three cells to a block.
    ASSERT_EQ(shifts(200, 600, 100, 510), std::pair(120, 24));
    for (const auto &[f, side] : {std::pair(container->orientation, 54), {container->frequency, 53}}) {
        ASSERT_EQ(std::tie(f.rows, f.cols), std::tuple(side - 2, side - 10));
        expect_cropped(f.cells, side, 2, 10);
        expect_cropped(f.fine, 3 * side, 6, 30);
    }
    const qz_core &core = container->cores.cores[0];
    const qz_delta &delta = container->deltas.deltas[0];
    // The core's x, 100 - 120, stops at 0; the other coordinates simply lose 24 or 120.
    EXPECT_EQ(std::tie(core.y, core.x, delta.y, delta.x), std::tuple(276, 0, 376, 380));
}

TEST_F(CardNormalisation, ZonalQualityLosesTheCellsThatLeaveTheImage)
{
    qz_zonal_quality_block &zonal = container->zonal_quality = {0, labelled_grid(64), 64, 64, 10, 12};
    // Zonal cells do not restrict the shift to whole cells: 30 / 10 drops 3 rows, and 109 / 12
    // drops 9 columns, keeping the one that is only partly gone.
    ASSERT_EQ(shifts(200, 600, 100, 521), std::pair(109, 30));
    ASSERT_EQ(std::tie(zonal.rows, zonal.cols), std::tuple(61, 55));
    expect_cropped(zonal.cells, 64, 3, 9);
}

TEST_F(CardNormalisation, DoesNothingWhenAFieldCannotBeCropped)
{
    // Three obstacles in turn: 120 pixels would take all 10 columns of the field, a block size of
    // 0 cannot be divided by, and the two fields have blocks of 64 and 12. Each time the minutiae
    // must stay put as well, or they would no longer lie over their fields.
    container->orientation = field(10, 12);
    EXPECT_EQ(shifts(200, 600, 10, 20), std::pair(0, 0));
    container->orientation.block_size = 0;
    EXPECT_EQ(shifts(200, 600, 10, 20), std::pair(0, 0));
    container->orientation.block_size = 64;
    container->frequency = field(54, 12);
    EXPECT_EQ(shifts(200, 600, 10, 20), std::pair(0, 0));
}

} // namespace
