// Real prints through the module: enrolment, authentication, removal and groups, with touches that the
// simulated sensor renders from the shared prints.
#include <sys/stat.h>

#include <map>

#include "qz/multitemplate.h"
#include "tests/hal/phone.h"
#include "tests/hal/template_files.h"

using namespace sim;

namespace
{

// Loads each print once and keeps it for the whole run. References stay valid as more are added,
// because a std::map does not move its elements, so a test can hold several at once. A print that
// cannot be loaded fails in value(), so tests check for the shared prints first.
const Print &print(const char *name)
{
    static std::map<std::string, Print> loaded;
    auto found = loaded.find(name);
    if (found == loaded.end())
        found = loaded.emplace(name, Print::load(shared_finger_path(name)).value()).first;
    return found->second;
}

std::string recognised(uint32_t gid, const char *fid)
{
    return "authenticated group " + std::to_string(gid) + " finger " + fid;
}

Events not_recognised(uint32_t gid)
{
    // A failed touch reports two good captures before its verdict, where a recognised one reports
    // a single capture.
    return {kGood, kGood, "authenticated group " + std::to_string(gid) + " finger 0 (not recognised)"};
}

// Enrols the print's sixteen touches; the last one's messages are left to the caller.
void enrol_all_but_the_last(Phone &phone, const Print &finger, uint32_t gid, const char *fid)
{
    // A failed assertion leaves only this helper, not the test that called it.
    ASSERT_EQ(Service::enroll(phone.device, gid), 0);
    const std::vector<Touch> touches = enrolment_touches(finger);
    // The first touch leaves 15 to go and the last one here leaves 1. Adding to i instead of
    // subtracting from the size keeps an empty list from wrapping around.
    for (size_t i = 0; i + 1 < touches.size(); i++)
        ASSERT_EQ(phone.touch(touches[i]), (Events{kGood, enrolling(gid, fid, int(15 - i))}))
            << "touch " << i;
}

void enrol(Phone &phone, const Print &finger, uint32_t gid, const char *fid)
{
    enrol_all_but_the_last(phone, finger, gid, fid);
    ASSERT_EQ(phone.touch(enrolment_touches(finger).back()), (Events{kGood, enrolling(gid, fid, 0)}));
}

// Enrols with the sixteen touches, and more should some of them lie on an earlier one.
void enrol_whichever_count(Phone &phone, const Print &finger, uint32_t gid, const char *fid)
{
    ASSERT_EQ(Service::enroll(phone.device, gid), 0);
    std::vector<Touch> touches = enrolment_touches(finger);
    for (const Touch &extra : other_touches(finger))
        touches.push_back(extra);
    // The number still wanted is followed from message to message. A touch may lower it by one or
    // leave it, and anything else fails.
    int remaining = 16;
    for (size_t i = 0; i < touches.size() && remaining > 0; i++) {
        const Events events = phone.touch(touches[i]);
        ASSERT_EQ(events.size(), 2u) << "touch " << i;
        EXPECT_EQ(events[0], kGood) << "touch " << i;
        const bool counted = events[1] == enrolling(gid, fid, remaining - 1);
        EXPECT_TRUE(counted || events[1] == enrolling(gid, fid, remaining)) << events[1];
        // The flag adds as 0 or 1, so a touch that did not count leaves the number as it is.
        remaining -= counted;
    }
    ASSERT_EQ(remaining, 0);
}

// Asks for authentication before the touch. A test that touches without this helper checks that an
// earlier request is still in force.
Events authenticate(Phone &phone, const Touch &touch)
{
    phone.authenticate();
    return phone.touch(touch);
}

uint32_t le32(const std::string &bytes, size_t at)
{
    // The lowest byte comes first: 50 00 00 00 in hex gives 80. The cast to uint8_t keeps a byte
    // above 7F from filling the upper bits with ones.
    uint32_t value = 0;
    for (int i = 3; i >= 0; i--)
        value = value << 8 | uint8_t(bytes[at + i]);
    return value;
}

// The finger's file with a filler of that many bytes in its multitemplate's global metadata, which updates
// carry along.
std::string with_filler(const std::string &file, size_t filler)
{
    // Skips the file's 14-byte header and leaves the encoded multitemplate.
    qz_template *data = qz_template_create(QZ_TEMPLATE_TYPE_MULTITEMPLATE,
                                           reinterpret_cast<const uint8_t *>(file.data()) + 14,
                                           uint32_t(file.size() - 14));
    qz_multitemplate *multitemplate = nullptr;
    EXPECT_EQ(qz_multitemplate_decode(data, &multitemplate), QZ_RC_OK);
    qz_template_delete(data);
    // The length is passed as 16 bits, so a filler must stay below 65536 bytes. In the file it
    // takes three bytes more than its own length, which file_updated_to below allows for.
    const std::vector<uint8_t> bytes(filler, 0xA5);
    EXPECT_EQ(qz_multitemplate_add_metadata(multitemplate, QZ_MULTITEMPLATE_TAG_GLOBAL, 0x70, bytes.data(),
                                            uint16_t(filler)),
              QZ_RC_OK);
    qz_template *encoded = nullptr;
    EXPECT_EQ(qz_multitemplate_encode(multitemplate, &encoded), QZ_RC_OK);
    qz_multitemplate_delete(multitemplate);
    const std::string padded(reinterpret_cast<const char *>(qz_template_get_data(encoded)),
                             qz_template_get_data_size(encoded));
    qz_template_delete(encoded);
    // The header carries the length of what follows, so it is made anew for the longer data.
    return template_header(0, uint32_t(padded.size())) + padded;
}

// The size of slot 0's template file that the log last reported after an update; 0 when none.
int updated_size(const LogCapture &log)
{
    // Later lines replace earlier ones, so a caller sees the state after the last update and 0 if
    // none was logged.
    const std::string said = "Updated TemplateSize of #F0 = ";
    int size = 0;
    for (const LogCapture::Line &line : log.lines()) {
        const size_t at = line.message.find(said);
        if (at != std::string::npos)
            size = std::stoi(line.message.substr(at + said.size()));
    }
    return size;
}

} // namespace

