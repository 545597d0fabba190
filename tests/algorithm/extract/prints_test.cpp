// Extraction of real prints: whole prints against a peer's minutiae, and sensor-sized touches.
#include <stdlib.h>
#include <string.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qz/extractor.h"
#include "imaging/resample.h"
#include "qz/math.h"
#include "qz/minutiae_record.h"
#include "qz/verifier.h"
#include "sim/temp_root.h"
#include "tests/support/pgm.h"
#include "tests/support/shared_data.h"

namespace
{

// Each name stands for a .pgm image and an .ist record of the peer's minutiae. The bounds in the
// tests below are set for these five, so a changed list also touches the printed "of 5", the four
// shifted touches and the one impostor.
const char *const FINGERS[] = {"a001_03p", "a001_04p", "a001_05p", "a001_06p", "a001_07p"};

// A missing image is noted as a failure, but ASSERT cannot leave a function that returns a value,
// so the caller carries on with an empty image.
grey_image print(const std::string &name)
{
    const auto image = load_pgm(shared_finger_path(name + ".pgm"));
    EXPECT_TRUE(image) << name;
    return image ? *image : grey_image{};
}

// The container of one extraction, or null.
struct extraction {
    // Filled by the extractor and released by the destructor. Pass the struct by pointer, as a
    // copy would release the same buffer a second time.
    uint8_t *data = nullptr;
    qzi_rc rc = 0;
    ~extraction() { bal_free_template(data); }
    // Points into data, so it must not outlive this struct; check rc before going through it, as
    // data starts out null.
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
    // Half of 144 is 72 and half of 64 is 32, which centres the window: in a print of 300 x 260 it
    // starts at row 78, column 98. A positive dy moves it down, a positive dx to the right.
    const grey_image small = whole.crop(whole.rows / 2 - 72 + dy, whole.cols / 2 - 32 + dx, 144, 64);
    // Both sides grow by 21/16 (144 to 189, 64 to 84), so the ridges keep their shape.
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
        // Declared inside the loop so that each finger's buffer is released before the next; the
        // reference to its minutiae below is good for this round only.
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
            // The list must run from best to worst quality; equal neighbours are allowed.
            if (i > 0) {
                EXPECT_GE(ours.minutiae[i - 1].quality, ours.minutiae[i].quality);
            }
        }
        int found = 0;
        // Counts the peer's minutiae that have one of ours nearby. The break counts each of them
        // once at most, but one of ours may serve several of the peer's.
        for (int p = 0; p < peer.count; p++) {
            const qz_minutia &m = peer.minutiae[p];
            for (int i = 0; i < ours.count; i++) {
                const qz_minutia &o = ours.minutiae[i];
                const int dx = int(o.x) - int(m.x), dy = int(o.y) - int(m.y);
                // Squared distance, so 64 means 8 pixels: offsets of 5 and 6 give 61 and pass, 6
                // and 6 give 72 and fail. The angle may be off by 32 of the 256 steps in a turn,
                // 45 degrees.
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
    // The comparison is strict, so records without any minutiae fail too: 0 is not greater than 0.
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
        // Compares the whole struct, entries past count included, so leftover bytes that differ
        // between two runs fail as well.
        EXPECT_EQ(memcmp(&m, &b.container()->minutiae, sizeof m), 0);
        EXPECT_GT(m.finger_quality, 40);
        total += m.count;
        for (int i = 0; i < m.count; i++) {
            // The columns and rows of the magnified touch, not those of the 64 x 144 sensor.
            EXPECT_LT(m.minutiae[i].x, 84);
            EXPECT_LT(m.minutiae[i].y, 189);
        }
    }
    // The middle of a print, around its core, holds few minutiae.
    EXPECT_GE(total, 8);
}

// The phone's path: a 64 x 144 touch at 500 dpi through the extractor record, verified by the EHM verifier.
struct phone {
    qz_session *session = qz_session_create();
    phone()
    {
        qz_session_set_sensor_type(session, 1);
        qz_session_set_sensor_size(session, 8);
    }
    ~phone() { qz_session_delete(session); }

