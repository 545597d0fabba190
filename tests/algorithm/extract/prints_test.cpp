// Extraction of real prints: whole prints against a peer's minutiae, and sensor-sized touches.
#include <stdlib.h>
#include <string.h>

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qz/extractor.h"
#include "imaging/resample.h"
#include "qz/math.h"
#include "qz/minutiae_record.h"
#include "sim/temp_root.h"
#include "tests/support/pgm.h"
#include "tests/support/shared_data.h"

namespace
{

const char *const FINGERS[] = {"a001_03p", "a001_04p", "a001_05p", "a001_06p", "a001_07p"};

grey_image print(const std::string &name)
{
    const auto image = load_pgm(shared_finger_path(name + ".pgm"));
    EXPECT_TRUE(image) << name;
    return image ? *image : grey_image{};
}

// The container of one extraction, or null.
struct extraction {
    uint8_t *data = nullptr;
    qzi_rc rc = 0;
    ~extraction() { bal_free_template(data); }
    const qz_template_container *container() const
    {
        return reinterpret_cast<const qz_template_container *>(data);
    }
};

void extract_container(const grey_image &image, uint16_t flags, uint8_t max, extraction *out)
{
    out->rc = bal_extract_template(image.pixels.data(), image.rows, image.cols, 0, 0, 0, 0, max, 21, flags,
                                   BAL_FORMAT_CONTAINER, &out->data, nullptr);
}

// A touch of the sensor's size over the print's middle, as the extractor magnifies it.
grey_image touch(const grey_image &whole, int dy = 0, int dx = 0)
{
    const grey_image small = whole.crop(whole.rows / 2 - 72 + dy, whole.cols / 2 - 32 + dx, 144, 64);
    grey_image big{189, 84, std::vector<uint8_t>(189 * 84)};
    bal_scale_bilinear(small.pixels.data(), 144, 64, big.pixels.data(), 189, 84);
    return big;
}

TEST(ExtractPrints, WholePrintsLandNearThePeersMinutiae)
{
    SKIP_WITHOUT_SHARED_FINGERS();
    int matched = 0, peers = 0, ours_total = 0;
    for (const char *name : FINGERS) {
        SCOPED_TRACE(name);
        const grey_image image = print(name);
        extraction e;
        extract_container(image, 0x42, 255, &e);
        ASSERT_EQ(e.rc, 0u);
        const minutiastruct &ours = e.container()->minutiae;
        const std::string file = sim::read_file(shared_finger_path(std::string(name) + ".ist"));
        minutiastruct peer = {};
        ASSERT_EQ(qz_iso19794_2_to_minutiastruct_sized(reinterpret_cast<const uint8_t *>(file.data()),
                                                       uint32_t(file.size()), &peer),
                  0u);
        EXPECT_GT(ours.count, 10);
        for (int i = 0; i < ours.count; i++) {
            EXPECT_LT(ours.minutiae[i].x, image.cols);
            EXPECT_LT(ours.minutiae[i].y, image.rows);
            EXPECT_GE(ours.minutiae[i].quality, 10);
            EXPECT_LE(ours.minutiae[i].quality, 100);
            if (i > 0) {
                EXPECT_GE(ours.minutiae[i - 1].quality, ours.minutiae[i].quality);
            }
        }
        int found = 0;
        for (int p = 0; p < peer.count; p++) {
            const qz_minutia &m = peer.minutiae[p];
            for (int i = 0; i < ours.count; i++) {
                const qz_minutia &o = ours.minutiae[i];
                const int dx = int(o.x) - int(m.x), dy = int(o.y) - int(m.y);
                if (dx * dx + dy * dy <= 64 && angle_difference(o.angle, m.angle) <= 32) {
                    found++;
                    break;
                }
            }
        }
        printf("%s: %d of the peer's %d minutiae found among our %d\n", name, found, peer.count, ours.count);
        matched += found;
        peers += peer.count;
        ours_total += ours.count;
    }
    printf("in all: %d of %d (%.0f %%), ours %d\n", matched, peers, 100.0 * matched / peers, ours_total);
    EXPECT_GT(matched, peers / 2);
}

TEST(ExtractPrints, TouchesAreDeterministicAndInsideTheImage)
{
    SKIP_WITHOUT_SHARED_FINGERS();
    int total = 0;
    for (const char *name : FINGERS) {
        SCOPED_TRACE(name);
        const grey_image t = touch(print(name));
        extraction a, b;
        extract_container(t, 0x4F2 & ~BAL_EXTRACT_VERSION_3, 64, &a);
        extract_container(t, 0x4F2 & ~BAL_EXTRACT_VERSION_3, 64, &b);
        ASSERT_EQ(a.rc, 0u);
        ASSERT_EQ(b.rc, 0u);
        const minutiastruct &m = a.container()->minutiae;
        EXPECT_EQ(memcmp(&m, &b.container()->minutiae, sizeof m), 0);
        EXPECT_GT(m.finger_quality, 40);
        total += m.count;
        for (int i = 0; i < m.count; i++) {
            EXPECT_LT(m.minutiae[i].x, 84);
            EXPECT_LT(m.minutiae[i].y, 189);
        }
    }
    // The middle of a print, around its core, holds few minutiae.
    EXPECT_GE(total, 8);
}

} // namespace