TEST(RealPrints, EnrolAuthenticateAndRemoveAFinger)
{
    SKIP_WITHOUT_SHARED_FINGERS();
    const Print &finger = print("a001_03p.pgm"), &other = print("a001_04p.pgm");
    Phone phone;
    phone.boot();

    ASSERT_EQ(Service::enroll(phone.device, 0), 0);
    const std::vector<Touch> touches = enrolment_touches(finger);
    for (size_t i = 0; i < touches.size(); i++) {
        ASSERT_EQ(phone.touch(touches[i]), (Events{kGood, enrolling(0, "FF000000", int(15 - i))})) << i;
        // After three touches 13 are left, and the repeat must still say 13. The single-frame
        // touch that follows is refused as too fast and costs nothing either, since the next round
        // expects 12.
        if (i == 2) {
            EXPECT_EQ(phone.touch(touches[i]), (Events{kGood, enrolling(0, "FF000000", 13)}))
                << "a repeated touch does not count";
            EXPECT_EQ(phone.touch(Touch(touches[3].begin(), touches[3].begin() + 1)), Events{kTooFast});
        }
    }
    EXPECT_TRUE(phone.is_idle());

    const std::string file = phone.root.read(finger_file(0, 0));
    ASSERT_GT(file.size(), 14u);
    // The text holds zero bytes, so its length is given explicitly; without it the string would
    // end after the third byte.
    EXPECT_EQ(file.substr(0, 6), std::string("tq\2\0\0\0", 6));
    // The header goes on with the type at offset 6 and the length of the remaining bytes at offset
    // 10.
    EXPECT_EQ(le32(file, 6), 80u) << "a multitemplate";
    EXPECT_EQ(le32(file, 10), file.size() - 14);
    struct stat status;
    ASSERT_EQ(stat(phone.root.host_path(finger_file(0, 0)).c_str(), &status), 0);
    // Readable and writable by the owner alone.
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    for (const Touch &touch : other_touches(finger)) {
        EXPECT_EQ(authenticate(phone, touch), (Events{kGood, recognised(0, "FF000000")}));
        EXPECT_TRUE(phone.is_idle()) << "a recognised touch ends the authentication";
    }
    // A stranger's touch does not end the authentication, so the genuine touch after it is made
    // without a new request.
    EXPECT_EQ(authenticate(phone, touch_at(other, 0, 0)), not_recognised(0));
    EXPECT_EQ(phone.touch(other_touches(finger)[1]), (Events{kGood, recognised(0, "FF000000")}))
        << "the authentication stayed in force";

    // Asks again while the result is being delivered. The module has to end the old authentication
    // before it reports, or it would wipe out this new one, and the second touch below would not
    // be recognised.
    phone.service.on_message = [&](const fingerprint_msg_t &message) {
        if (message.type == FINGERPRINT_AUTHENTICATED)
            phone.authenticate();
    };
    phone.authenticate();
    for (int i = 2; i < 4; i++)
        EXPECT_EQ(phone.touch(other_touches(finger)[i]), (Events{kGood, recognised(0, "FF000000")}))
            << "an authentication asked for from inside the result stands";
    phone.service.on_message = nullptr;
    // The last result left a fresh authentication behind, which has to end before the next steps.
    phone.device->cancel(phone.device);

    // The learnt templates reach the file once the updates are done, which a reload waits for.
    phone.device->set_active_group(phone.device, 0, "");
    EXPECT_GT(phone.log.count("Updated TemplateSize of #F0"), 0);
    const std::string updated = phone.root.read(finger_file(0, 0));
    // An update changes the size of the data, so the length in the header must have been rewritten
    // with it.
    EXPECT_EQ(le32(updated, 10), updated.size() - 14);
    EXPECT_EQ(authenticate(phone, touches[5]), (Events{kGood, recognised(0, "FF000000")}));

    ASSERT_EQ(Service::enroll(phone.device, 0), 0);
    // Sixteen are still wanted: the touch was matched against the stored finger and not counted
    // for the new one, which would take the second slot.
    EXPECT_EQ(phone.touch(touches[5]), (Events{kGood, enrolling(0, "FF001111", 16)}))
        << "an enrolled finger is not enrolled again";
    phone.device->cancel(phone.device);

    EXPECT_EQ(phone.device->remove(phone.device, 0, 0xFF000000), 0);
    EXPECT_EQ(phone.service.take_events(), Events{"removed group 0 finger FF000000"});
    EXPECT_FALSE(phone.root.exists(finger_file(0, 0)));
    // The finger must be gone from memory too, not only from the disk.
    EXPECT_EQ(authenticate(phone, other_touches(finger)[0]), not_recognised(0));
}

