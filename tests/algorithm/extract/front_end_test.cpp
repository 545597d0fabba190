// The extractor records, the front end's checks, formats and geometry, and the dummy origin.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "algorithm/extract/dummy_image.h"
#include "qz/moc.h"
#include "qz/compact_card.h"
#include "qz/extractor.h"
#include "qz/minutiae_record.h"
#include "tests/support/failing_allocation.h"

namespace
{

struct session_holder {
    qz_session *session = qz_session_create();
    ~session_holder() { qz_session_delete(session); }
};

struct geometry_row {
    const qz_extractor *record;
    int32_t sensor_size;
    int32_t ignore_scaling;
    uint16_t vres, hres, rows, cols;
    uint16_t out_vres, out_hres, out_rows, out_cols;
};

TEST(ExtractorGeometry, FollowsTheMagnificationAndResolutionRules)
{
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
        // A geometry the rules cannot handle comes back as it went in.
        {&embedded_extractor, 8, 0, 0, 500, 144, 64, 0, 500, 144, 64},
        {&embedded_extractor, 7, 0, 500, 500, 0, 64, 500, 500, 0, 64},
        {&embedded_extractor, 7, 0, 4000, 4000, 1, 1, 4000, 4000, 1, 1},
    };
    for (const geometry_row &r : table) {
        session_holder s;
        qz_session_set_sensor_size(s.session, r.sensor_size);
        qz_session_set_int(s.session, "qz.embedded_extractor.ignore_scaling", r.ignore_scaling);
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
    std::vector<uint8_t> pixels(256);
    bal_origin_fill_dummy_image(pixels.data());
    return pixels;
}

TEST(DummyOrigin, TheDummyImageGivesTheDummyCard)
{
    auto pixels = dummy_image();
    EXPECT_EQ(bal_origin_is_dummy(pixels.data(), 16, 16), 1);
    EXPECT_EQ(bal_origin_is_dummy(pixels.data(), 8, 32), 0);
    uint8_t *data = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(bal_extract_template(pixels.data(), 16, 16, 0, 0, 0, 0, 64, 21, 0x42, 2, &data, &size), 5u);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(lc_origin_is_dummy(data, size), 1);
    bal_free_template(data);

    pixels[100] ^= 1;
    EXPECT_EQ(bal_origin_is_dummy(pixels.data(), 16, 16), 0);
}

TEST(DummyOrigin, ThroughARecordIsInvalidDataWithoutATemplate)
{
    session_holder s;
    qz_session_set_sensor_size(s.session, 7);
    auto pixels = dummy_image();
    qz_image *image = qz_image_create(16, 16, 500, 500, pixels.data(), 0);
    ASSERT_NE(image, nullptr);
    qz_template *out = nullptr;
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
    const row table[] = {{11, 0, 21}, {0, 4, 21}, {0, 0, 0x25}, {0, 0, 0}, {0, 0, 6}, {0, 30, 1}};
    for (const row &r : table) {
        uint8_t *data = reinterpret_cast<uint8_t *>(1);
        uint32_t size = 7;
        EXPECT_EQ(bal_extract_template(pixels.data(), 16, 16, r.position, r.impression, 0, 0, 64, r.order, 0x42, 2,
                                       &data, &size),
                  QZI_RC_INVALID_ARGUMENT)
            << int(r.position) << " " << int(r.impression) << " " << int(r.order);
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(size, 0u);
    }
    // A handed-over buffer is freed on the refusal (the leak checker sees it otherwise).
    uint8_t *own = static_cast<uint8_t *>(malloc(256));
    memcpy(own, pixels.data(), 256);
    uint8_t *data = nullptr;
    EXPECT_EQ(bal_extract_template(own, 16, 16, 11, 0, 0, 0, 64, 21, 0x2042, 2, &data, nullptr),
              QZI_RC_INVALID_ARGUMENT);
    EXPECT_EQ(bal_free_template(nullptr), 0u);
}

TEST(ExtractTemplate, SmallImagesAndSpeedVariantsAreRefused)
{
    std::vector<uint8_t> pixels(35 * 100, 128);
    uint8_t *data = nullptr;
    EXPECT_EQ(bal_extract_template(pixels.data(), 35, 100, 0, 0, 0, 0, 64, 21, 0x42, 2, &data, nullptr),
              QZI_RC_INVALID_ARGUMENT);
    EXPECT_EQ(bal_extract_template(pixels.data(), 0, 100, 0, 0, 0, 0, 64, 21, 0x42, 2, &data, nullptr),
              QZI_RC_INVALID_ARGUMENT);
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
    for (uint32_t type : {0u, 7u, 71u, 76u, 80u})
        EXPECT_EQ(embedded_extractor.extract_template(s.session, image, nullptr, type, &out), QZ_RC_NOT_SUPPORTED)
            << type;
    EXPECT_EQ(embedded_speed_extractor.extract_template(s.session, image, nullptr, 74, &out), QZ_RC_NOT_SUPPORTED);
    EXPECT_EQ(embedded_speedmem_extractor.extract_template(s.session, image, nullptr, 74, &out),
              QZ_RC_NOT_SUPPORTED);
    EXPECT_EQ(out, nullptr);
    qz_image_delete(image);
}

} // namespace
