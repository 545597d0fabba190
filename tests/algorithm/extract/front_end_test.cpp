// The extractor records, the front end's checks, formats and geometry, and the dummy origin.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "algorithm/extract/dummy_image.h"
#include "qz/moc.h"
#include "qz/compact_card.h"
#include "qz/extractor.h"
#include "qz/fusion.h"
#include "qz/minutiae_record.h"
#include "tests/support/failing_allocation.h"

namespace
{

// Ties one session to a scope, so it is deleted even when a failing ASSERT returns from the test
// early. Keep it a plain local: a copy would delete the same session twice.
struct session_holder {
    qz_session *session = qz_session_create();
    ~session_holder() { qz_session_delete(session); }
};

// One case for get_pref_idim: the session settings and the geometry going in, then the geometry
// expected back. Vertical comes before horizontal throughout, and rows go with vres, cols with
// hres.
struct geometry_row {
    const qz_extractor *record;
    int32_t sensor_size;
    int32_t ignore_scaling;
    uint16_t vres, hres, rows, cols;
    uint16_t out_vres, out_hres, out_rows, out_cols;
};

TEST(ExtractorGeometry, FollowsTheMagnificationAndResolutionRules)
{
    // First row traced: 64 columns times 1.3 is 83, which rounds to 84, a multiple of 12. The rows
    // follow the same ratio, 144 * 84 / 64 = 189, and so does the resolution, 500 * 84 / 64 = 656.
    // In the 116x115 row each resolution follows its own rounded side: 500 * 145 / 116 = 625, but
    // 500 * 144 / 115 = 626.
    const geometry_row table[] = {
        {&embedded_extractor, 8, 0, 500, 500, 144, 64, 656, 656, 189, 84},  // the phone's sensor
        {&embedded_extractor, 6, 0, 500, 500, 144, 64, 656, 656, 189, 84},
        {&embedded_extractor, 7, 0, 500, 500, 144, 64, 500, 500, 144, 64},  // not a small sensor
        {&embedded_extractor, 8, 1, 500, 500, 144, 64, 500, 500, 144, 64},  // magnification off
        {&embedded_extractor, 7, 0, 1000, 1000, 400, 300, 500, 500, 200, 150},
        {&embedded_extractor, 7, 0, 250, 250, 100, 80, 500, 500, 200, 160},
        {&embedded_extractor, 7, 0, 700, 700, 350, 280, 500, 500, 250, 200},
        {&embedded_extractor, 7, 0, 505, 505, 300, 200, 505, 505, 300, 200},
        {&embedded_speedmem_extractor, 7, 0, 500, 500, 300, 200, 250, 250, 150, 100},
        {&embedded_speed_extractor, 8, 0, 500, 500, 144, 64, 656, 656, 189, 84},
        {&embedded_extractor, 7, 0, 1016, 1016, 400, 300, 508, 508, 200, 150}, // half is within tolerance
        {&embedded_extractor, 8, 0, 500, 500, 200, 97, 680, 680, 272, 132},    // 126: half a block rounds up
        {&embedded_extractor, 8, 0, 500, 500, 116, 115, 625, 626, 145, 144},   // 149 rounds down
        {&embedded_extractor, 8, 0, 500, 250, 100, 50, 660, 660, 132, 132},    // equal sides at 500 dpi
        {&embedded_extractor, 8, 0, 660, 500, 60, 45, 666, 666, 60, 60},       // one resolution is not enough
        // A geometry the rules cannot handle comes back as it went in.
        {&embedded_extractor, 8, 0, 0, 500, 144, 64, 0, 500, 144, 64},
        {&embedded_extractor, 7, 0, 500, 500, 0, 64, 500, 500, 0, 64},
        {&embedded_extractor, 7, 0, 4000, 4000, 1, 1, 4000, 4000, 1, 1},
    };
    for (const geometry_row &r : table) {
        // A new session for each row keeps one row's sensor size and scaling switch from leaking
        // into the next.
        session_holder s;
        qz_session_set_sensor_size(s.session, r.sensor_size);
        qz_session_set_int(s.session, "qz.embedded_extractor.ignore_scaling", r.ignore_scaling);
        // The outputs start at 1 so that the rows expecting a 0 back fail if the call leaves its
        // outputs unwritten.
        uint16_t v = 1, h = 1, rows = 1, cols = 1;
        r.record->get_pref_idim(s.session, r.vres, r.hres, r.rows, r.cols, &v, &h, &rows, &cols);
        EXPECT_EQ(v, r.out_vres) << r.vres << " " << r.rows << "x" << r.cols;
        EXPECT_EQ(h, r.out_hres) << r.vres << " " << r.rows << "x" << r.cols;
        EXPECT_EQ(rows, r.out_rows) << r.vres << " " << r.rows << "x" << r.cols;
        EXPECT_EQ(cols, r.out_cols) << r.vres << " " << r.rows << "x" << r.cols;
    }
}

std::vector<uint8_t> dummy_image()
{
    // The fill function takes no length, so the buffer must already have room for the whole 16 by
    // 16 image.
    std::vector<uint8_t> pixels(256);
    bal_origin_fill_dummy_image(pixels.data());
    return pixels;
}

TEST(DummyOrigin, TheDummyImageGivesTheDummyCard)
{
    auto pixels = dummy_image();
    // Recognition depends on the shape as well as the bytes: 8 by 32 covers the same 256 pixels
    // and is still not the dummy.
    EXPECT_EQ(bal_origin_is_dummy(pixels.data(), 16, 16), 1);
    EXPECT_EQ(bal_origin_is_dummy(pixels.data(), 8, 32), 0);
    uint8_t *data = nullptr;
    uint32_t size = 0;
    // The dummy answer is unusual in that the result is not zero and yet a template is handed out,
    // so the caller has to free it in spite of the code.
    ASSERT_EQ(bal_extract_template(pixels.data(), 16, 16, 0, 0, 0, 0, 64, 21, 0x42, 2, &data, &size), 5u);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(lc_origin_is_dummy(data, size), 1);
    bal_free_template(data);

    // Pixel 100 is row 6, column 4. One flipped bit there is enough, so the comparison tolerates
    // no noise.
    pixels[100] ^= 1;
    EXPECT_EQ(bal_origin_is_dummy(pixels.data(), 16, 16), 0);
}

TEST(DummyOrigin, ThroughARecordIsInvalidDataWithoutATemplate)
{
    session_holder s;
    // Size 7 leaves a 500 dpi image unmagnified. A rescaled image would no longer be the 16 by 16
    // dummy.
    qz_session_set_sensor_size(s.session, 7);
    auto pixels = dummy_image();
    qz_image *image = qz_image_create(16, 16, 500, 500, pixels.data(), 0);
    ASSERT_NE(image, nullptr);
    qz_template *out = nullptr;
    // Unlike the direct call, which hands out the dummy card with its error code, the record keeps
    // the card to itself and leaves `out` null.
    EXPECT_EQ(embedded_extractor.extract_template(s.session, image, nullptr, 74, &out), QZ_RC_INVALID_DATA);
    EXPECT_EQ(out, nullptr);
    qz_image_delete(image);
}

TEST(ExtractTemplate, RefusesBadArgumentsBeforeAnythingElse)
{
    auto pixels = dummy_image(); // would otherwise answer with the dummy template
    struct row {
        uint8_t position, impression, order;
    };
    // Each row has one bad value: position 11 is past the last, 10; impressions 4, 28 and 30 lie
    // just outside accepted ones (3 and 29 pass below); the rest are order codes. Code 6 is
    // refused here although the container accepts it when bal_extract is called directly, as a
    // later test does.
    const row table[] = {{11, 0, 21}, {0, 4, 21}, {0, 0, 0x25}, {0, 0, 0}, {0, 0, 6}, {0, 30, 1}, {0, 28, 21}};
    for (const row &r : table) {
        // Deliberately stale values: the refusal has to overwrite them with null and 0, not merely
        // leave them alone. The pointer is only compared, never read or freed.
        uint8_t *data = reinterpret_cast<uint8_t *>(1);
        uint32_t size = 7;
        EXPECT_EQ(bal_extract_template(pixels.data(), 16, 16, r.position, r.impression, 0, 0, 64, r.order, 0x42, 2,
                                       &data, &size),
                  QZI_RC_INVALID_ARGUMENT)
            << int(r.position) << " " << int(r.impression) << " " << int(r.order);
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(size, 0u);
    }
    // The last valid position and impressions pass the checks and reach the dummy answer.
    for (const row &r : {row{10, 29, 21}, row{0, 8, 0x11}, row{0, 3, 5}}) {
        // These rows do get a template along with the error code, so each one is freed. The size
        // pointer is null, as callers may not need the size.
        uint8_t *dummy = nullptr;
        EXPECT_EQ(bal_extract_template(pixels.data(), 16, 16, r.position, r.impression, 0, 0, 64, r.order, 0x42, 2,
                                       &dummy, nullptr),
                  QZI_RC_INVALID_PARAMETER)
            << int(r.position) << " " << int(r.impression) << " " << int(r.order);
        bal_free_template(dummy);
    }
    // A handed-over buffer is freed on the refusal (the leak checker sees it otherwise).
    uint8_t *own = static_cast<uint8_t *>(malloc(256));
    // The copy comes from malloc because the 0x2000 bit in 0x2042 passes ownership to the call.
    // From then on the test must not touch or free `own`, even though the call is refused.
    memcpy(own, pixels.data(), 256);
    uint8_t *data = nullptr;
    EXPECT_EQ(bal_extract_template(own, 16, 16, 11, 0, 0, 0, 64, 21, 0x2042, 2, &data, nullptr),
              QZI_RC_INVALID_ARGUMENT);
    // Freeing null is a successful no-op, which lets callers free unconditionally after a failure.
    EXPECT_EQ(bal_free_template(nullptr), 0u);
}

TEST(ExtractTemplate, SmallImagesAndSpeedVariantsAreRefused)
{
    // 35 rows are too few even with 100 columns, so each side has to be long enough by itself.
    std::vector<uint8_t> pixels(35 * 100, 128);
    uint8_t *data = nullptr;
    EXPECT_EQ(bal_extract_template(pixels.data(), 35, 100, 0, 0, 0, 0, 64, 21, 0x42, 2, &data, nullptr),
              QZI_RC_INVALID_ARGUMENT);
    EXPECT_EQ(bal_extract_template(pixels.data(), 0, 100, 0, 0, 0, 0, 64, 21, 0x42, 2, &data, nullptr),
              QZI_RC_INVALID_ARGUMENT);
    // Same undersized image, but with 0x800 added to the flags. The answer changes to unsupported,
    // which shows that this flag is judged before the size.
    EXPECT_EQ(bal_extract_template(pixels.data(), 35, 100, 0, 0, 0, 0, 64, 21, 0x842, 2, &data, nullptr),
              QZI_RC_UNSUPPORTED);
    EXPECT_EQ(data, nullptr);
}

TEST(ExtractorRecords, UnknownTypesAndSpeedRecordsAreNotSupported)
{
    session_holder s;
    std::vector<uint8_t> pixels(144 * 64, 200);
    qz_image *image = qz_image_create(144, 64, 500, 500, pixels.data(), 0);
    ASSERT_NE(image, nullptr);
    qz_template *out = nullptr;
    // Several of these sit right beside types that do work: 7 follows 6, 71 precedes 72 and 76
    // follows 75. A range check that is off by one shows up here.
    for (uint32_t type : {0u, 7u, 71u, 76u, 80u})
        EXPECT_EQ(embedded_extractor.extract_template(s.session, image, nullptr, type, &out), QZ_RC_NOT_SUPPORTED)
            << type;
    // Type 74 is one that embedded_extractor stores, so this refusal comes from the record and not
    // from the type.
    EXPECT_EQ(embedded_speed_extractor.extract_template(s.session, image, nullptr, 74, &out), QZ_RC_NOT_SUPPORTED);
    EXPECT_EQ(embedded_speedmem_extractor.extract_template(s.session, image, nullptr, 74, &out),
              QZ_RC_NOT_SUPPORTED);
    EXPECT_EQ(out, nullptr);
    qz_image_delete(image);
}

// Ridges of period 9 round a core, with minutiae where the phase winds, inside an ellipse on white.
std::vector<uint8_t> synthetic_print(unsigned seed, int rows, int cols)
{
    // The raw generator is used with a modulo because the standard fixes the output of mt19937 but
    // not that of its distributions. Tests that pin bytes or count minutiae rely on the same seed
    // drawing the same print, so adding, removing or reordering draws changes their input.
    std::mt19937 random(seed);
    // Picks a coordinate in the middle half of a side: for 64 it runs from 16 to 47. This keeps
    // the core and the minutiae away from the border. A side below 2 would divide by zero.
    const auto at = [&](int side) { return side / 4 + double(random() % unsigned(side / 2)); };
    const double core_x = at(cols), core_y = at(rows);
    struct {
        double x, y;
    } turns[12];
    // The braces evaluate x before y, as the language guarantees for initializer lists, so the
    // draw order is fixed.
    for (auto &t : turns)
        t = {at(cols), at(rows)};
    std::vector<uint8_t> pixels(size_t(rows) * size_t(cols), 255);
    for (int y = 0; y < rows; y++) {
        for (int x = 0; x < cols; x++) {
            // The ellipse reaches 45 % of each side from the middle, for example 28.8 pixels when
            // there are 64 columns. Pixels outside stay white and consume no random number.
            const double ex = (x - cols / 2.0) / (cols * 0.45), ey = (y - rows / 2.0) / (rows * 0.45);
            if (ex * ex + ey * ey > 1)
                continue;
            // Rings round the core lie 9 pixels apart sideways and 9 / 0.6 = 15 apart up and down.
            // `sign` starts again at 1 for every pixel, so each turn keeps the same sign across
            // the image. It flips before use, giving six turns each way, and each adds one full
            // winding of the phase round its point, where a ridge begins or ends.
            double phase = 2 * M_PI * std::hypot(x - core_x, 0.6 * (y - core_y)) / 9, sign = 1;
            for (const auto &t : turns)
                phase += (sign = -sign) * std::atan2(y - t.y, x - t.x);
            // The value stays between 28 and 243, that is 128 - 100 up to 128 + 100 + 15. It
            // cannot wrap in a byte and never equals the white background.
            pixels[size_t(y) * size_t(cols) + size_t(x)] = uint8_t(128 + 100 * std::cos(phase) + random() % 16);
        }
    }
    return pixels;
}

// Owns what bal_extract_template hands out. It goes through bal_free_template because a container
// has further blocks attached, and a null pointer after a refused extraction is fine. Do not copy
// it, or the template is freed twice.
struct extracted {
    uint8_t *data = nullptr;
    uint32_t size = 0;
    ~extracted() { bal_free_template(data); }
};

TEST(ExtractTemplate, WritesEveryFormat)
{
    const auto pixels = synthetic_print(1, 256, 224);
    struct row {
        uint8_t format;
        uint16_t flags;
        bool output;
    };
    // The last two rows are formats that produce nothing: the extraction still succeeds with 0,
    // but no template is handed out. A zero result alone therefore does not prove that there is
    // data.
    const row table[] = {{1, 0x42, true},  {1, 0x47E, true}, {2, 0x42, true},  {2, 0x4B2, true},
                         {3, 0x42, true},  {3, 0x442, true}, {4, 0x42, true},  {8, 0x1FE, true},
                         {5, 0x42, false}, {0, 0x42, false}};
    for (const row &r : table) {
        extracted e;
        ASSERT_EQ(bal_extract_template(pixels.data(), 256, 224, 1, 0, 0, 0, 64, 21, r.flags, r.format, &e.data,
                                       &e.size),
                  0u)
            << int(r.format) << " " << r.flags;
        EXPECT_EQ(e.data != nullptr, r.output) << int(r.format) << " " << r.flags;
        // The reported size covers only the struct. The maps and the debug image are reached
        // through pointers, so a container cannot be stored or moved by copying `size` bytes.
        if (r.format == BAL_FORMAT_CONTAINER) {
            const auto *c = reinterpret_cast<const qz_template_container *>(e.data);
            EXPECT_EQ(e.size, sizeof(qz_template_container));
            EXPECT_GE(c->minutiae.count, 5);
            EXPECT_EQ(c->minutiae.rows, 256);
            EXPECT_NE(c->orientation.cells, nullptr);
            EXPECT_NE(c->frequency.fine, nullptr);
            EXPECT_NE(c->zonal_quality.cells, nullptr);
            ASSERT_NE(c->debug_image.pixels, nullptr);
            EXPECT_EQ(c->debug_image.rows, 256);
        }
        // Reading the record back checks the header too: the 1 is the finger position passed to
        // the extraction above.
        if (r.format == BAL_FORMAT_ISO) {
            minutiastruct m = {};
            ASSERT_EQ(qz_iso19794_2_to_minutiastruct_sized(e.data, e.size, &m), 0u);
            EXPECT_EQ(std::make_tuple(int(m.rows), int(m.cols), int(m.finger_position)), std::make_tuple(256, 224, 1));
        }
    }
    extracted none;
    // A minimum of 200 is more than this print yields, even with the maximum raised to 255.
    EXPECT_EQ(bal_extract_template(pixels.data(), 256, 224, 0, 0, 0, 200, 255, 21, 0x42, 2, &none.data, &none.size),
              QZI_RC_TOO_FEW_MINUTIAE);
    EXPECT_EQ(none.data, nullptr);
}

// The minimum is met by as many minutiae as it asks for.
TEST(ExtractTemplate, TooFewMinutiaeMeansFewerThanTheMinimum)
{
    const auto pixels = synthetic_print(1, 256, 224);
    const auto extract = [&](uint8_t minimum, extracted &e) {
        return bal_extract_template(pixels.data(), 256, 224, 0, 0, 0, minimum, 64, 21, 0x42, BAL_FORMAT_CONTAINER,
                                    &e.data, &e.size);
    };
    extracted all;
    // A minimum of 0 never refuses, so this run tells how many minutiae the print gives. The two
    // runs below then sit exactly on and one above that number.
    ASSERT_EQ(extract(0, all), 0u);
    const uint8_t count = reinterpret_cast<const qz_template_container *>(all.data)->minutiae.count;
    ASSERT_GT(count, 0);
    extracted enough, too_few;
    EXPECT_EQ(extract(count, enough), 0u);
    EXPECT_NE(enough.data, nullptr);
    // The cast cannot wrap: the maximum of 64 keeps count + 1 at 65 or less.
    EXPECT_EQ(extract(uint8_t(count + 1), too_few), QZI_RC_TOO_FEW_MINUTIAE);
    EXPECT_EQ(too_few.data, nullptr);
}

TEST(ExtractTemplate, TooManyMinutiaeKeepTheBestQualitiesEarlierOnesFirst)
{
    const auto pixels = synthetic_print(5, 400, 360);
    // Order code 6 leaves the minutiae as the extractor finds and keeps them.
    const auto run = [&](uint8_t max) {
        // Calls bal_extract on a container of its own, which gives direct access to the maximum
        // and to an order code that bal_extract_template refuses.
        qz_template_container *c = qz_template_container_alloc();
        c->minutiae.max_minutiae = max;
        c->minutiae.order = 6;
        // Each run gets a fresh copy, so the second starts from the same pixels whatever the first
        // did to its buffer.
        std::vector<uint8_t> copy(pixels);
        EXPECT_EQ(bal_extract(copy.data(), 400, 360, c), 0u);
        std::vector<std::tuple<int, int, int>> kept;
        for (int i = 0; i < c->minutiae.count; i++) {
            const qz_minutia &m = c->minutiae.minutiae[i];
            // Quality comes first because the sort below reads it; y and x tell apart minutiae of
            // equal quality.
            kept.emplace_back(m.quality, m.y, m.x);
        }
        qz_template_container_free(c);
        return kept;
    };
    // The reference run has room for 255, so its list can be ranked here and compared with what
    // the extractor keeps when only 8 fit.
    auto expected = run(255);
    // With more than ten found, a maximum of 8 really has to drop some.
    ASSERT_GT(expected.size(), 10u);
    // The sort must be stable: among equal qualities the one found earlier has to win the last
    // places. The final comparison also fixes the order, so the kept ones come out best first.
    std::stable_sort(expected.begin(), expected.end(),
                     [](const auto &a, const auto &b) { return std::get<0>(a) > std::get<0>(b); });
    expected.resize(8);
    EXPECT_EQ(run(8), expected);
}

TEST(ExtractTemplate, ASideCutToWholeBlocksKeepsEverythingWhereItLiesInTheImage)
{
    // With a row more above and below, the extractor cuts one row off each side and sees the same pixels:
    // everything it finds lies one row lower in the taller image.
    constexpr int ROWS = 240, COLS = 240;
    const auto pixels = synthetic_print(6, ROWS, COLS);
    // 242 rows are twenty blocks of 12 plus 2, so one row goes from the top and one from the
    // bottom. 240 needs no cut.
    std::vector<uint8_t> taller(size_t(ROWS + 2) * COLS, 255);
    // Starting at index COLS puts the print one row down, leaving the first and last rows white.
    memcpy(&taller[COLS], pixels.data(), pixels.size());
    extracted plain, framed;
    ASSERT_EQ(bal_extract_template(pixels.data(), ROWS, COLS, 0, 0, 0, 0, 255, 21, 0x76, 8, &plain.data, &plain.size),
              0u);
    ASSERT_EQ(bal_extract_template(taller.data(), ROWS + 2, COLS, 0, 0, 0, 0, 255, 21, 0x76, 8, &framed.data,
                                   &framed.size),
              0u);
    const auto *a = reinterpret_cast<const qz_template_container *>(plain.data);
    const auto *b = reinterpret_cast<const qz_template_container *>(framed.data);
    // The record gives the height of the image as handed in, not the 240 rows left after the cut,
    // because the coordinates refer to the whole image.
    EXPECT_EQ(b->minutiae.rows, ROWS + 2);
    ASSERT_GT(a->minutiae.count, 3);
    ASSERT_EQ(a->minutiae.count, b->minutiae.count);
    for (int i = 0; i < a->minutiae.count; i++) {
        const qz_minutia &m = a->minutiae.minutiae[i], &n = b->minutiae.minutiae[i];
        EXPECT_EQ(std::make_tuple(m.y + 1, m.x, m.angle, m.type, m.quality, m.wavelength_code),
                  std::make_tuple(int(n.y), n.x, n.angle, n.type, n.quality, n.wavelength_code))
            << i;
    }
    // Without a core the loop below would compare nothing and still pass. Deltas have no such
    // floor, so for them only equal counts are certain.
    ASSERT_GT(a->cores.count, 0);
    ASSERT_EQ(a->cores.count, b->cores.count);
    for (int i = 0; i < a->cores.count; i++)
        EXPECT_EQ(std::make_pair(a->cores.cores[i].y + 1, a->cores.cores[i].x),
                  std::make_pair(int(b->cores.cores[i].y), b->cores.cores[i].x));
    ASSERT_EQ(a->deltas.count, b->deltas.count);
    for (int i = 0; i < a->deltas.count; i++)
        EXPECT_EQ(std::make_pair(a->deltas.deltas[i].y + 1, a->deltas.deltas[i].x),
                  std::make_pair(int(b->deltas.deltas[i].y), b->deltas.deltas[i].x));
    EXPECT_EQ(std::make_pair(a->centre_y + 1, a->centre_x), std::make_pair(b->centre_y, b->centre_x));
    EXPECT_EQ(std::make_pair(a->image_quality, a->quality_area), std::make_pair(b->image_quality, b->quality_area));
    // Guards the line above, where two zero areas would also compare equal.
    EXPECT_GT(a->quality_area, 0u);
    // The map origins are image coordinates as well, so they move down with the print while the
    // columns stay.
    EXPECT_EQ(std::make_pair(a->orientation.y_origin + 1, a->orientation.x_origin),
              std::make_pair(int(b->orientation.y_origin), b->orientation.x_origin));
    EXPECT_EQ(std::make_pair(a->frequency.y_origin + 1, a->frequency.x_origin),
              std::make_pair(int(b->frequency.y_origin), b->frequency.x_origin));
}

TEST(ExtractTemplate, TheMatchOnCardPresetIsACompactCardOfTheBestMinutiaeFirst)
{
    const auto pixels = synthetic_print(5, 400, 360);
    extracted preset, spelled_out, by_distance;
    ASSERT_EQ(BAL_EXTRACT_TEMPLATE_MOC(pixels.data(), 400, 360, &preset.data, &preset.size), 0u);
    // The preset spelled out: no minimum, at most 64 minutiae, order 21 (best quality first),
    // flags 0x40 and format 2.
    ASSERT_EQ(bal_extract_template(pixels.data(), 400, 360, 0, 0, 0, 0, 64, 21, 0x40, 2, &spelled_out.data,
                                   &spelled_out.size),
              0u);
    // Order 20 sorts by distance instead. It is the counter-check that the order reaches the card
    // at all, since otherwise the match above would prove little.
    ASSERT_EQ(bal_extract_template(pixels.data(), 400, 360, 0, 0, 0, 0, 64, 20, 0x40, 2, &by_distance.data,
                                   &by_distance.size),
              0u);
    // This has to stop the test on a mismatch, because memcmp reads preset.size bytes from both.
    ASSERT_EQ(preset.size, spelled_out.size);
    EXPECT_EQ(memcmp(preset.data, spelled_out.data, preset.size), 0);
    // The order shows in the card.
    EXPECT_TRUE(by_distance.size != preset.size || memcmp(by_distance.data, preset.data, preset.size) != 0);
}

TEST(ExtractTemplate, AFusionTemplateCarriesAHandedOverImage)
{
    const auto pixels = synthetic_print(2, 200, 200);
    extracted without, with;
    ASSERT_EQ(bal_extract_template(pixels.data(), 200, 200, 0, 0, 0, 0, 64, 21, 0x432, 2, &without.data,
                                   &without.size),
              0u);
    // The extractor must not free the pixels before the fusion writer has packed them.
    uint8_t *own = static_cast<uint8_t *>(malloc(pixels.size()));
    memcpy(own, pixels.data(), pixels.size());
    // 0x2632 is 0x432 with 0x2000, which hands over the pixels, and 0x200, which asks for the
    // image. Both act in the same call, so the pixels must outlive the extraction itself. The test
    // does not free `own`.
    ASSERT_EQ(bal_extract_template(own, 200, 200, 0, 0, 0, 0, 64, 21, 0x2632, 2, &with.data, &with.size), 0u);
    tlv_item image;
    ASSERT_EQ(qz_fusion_to_parts(with.data, with.size, nullptr, nullptr, &image, nullptr), 0u);
    EXPECT_GT(image.length, 0u);
    EXPECT_GT(with.size, without.size);
}

TEST(ExtractTemplate, AVeryLargePrintIsCutToAWindowAndStaysExtractable)
{
    const auto pixels = synthetic_print(3, 1500, 820);
    extracted e;
    ASSERT_EQ(bal_extract_template(pixels.data(), 1500, 820, 0, 0, 0, 0, 64, 21, 0x4B2, 8, &e.data, &e.size), 0u);
    const auto *c = reinterpret_cast<const qz_template_container *>(e.data);
    EXPECT_EQ(c->minutiae.rows, 1500);
    // Orientation cells are 12 pixels wide, so the window of at most 1125 rows, three quarters of
    // 1500, holds no more than 93 rows of cells.
    EXPECT_LE(c->orientation.rows * 12, 1125);
    EXPECT_GT(c->orientation.y_origin, 127); // beyond what a fusion template's ridge fields can say
    extracted fusion;
    // The origin does not fit a fusion template here, yet the extraction must still succeed and
    // not fail over the fields.
    EXPECT_EQ(bal_extract_template(pixels.data(), 1500, 820, 0, 0, 0, 0, 64, 21, 0x4B2, 2, &fusion.data,
                                   &fusion.size),
              0u);

    // An ehm template needs its fields: they keep their place behind empty blocks.
    extracted ehm;
    ASSERT_EQ(bal_extract_template(pixels.data(), 1500, 820, 0, 0, 0, 0, 64, 21, 0x42, 4, &ehm.data, &ehm.size),
              0u);
    tlv_item spectral;
    ASSERT_EQ(qz_fusion_to_parts(ehm.data, ehm.size, nullptr, &spectral, nullptr, nullptr), 0u);
    // The stored origins are signed bytes and end at 127, which is why the container's larger y
    // origin cannot be written as it is.
    int8_t y_origin = 0, x_origin = 0;
    uint16_t rows = 0, cols = 0;
    ASSERT_EQ(qz_fusion_spectral_to_matcher(spectral.value, spectral.length, nullptr, nullptr, &y_origin, &x_origin,
                                            &rows, &cols, 1),
              0u);
    // Empty rows of blocks in front lower the origin by 12 each. An origin of 190, say, becomes
    // 190 - 6 * 12 = 118 with six rows added, and adding them back must give the container's
    // value. Columns may need none, so only the rows are required to grow.
    const int added = rows - c->orientation.rows;
    EXPECT_GT(added, 0);
    EXPECT_EQ(y_origin + 12 * added, c->orientation.y_origin);
    EXPECT_EQ(x_origin + 12 * (cols - c->orientation.cols), c->orientation.x_origin);
}

TEST(ExtractorRecords, StoreEachRequestAsItsTypeAtTheGeometryTheyPrefer)
{
    const auto pixels = synthetic_print(4, 144, 64);
    struct row {
        uint32_t requested, stored;
    };
    // Several requests share a stored form: 4 is stored as 1, 6 as 3, 73 and 74 as 67, and 75 as
    // 72. Callers must go by the type of the template, not by the one they asked for.
    const row table[] = {{1, 1}, {3, 3}, {4, 1}, {6, 3}, {67, 67}, {72, 72}, {73, 67}, {74, 67}, {75, 72}};
    // Size 7 takes the image as it is and size 8 magnifies it; the stored types must be the same
    // for both.
    for (int sensor_size : {7, 8}) {
        session_holder s;
        qz_session_set_sensor_size(s.session, sensor_size);
        for (const row &r : table) {
            qz_image *image = qz_image_create(144, 64, 500, 500, pixels.data(), 0);
            qz_template *out = nullptr;
            ASSERT_EQ(embedded_extractor.extract_template(s.session, image, nullptr, r.requested, &out), QZ_RC_OK)
                << r.requested;
            EXPECT_EQ(qz_template_get_type(out), r.stored) << r.requested;
            // Only this request is read back, as its data parses as an ISO record that states the
            // rows and columns used.
            if (r.requested == 1) {
                minutiastruct m = {};
                ASSERT_EQ(qz_iso19794_2_to_minutiastruct_sized(qz_template_get_data(out),
                                                               qz_template_get_data_size(out), &m),
                          0u);
                // The phone's small sensor is magnified by 30 % before extraction.
                EXPECT_EQ(std::make_pair(int(m.rows), int(m.cols)),
                          sensor_size == 8 ? std::make_pair(189, 84) : std::make_pair(144, 64));
            }
            qz_template_delete(out);
            qz_image_delete(image);
        }
    }
}

TEST(ExtractorRecords, OrderTheMinutiaeByTheSessionsSetting)
{
    const auto pixels = synthetic_print(5, 256, 256);
    struct row {
        int32_t property;
        int key; // 1 x, 3 angle, 5 quality
        bool descending;
    };
    // These are the session's own numbers, not the order codes of bal_extract_template: 6 sorts by
    // falling x here but is refused there, and 20 means quality here but distance there. Do not
    // pass one for the other.
    const row table[] = {{0, 5, true}, {6, 1, true}, {13, 3, false}, {20, 5, true}, {5, 1, false}, {7, 1, false}};
    for (const row &r : table) {
        session_holder s;
        qz_session_set_sensor_size(s.session, 7);
        qz_session_set_int(s.session, "qz.minutiae_order", r.property);
        qz_image *image = qz_image_create(256, 256, 500, 500, pixels.data(), 0);
        qz_template *out = nullptr;
        // Request 4 is stored as type 1, which is what lets the ISO reader below take it.
        ASSERT_EQ(embedded_extractor.extract_template(s.session, image, nullptr, 4, &out), QZ_RC_OK);
        minutiastruct m = {};
        ASSERT_EQ(qz_iso19794_2_to_minutiastruct_sized(qz_template_get_data(out), qz_template_get_data_size(out), &m),
                  0u);
        // With fewer than two minutiae any order would pass, so a handful is required.
        ASSERT_GE(m.count, 5) << r.property;
        for (int i = 1; i < m.count; i++) {
            const qz_minutia &a = m.minutiae[i - 1], &b = m.minutiae[i];
            const int ka = r.key == 1 ? a.x : r.key == 3 ? a.angle : a.quality;
            const int kb = r.key == 1 ? b.x : r.key == 3 ? b.angle : b.quality;
            // Neighbours may be equal, because many minutiae can share a value; only a step in the
            // wrong direction fails.
            EXPECT_TRUE(r.descending ? ka >= kb : ka <= kb) << r.property << " at " << i;
        }
        qz_template_delete(out);
        qz_image_delete(image);
    }
}

TEST(ExtractTemplate, EveryFailedAllocationIsOutOfMemoryOrDoneWithoutAndLeavesNothing)
{
    // A few image operations do without work memory and carry on, so a run may still succeed.
    const auto pixels = synthetic_print(6, 144, 64);
    for (const auto &[format, flags] : {std::make_pair(2, 0x4F2), std::make_pair(8, 0x1FE), std::make_pair(1, 0x47E)}) {
        bool exhausted = false;
        // Each round fails one allocation later than the last, until a run ends without meeting
        // the failure. That last run is the undisturbed one, so the loop needs no known number of
        // allocations.
        for (size_t index = 0; !exhausted; index++) {
            // Allocated before the failure is armed, so that it is not counted, and anew each
            // round because the 0x2000 flag gives the buffer away whatever the result.
            uint8_t *own = static_cast<uint8_t *>(malloc(pixels.size()));
            memcpy(own, pixels.data(), pixels.size());
            uint8_t *data = nullptr;
            uint32_t size = 0;
            qzi_rc rc;
            {
                // The inner scope limits the failure to the extraction: `happened` has to be read
                // while the object lives, and the checks below may allocate for their messages.
                const FailingAllocation failure(index);
                rc = bal_extract_template(own, 144, 64, 0, 0, 0, 0, 64, 21, uint16_t(flags | 0x2000), uint8_t(format),
                                          &data, &size);
                exhausted = !failure.happened();
            }
            EXPECT_TRUE(rc == QZ_RC_OK || rc == QZ_RC_OUT_OF_MEMORY || rc == QZI_RC_CONVERSION_FAILED)
                << format << " allocation " << index << ": " << rc;
            // Holds in both directions: a failure hands out nothing, and a success that went
            // without some work memory still delivers a template.
            EXPECT_EQ(data != nullptr, rc == QZ_RC_OK) << format << " allocation " << index;
            bal_free_template(data);
        }
    }
}

uint32_t fnv1a(const uint8_t *data, uint32_t size)
{
    // 32-bit FNV-1a: xor the byte first, then multiply, relying on unsigned wrap-around. Empty
    // input returns the starting value.
    uint32_t hash = 2166136261u;
    for (uint32_t i = 0; i < size; i++)
        hash = (hash ^ data[i]) * 16777619u;
    return hash;
}

// The same bytes on every platform: the phone's 32-bit ARM build runs these tests too.
TEST(ExtractorRecords, ThePhonesProbeTemplateHasPinnedBytes)
{
    const auto pixels = synthetic_print(7, 144, 64);
    session_holder s;
    // Size 8 takes the magnifying path, so the hash covers the scaling to 189 by 84 as well as the
    // extraction and the writing of the template.
    qz_session_set_sensor_size(s.session, 8);
    qz_image *image = qz_image_create(144, 64, 500, 500, pixels.data(), 0);
    qz_template *out = nullptr;
    ASSERT_EQ(embedded_extractor.extract_template(s.session, image, nullptr, 74, &out), QZ_RC_OK);
    // The input is drawn by synthetic_print, so a change to that generator moves the hash too,
    // even when the extractor is untouched.
    const uint32_t hash = fnv1a(qz_template_get_data(out), qz_template_get_data_size(out));
    // Any deliberate change to a stage of the extraction moves this value.
    EXPECT_EQ(hash, 2301058657u) << qz_template_get_data_size(out) << " bytes";
    qz_template_delete(out);
    qz_image_delete(image);
}

} // namespace