TEST(RealPrints, AFingerWhoseFileCannotBeWrittenIsNotEnrolled)
{
    SKIP_WITHOUT_SHARED_FINGERS();
    Phone phone;
    // Puts a folder where the temporary file would go, so the template cannot be written, and the
    // failure shows only at the sixteenth touch.
    phone.root.write(finger_file(0, 0) + ".tmp/in the way", "");
    phone.boot();
    enrol_all_but_the_last(phone, print("a001_05p.pgm"), 0, "FF000000");
    EXPECT_EQ(phone.touch(enrolment_touches(print("a001_05p.pgm")).back()),
              (Events{kGood, "error 2 (unable to process)"}));
    // Although the fingerprint was complete, nothing of it may remain: enrolment is over, no file
    // exists, the finger is not recognised and its slot can be used again.
    EXPECT_TRUE(phone.is_idle());
    EXPECT_FALSE(phone.root.exists(finger_file(0, 0)));
    EXPECT_EQ(authenticate(phone, other_touches(print("a001_05p.pgm"))[0]), not_recognised(0));

    ASSERT_EQ(Service::enroll(phone.device, 0), 0);
    EXPECT_EQ(phone.touch(enrolment_touches(print("a001_05p.pgm"))[0]),
              (Events{kGood, enrolling(0, "FF000000", 15)}))
        << "the slot is free again";
}