    // Cuts the same window as touch() but hands it over unmagnified, with its 500 dpi. The caller
    // must delete the returned template.
    qz_template *probe(const grey_image &whole, int dy = 0, int dx = 0) const
    {
        const grey_image t = whole.crop(whole.rows / 2 - 72 + dy, whole.cols / 2 - 32 + dx, 144, 64);
        qz_image *image = qz_image_create(144, 64, 500, 500, t.pixels.data(), 0);
        qz_template *out = nullptr;
        EXPECT_EQ(embedded_extractor.extract_template(session, image, nullptr, 74, &out), QZ_RC_OK);
        qz_image_delete(image);
        return out;
    }

    // The zeros remain when the verifier returns no alignment, so a zero shift means something
    // only beside an accepted decision.
    struct result {
        uint16_t score = 0;
        uint32_t decision = 0;
        int dx = 0, dy = 0, rotation = 0;
    };
    result verify(qz_template *enrolled, qz_template *probe) const
    {
        result r;
        qz_alignment *alignment = nullptr;
        EXPECT_EQ(ehmhr_verifier.verify_template(session, enrolled, probe, 9, &r.score, &r.decision, &alignment,
                                                 nullptr),
                  QZ_RC_OK);
        if (alignment) {
            r.dx = qz_alignment_get_dx(alignment);
            r.dy = qz_alignment_get_dy(alignment);
            r.rotation = qz_alignment_get_rotation(alignment);
        }
        qz_alignment_delete(alignment);
        return r;
    }
};

// Single touches of this small sensor hold few minutiae, so one touch against another is a weak test: the
// module verifies against sixteen. These bounds catch a broken stage, not a tuning.
TEST(ExtractPrints, TouchesVerifyAgainstThemselvesAndShiftedTouchesButRarelyOtherFingers)
{
    SKIP_WITHOUT_SHARED_FINGERS();
    const phone p;
    // Loaded up front, because every finger is also compared with all the others.
    std::vector<grey_image> prints;
    for (const char *name : FINGERS)
        prints.push_back(print(name));
    int shifted_accepted = 0, impostors_accepted = 0, impostors = 0;
    for (size_t i = 0; i < prints.size(); i++) {
        SCOPED_TRACE(FINGERS[i]);
        qz_template *enrolled = p.probe(prints[i]);
        ASSERT_NE(enrolled, nullptr);
        EXPECT_EQ(qz_template_get_type(enrolled), 67u);
        const auto self = p.verify(enrolled, enrolled);
        EXPECT_EQ(self.decision, 1u);
        EXPECT_EQ(self.rotation, 0);
        // The two offsets share the allowance: (1, 1) and (2, 0) pass, (2, 1) fails.
        EXPECT_LE(std::abs(self.dx) + std::abs(self.dy), 2);

        // 16 rows down on the sensor are 21 rows of the extraction frame.
        qz_template *shifted = p.probe(prints[i], 16, 0);
        const auto moved = p.verify(enrolled, shifted);
        printf("%s: self %d, shifted %d (%d, %d, %d)\n", FINGERS[i], self.score, moved.score, moved.dx, moved.dy,
               moved.rotation);
        // A placement is checked only for accepted touches; a rejected one just counts against the
        // bound at the end.
        if (moved.decision == 1) {
            shifted_accepted++;
            // Negative because the window moved down, which moves the same ridges up in the image;
            // -25 to -17 passes.
            EXPECT_NEAR(moved.dy, -21, 4);
            // Across the narrow side the ridges repeat: a placement one ridge field cell off scores alike.
            EXPECT_LE(std::abs(moved.dx), 12);
        }
        qz_template_delete(shifted);

        // Covers ordered pairs, so each two fingers meet twice with the roles swapped: 5 x 4 = 20
        // impostor attempts.
        for (size_t j = 0; j < prints.size(); j++) {
            if (j == i)
                continue;
            qz_template *other = p.probe(prints[j]);
            const auto impostor = p.verify(enrolled, other);
            impostors++;
            impostors_accepted += impostor.decision == 1;
            qz_template_delete(other);
        }
        qz_template_delete(enrolled);
    }
    printf("shifted touches accepted: %d of 5; other fingers accepted: %d of %d\n", shifted_accepted,
           impostors_accepted, impostors);
    // One of the five shifted touches may be missed, and one of the twenty impostors may get
    // through.
    EXPECT_GE(shifted_accepted, 4);
    EXPECT_LE(impostors_accepted, 1);
}

} // namespace