TEST(RealPrints, GroupsAreKeptApartAndPersistAcrossAReload)
{
    SKIP_WITHOUT_SHARED_FINGERS();
    const Print &first = print("a001_03p.pgm"), &second = print("a001_07p.pgm");
    // Carries the files from the first phone to the second, which starts with an empty root of its
    // own.
    std::map<std::string, std::string> files;
    {
        Phone phone;
        phone.boot();
        enrol(phone, first, 0, "FF000000");
        // Enrolling in another group loads it first: its slot 0 is free.
        enrol(phone, second, 7, "FF000000");
        // Enrolling in group 7 left that group active, so the finger of group 0 is unknown here.
        // Both fingers have the id FF000000, so only the group in the message tells them apart.
        EXPECT_EQ(authenticate(phone, other_touches(first)[0]), not_recognised(7));
        EXPECT_EQ(phone.touch(other_touches(second)[0]), (Events{kGood, recognised(7, "FF000000")}));
        // The touch before may have started an update. Loading the group waits for it, so the
        // files are read in their final state.
        phone.device->set_active_group(phone.device, 7, "");
        for (const std::string &path : {finger_file(0, 0), finger_file(7, 0)})
            files[path] = phone.root.read(path);
    }
    Phone phone;
    for (const auto &[path, bytes] : files)
        phone.root.write(path, bytes);
    phone.boot();
    // Starts in group 0, where the finger of group 7 must fail; after the change of group it is
    // recognised from its file.
    EXPECT_EQ(authenticate(phone, other_touches(second)[1]), not_recognised(0));
    EXPECT_EQ(phone.touch(other_touches(first)[1]), (Events{kGood, recognised(0, "FF000000")}));
    phone.device->set_active_group(phone.device, 7, "");
    EXPECT_EQ(authenticate(phone, other_touches(second)[2]), (Events{kGood, recognised(7, "FF000000")}));
}

// The service may remove the finger or change the group from inside the result, before the update of the
// recognised finger's template: the update must then write nothing.
TEST(RealPrints, RemovalOrGroupChangeBeforeTheUpdateLeavesNoPhantomFinger)
{
    SKIP_WITHOUT_SHARED_FINGERS();
    const Print &finger = print("a001_04p.pgm");
    Phone phone;
    phone.boot();
    enrol(phone, finger, 0, "FF000000");
    const std::string enrolled = phone.root.read(finger_file(0, 0));

    phone.service.on_message = [&](const fingerprint_msg_t &message) {
        if (message.type == FINGERPRINT_AUTHENTICATED)
            phone.device->set_active_group(phone.device, 7, "");
    };
    EXPECT_EQ(authenticate(phone, other_touches(finger)[0]), (Events{kGood, recognised(0, "FF000000")}))
        << "the group that the verification ran in";
    // Group 7 is loaded once more, from outside the callback, so that a pending update has had its
    // chance before the files are looked at. Neither may group 7 gain a file nor the one in group
    // 0 change.
    phone.device->set_active_group(phone.device, 7, "");
    EXPECT_FALSE(phone.root.exists(finger_file(7, 0)));
    EXPECT_EQ(phone.root.read(finger_file(0, 0)), enrolled);

    // The hook is taken out while group 0 is loaded again and replaced by one that removes the
    // finger.
    phone.service.on_message = nullptr;
    phone.device->set_active_group(phone.device, 0, "");
    phone.service.on_message = [&](const fingerprint_msg_t &message) {
        if (message.type == FINGERPRINT_AUTHENTICATED)
            phone.device->remove(phone.device, 0, 0xFF000000);
    };
    // The removal is reported after the recognition that triggered it. An update running after
    // that would bring the deleted file back, and the reload below would find it.
    EXPECT_EQ(authenticate(phone, other_touches(finger)[1]),
              (Events{kGood, recognised(0, "FF000000"), "removed group 0 finger FF000000"}));
    phone.service.on_message = nullptr;
    phone.device->set_active_group(phone.device, 0, "");
    EXPECT_FALSE(phone.root.exists(finger_file(0, 0)));
    EXPECT_EQ(authenticate(phone, other_touches(finger)[1]), not_recognised(0));
}

// The same road on made-up fingers, so that it is proven where the shared prints are absent.
TEST(MadeUpPrints, EnrolAFingerAndTellItFromAnother)
{
    const Print finger = Print::synthetic(1), stranger = Print::synthetic(3);
    Phone phone;
    phone.boot();
    enrol_whichever_count(phone, finger, 0, "FF000000");
    EXPECT_TRUE(phone.is_idle());

    int recognised_touches = 0;
    // Two of these three touches are enough, since a match may fail on a shifted or turned touch.
    // The stranger gets no such allowance: both of its touches must be refused.
    for (const Touch &touch : {touch_at(finger, 5, -20, 8), touch_at(finger, -10, 30, -6), touch_at(finger, 0, 0)})
        recognised_touches += authenticate(phone, touch) == Events{kGood, recognised(0, "FF000000")};
    EXPECT_GE(recognised_touches, 2);
    for (const Touch &touch : {touch_at(stranger, 0, 0), touch_at(stranger, 10, 25, 5)})
        EXPECT_EQ(authenticate(phone, touch), not_recognised(0));
}

// Pass scores learn once per touch: a failed touch, verified twice, raises them once, and so does the next
// one; the duplicate check of an enrolment never changes them.
void pass_scores_learn_once_per_touch(const Print &finger, const Print &stranger, const Touch &genuine)
{
    Phone phone;
    phone.boot();
    const char *learnt = "#F0, VerifiedScore";
    enrol_whichever_count(phone, finger, 0, "FF000000");
    // The second enrolment is there for its duplicate check, which compares the stranger with the
    // finger already stored. One touch is enough, and the cancel frees the module for
    // authentication.
    ASSERT_EQ(Service::enroll(phone.device, 0), 0);
    ASSERT_EQ(phone.touch(enrolment_touches(stranger)[0]), (Events{kGood, enrolling(0, "FF001111", 15)}));
    phone.device->cancel(phone.device);
    EXPECT_EQ(phone.log.count(learnt), 0) << "the duplicate checks learnt";
    // Enrolment may have logged lines that the counts below would pick up, so they start from an
    // empty log.
    phone.log.clear();

    for (int touch = 1; touch <= 3; touch++) {
        // Each round shifts the stranger by another 10, so no touch repeats an earlier one. After
        // round 2 there must be four failed verifications but only two learning steps.
        EXPECT_EQ(authenticate(phone, touch_at(stranger, 10 * touch, 0)), not_recognised(0));
        EXPECT_EQ(phone.log.count("Recognized FpIndex = -1"), 2 * touch) << "a failed touch is verified twice";
        EXPECT_EQ(phone.log.count(learnt), touch);
    }
    EXPECT_EQ(authenticate(phone, genuine), (Events{kGood, recognised(0, "FF000000")}));
    // Three failed touches and this recognised one make four.
    EXPECT_EQ(phone.log.count(learnt), 4);
}

TEST(RealPrints, PassScoresLearnOncePerTouchAndNotFromEnrolment)
{
    SKIP_WITHOUT_SHARED_FINGERS();
    const Print &finger = print("a001_03p.pgm");
    pass_scores_learn_once_per_touch(finger, print("a001_04p.pgm"), other_touches(finger)[0]);
}

TEST(MadeUpPrints, PassScoresLearnOncePerTouchAndNotFromEnrolment)
{
    const Print finger = Print::synthetic(1);
    pass_scores_learn_once_per_touch(finger, Print::synthetic(3), touch_at(finger, 0, 0));
}

// The same finger enrolled in two groups: a touch recognised in one must not update the other's template
// when the group changes before the update.
TEST(RealPrints, UpdateAfterAGroupChangeLeavesTheOtherGroupsFingerAlone)
{
    SKIP_WITHOUT_SHARED_FINGERS();
    const Print &finger = print("a001_03p.pgm");
    Phone phone;
    phone.boot();
    // Group 7 is enrolled first so that group 0 is the active one afterwards. Both groups then
    // hold the same finger under the same id, so neither the id nor a comparison of prints could
    // tell an update that it has the wrong template.
    enrol(phone, finger, 7, "FF000000");
    enrol(phone, finger, 0, "FF000000");
    const std::string in_seven = phone.root.read(finger_file(7, 0));

    phone.service.on_message = [&](const fingerprint_msg_t &message) {
        if (message.type == FINGERPRINT_AUTHENTICATED)
            phone.device->set_active_group(phone.device, 7, "");
    };
    EXPECT_EQ(authenticate(phone, other_touches(finger)[0]), (Events{kGood, recognised(0, "FF000000")}));
    phone.service.on_message = nullptr;
    // Loads group 7 again from the test itself, which gives a pending update time to finish before
    // the log and the file are checked.
    phone.device->set_active_group(phone.device, 7, "");
    EXPECT_EQ(phone.log.count("Updated TemplateSize"), 0);
    EXPECT_EQ(phone.root.read(finger_file(7, 0)), in_seven);
}

// An update whose file would reach the largest template size stays in memory and is not written; one
// byte less is written.
TEST(MadeUpPrints, AnUpdateThatReachesTheLargestTemplateSizeIsNotWritten)
{
    // The update's growth is measured on one file first, and then two files are built that end at
    // 25000 and at 24999 bytes after the same update.
    const Print finger = Print::synthetic(1);
    std::string enrolled;
    {
        Phone phone;
        phone.boot();
        enrol_whichever_count(phone, finger, 0, "FF000000");
        enrolled = phone.root.read(finger_file(0, 0));
    }
    // Boots a phone with the file and lets the first touch update it; answers the size that the update
    // reached. A freshly booted phone captures that touch alike every time, so its update adds the same
    // bytes to the same file.
    const auto update = [&](Phone &phone, const std::string &file) {
        phone.root.write(finger_file(0, 0), file);
        phone.boot();
        EXPECT_EQ(authenticate(phone, touch_at(finger, 0, 0)), (Events{kGood, recognised(0, "FF000000")}));
        phone.device->set_active_group(phone.device, 0, ""); // waits for the update
        return updated_size(phone.log);
    };
    // The file that is measured carries a filler as well, so it is built in the same way as the
    // two that are tested.
    const std::string measured = with_filler(enrolled, 1000);
    int growth = 0;
    {
        Phone phone;
        growth = update(phone, measured) - int(measured.size());
    }
    // Without an update the size would read as 0 and the growth would be negative, and the sizes
    // below would mean nothing.
    ASSERT_GT(growth, 0);
    const auto file_updated_to = [&](int size) {
        // The result is size - growth bytes long, because the filler adds its own length and three
        // bytes to the enrolled file, and the update then brings it to exactly the size asked for.
        // An enrolled file that is already too large would make the subtraction wrap around.
        return with_filler(enrolled, size_t(size - growth) - enrolled.size() - 3);
    };

    {
        Phone phone;
        const std::string largest = file_updated_to(25000);
        // The size is logged although nothing is written, so it tells what the template in memory
        // reached.
        EXPECT_EQ(update(phone, largest), 25000);
        EXPECT_EQ(phone.log.count("UpdateStorage Failed, TemplateSize is Max"), 1);
        // Comparing inside EXPECT_TRUE keeps a failure from printing both files in full.
        EXPECT_TRUE(phone.root.read(finger_file(0, 0)) == largest) << "the file was written";
    }
    {
        Phone phone;
        const std::string below = file_updated_to(24999);
        EXPECT_EQ(update(phone, below), 24999);
        EXPECT_EQ(phone.log.count("TemplateSize is Max"), 0);
        const std::string written = phone.root.read(finger_file(0, 0));
        EXPECT_EQ(written.size(), 24999u);
        // The written file must also be consistent in itself: its header gives the grown length,
        // not that of the file it was loaded from.
        EXPECT_EQ(le32(written, 10), written.size() - 14);
        EXPECT_FALSE(written == below) << "the file was not written";
    }
}
