// The phone protocol: each phone (a user group of one finger or a few) is enrolled through the template
// store as the HAL enrols, then meets a chronological series of touches through the store as the work
// thread handles them: verification against every loaded finger, the decision by the learned pass scores,
// their learning from passes and failures, the template update of a recognised touch (waited for, as the
// finger-up wait gives it time to end) and the per-touch reset. Impostor touches of fingers that the phone
// does not hold come at a fixed rate into the same series. The same touches are also decided without
// learning: each by the group as it is loaded from its files, before any touch was learnt from.
#include <errno.h>
#include <ftw.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "hal/enroll_verify_lib.h"
#include "hal/tarq_env_settings.h"
#include "hal/tarq_fp_adaptor.h"
#include "hal/tarq_fp_control_flow.h"
#include "platform/path.h"
#include "tools/accuracy/measure.h"
#include "tools/accuracy/rates.h"

namespace accuracy
{
namespace
{

// A compile-time constant, because it is the array length in TouchRecord. It is also the stride of
// the enrolment records from one phone to the next.
constexpr int kSlots = get_MaxSupprotedFingerprint();

// Counting starts at 1, so the zero of a record that was never written is not mistaken for a real
// outcome.
enum PhoneEnrolOutcome : int32_t { kEnrolled = 1, kNoSlot, kNoStart, kRefused, kNoPlace, kUnfinished };

// Lives in memory shared between processes, so it holds plain numbers and no pointers. The slot is
// negative when none was free. drawn includes the touches that were too small or not counted.
struct PhoneEnrol {
    int32_t outcome, slot, size;
    int32_t drawn, counted, overlapping, duplicate, too_small;
};

// Planned completely in the parent before the workers fork. A touch for which no place was found
// stays in the series with placed false and ends up as unverified.
struct PhoneTouch {
    int finger, impression, index; // the toucher's; index seeds the draws of the touch
    int owner;                     // the toucher's place on the phone, -1 for an impostor
    Placement placement;
    bool placed;
};

// Touch t of a phone has its records at (first + t) * 2 + learning. With first 10 and t 3 that is
// 26 without learning and 27 with it.
struct Phone {
    std::vector<int> fingers; // in the order they are enrolled
    std::vector<PhoneTouch> touches;
    size_t first; // of its touches in the records
};

// One touch, decided with learning or without.
struct TouchRecord {
    int32_t verified;   // 0 when the touch gave no usable image, even touched again
    int32_t too_small;  // times touched again
    int32_t recognised; // slot, or -1
    // The rated area of the image that was verified; it stays 0 when there was none.
    uint16_t area;
    // The store's last score for each slot after the touch; slots without a finger keep 0.
    uint16_t score[kSlots];
    int32_t pass_score[kSlots]; // in force when touched
    int32_t size[kSlots];       // after the touch and its update
};

// The vectors are filled before the fork and only read by the workers, each of which sees its own
// copy. The three pointers lead into shared mappings, the one way by which results come back to
// the parent.
struct Measurement {
    const Options *options;
    std::vector<Finger> fingers;
    std::vector<Phone> phones;
    size_t touches;
    // Shared with the workers.
    PhoneEnrol *enrolled; // phone x kSlots, by place on the phone
    TouchRecord *records; // (touch x 2) + learning
    StageTime *times;     // per worker x stage
};

// The capture flow's result for a still touch: the current image and its area, as the store reads them.
bool capture(const Print &print, const Placement &placement, int least_area, StageTime *times)
{
    std::vector<uint8_t> touch = cut_touch(print, placement);
    uint16_t area = 0;
    const bool usable = enhance_and_rate(&touch, least_area, times, &area);
    // Fills the module's global image directly, even when the touch is too small, so callers reset
    // the module after each capture, whatever it answered. The copy is as long as the module's
    // buffer, so the touch has to be at least that large.
    memcpy(imageInfo.current, touch.data(), sizeof imageInfo.current);
    imageInfo.area = area;
    return usable;
}

// Enrols a finger's first impression through the store, touch by touch as the work thread feeds it, until
// the store has counted its touches.
void enrol(const Measurement &m, const Finger &finger, uint32_t gid, PhoneEnrol *record, StageTime *times)
{
    *record = {};
    // The next free slot is noted before the enrolment starts, and the finger is looked up there
    // at the end. This relies on the store filling exactly that slot.
    record->slot = getNextEmptyFingerprintIndex();
    if (record->slot < 0) {
        record->outcome = kNoSlot;
        return;
    }
    if (Tarq_Enroll_Initialize(gid) != 0) {
        record->outcome = kNoStart;
        return;
    }
    const Print &print = finger.impressions.front();
    const Foreground foreground = find_foreground(print);
    // The seed depends on the file name and the salt alone, so a finger is enrolled with the same
    // draws whichever worker or phone it falls to.
    Draw draw(seed_of(file_of(print), kEnrolSalt));
    Placement last;
    // The store alone decides when enough touches have been counted. The limit on drawn touches
    // keeps a print whose touches are refused again and again from looping for ever.
    while (getEnrollmentRemain() > 0) {
        Placement placement;
        // The limit is tested first, so no 101st place is drawn. The first touch has no
        // predecessor to step away from and passes a null pointer.
        if (record->drawn == kMostEnrolTouches ||
            !place_enrolment_touch(m.options->placing, foreground, &draw, record->drawn ? &last : nullptr,
                                   &placement)) {
            // An enrolment that has been started is stopped before giving up. The outcome is told
            // from the count: 100 drawn touches mean it did not finish, fewer mean that no place
            // was found.
            Enroll_Stop(0);
            record->outcome = record->drawn == kMostEnrolTouches ? kUnfinished : kNoPlace;
            return;
        }
        // Remembered before the touch is judged, so the walk goes on from a refused touch too.
        last = placement;
        record->drawn++;
        // A touch too small gets no further than the capture.
        if (!capture(print, placement, get_MinEnrollArea(), times)) {
            record->too_small++;
            // The unusable image is already in the module's global state and is reset before the
            // next capture.
            resetParameter_enroll_verify();
            continue;
        }
        int counted;
        {
            Timer t{&times[kEnrolTouch]};
            counted = Tarq_Enrollment();
        }
        resetParameter_enroll_verify();
        if (counted == TARQ_UNABLE_TO_PROCESS) {
            record->outcome = kRefused;
            return;
        }
        // Each comparison adds 0 or 1: -1 is a touch taken for an enrolled finger, -2 one on a
        // place touched before, 0 one that was counted. Another answer would show up in drawn
        // only.
        record->duplicate += counted == -1;
        record->overlapping += counted == -2;
        record->counted += counted == 0;
    }
    // A full count is not enough: the finger passes for enrolled only if the store can report on
    // its slot, which also gives the template size.
    finger_scores scores;
    if (!Lib_getFingerScores(record->slot, &scores)) {
        record->outcome = kRefused;
        return;
    }
    record->size = scores.size;
    record->outcome = kEnrolled;
}

// Plays one touch through the store and fills the record for this mode. The pass scores are read
// before the verification, as they are the ones in force for this decision; scores and sizes are
// read after it and after the update. Each early return leaves verified at 0, and the evaluation
// then leaves the touch out.
void touch_phone(const Measurement &m, const Phone &phone, size_t t, bool learning, StageTime *times)
{
    const PhoneTouch &touch = phone.touches[t];
    TouchRecord &record = m.records[(phone.first + t) * 2 + learning];
    record = {};
    // Zero is a valid slot, so clearing the record would otherwise read as a recognition of the
    // first finger.
    record.recognised = -1;
    for (int s = 0; s < kSlots; s++) {
        finger_scores scores;
        if (Lib_getFingerScores(s, &scores))
            record.pass_score[s] = scores.pass_score;
    }
    if (!touch.placed)
        return;
    const Print &print = m.fingers[size_t(touch.finger)].impressions[size_t(touch.impression)];
    // Genuine and impostor touches of the same print draw from different streams. The salts match
    // those with which the parent drew the first placement.
    const uint64_t salt = touch.owner >= 0 ? kProbeSalt : kImpostorSalt;
    // The first placement was drawn by the parent; retouches continue the stream of that touch.
    Draw draw(seed_of(file_of(print), salt + uint64_t(touch.index) * 1000 + 1));
    Placement placement = touch.placement;
    const Foreground foreground = find_foreground(print);
    while (!capture(print, placement, get_MinVerifyArea(), times)) {
        // A touch too small is reported as partial and ends without a verification.
        resetParameter_enroll_verify();
        // Counts before comparing: with a limit of 10, a touch may be repeated 10 times, and the
        // 11th image that is too small ends it with too_small at 11. A print without another place
        // ends it as well.
        if (++record.too_small > kMostRetouches ||
            !place_later_touch(m.options->placing, foreground, &draw, &placement))
            return;
    }
    record.verified = 1;
    record.area = getImageArea();
    {
        Timer timer{&times[kTouch]};
        Tarq_Verification(VERIFY_FOR_AUTHENTICATION);
    }
    // Read before the reset below, and needed at once to choose what follows the decision.
    record.recognised = getRecognizedFpIndex();
    if (record.recognised >= 0) {
        if (learning) {
            Timer timer{&times[kUpdate]};
            // Waiting for the update lets the sizes read below, and the next touch, see its
            // result. Without the wait the figures would depend on timing.
            updateAll();
            Tarq_WaitForUpdates();
        } else {
            // With learning off no update is started; the recognised touch is handed to this call
            // instead.
            VerifyDleteTemplate();
        }
    }
    resetParameter_enroll_verify();
    // Read after the reset, so the code counts on the last score and the size outliving it.
    for (int s = 0; s < kSlots; s++) {
        finger_scores scores;
        if (Lib_getFingerScores(s, &scores)) {
            record.score[s] = scores.last_score;
            record.size[s] = scores.size;
        }
    }
}

// remove deletes files as well as empty folders. A result other than 0 makes nftw stop the walk.
int remove_entry(const char *path, const struct stat *, int, struct FTW *)
{
    return remove(path);
}

// Each phone keeps its files under a path root of its own, in memory where there is a tmpfs.
std::string make_root()
{
    // /dev/shm is taken only if it is a folder and writable; otherwise TMPDIR, and /tmp when that
    // is not set.
    struct stat status;
    std::string base =
        stat("/dev/shm", &status) == 0 && S_ISDIR(status.st_mode) && access("/dev/shm", W_OK) == 0
            ? "/dev/shm"
            : (getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp");
    std::string folder = base + "/fp_accuracy.XXXXXX";
    // mkdtemp replaces the six X in the string's own buffer and creates a folder with a unique
    // name, so parallel workers don't meet in one. The exit on failure ends the worker with an
    // error, which in_workers reports to the parent.
    if (!mkdtemp(&folder[0])) {
        perror(folder.c_str());
        exit(1);
    }
    // The existing value is overwritten, because a worker that measures several phones needs a new
    // root for each.
    setenv(PLATFORM_ROOT_VARIABLE, folder.c_str(), 1);
    return folder;
}

// Runs one phone from an empty root to its removal: enrolment of its fingers, the series without
// learning, then the series with learning. The root is set before the store is first initialised,
// so that its files land there. It writes only to the records of phone p and to the caller's row
// of times, so workers need no locks.
void measure_phone_series(const Measurement &m, size_t p, StageTime *times)
{
    const Phone &phone = m.phones[p];
    const std::string root = make_root();
    initializeParameter_tarq_enroll_verify_handler();
    const auto gid = uint32_t(p);
    // This row is indexed by the finger's place on the phone, not by its slot; the slot is stored
    // inside each entry.
    PhoneEnrol *enrolled = m.enrolled + p * kSlots;
    template_Initialize(gid);
    bool any = false;
    for (size_t i = 0; i < phone.fingers.size(); i++) {
        enrol(m, m.fingers[size_t(phone.fingers[i])], gid, &enrolled[i], times);
        any = any || enrolled[i].outcome == kEnrolled;
    }
    // The pass without learning has to come first: it starts no template updates, so both passes
    // begin with the templates as enrolled. In the reverse order it would load files that learning
    // had already changed.
    for (const bool learning : {false, true}) {
        // With no finger enrolled the touch records stay zeroed and count as unverified.
        if (!any)
            break;
        // The group as the phone loads it: the enrolled templates, pass scores at their floors.
        template_Initialize(gid);
        for (size_t t = 0; t < phone.touches.size(); t++) {
            // Loading the group again before every touch keeps one decision from influencing the
            // next. The learning pass loads it once, above, and carries its state through the
            // whole series.
            if (!learning) {
                Timer timer{&times[kLoad]};
                template_Initialize(gid);
            }
            touch_phone(m, phone, t, learning, times);
        }
    }
    Enroll_RemoveAll();
    // FTW_DEPTH visits the contents before their folder, which must be empty to be removed.
    // FTW_PHYS keeps the walk from following symbolic links out of the root.
    nftw(root.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

// The default covers kUnfinished and also the 0 of a record that was never filled.
const char *outcome_name(int32_t outcome)
{
    switch (outcome) {
    case kEnrolled:
        return "enrolled";
    case kNoSlot:
        return "no free slot";
    case kNoStart:
        return "the enrolment did not start";
    case kRefused:
        return "the enrolment failed";
    case kNoPlace:
        return "no room for a touch on the print";
    default:
        return "the enrolment did not finish";
    }
}

// Counts of one part of the series.
struct Tally {
    // other_finger and partial are parts of rejected, not additions to it: a genuine touch that
    // opens another finger's slot is a rejection too.
    long genuine = 0, rejected = 0, other_finger = 0, partial = 0, impostor = 0, accepted = 0;
    std::string rates() const
    {
        // Without touches the rate reads 0.0 instead of dividing by zero. 3 rejections of 40
        // genuine touches give 7.5 %.
        return format("FRR %5.1f %% (%4ld of %4ld)   impostors %3ld of %4ld",
                      genuine ? 100.0 * rejected / genuine : 0.0, rejected, genuine, accepted, impostor);
    }
};

// The evaluation of one mode. The tallies and pass scores are kept for the whole series and for
// its first and last third, so that the effect of learning over time can be seen.
struct Outcome {
    Tally all, first, last;
    std::vector<uint16_t> genuine_scores, impostor_scores;
    std::vector<uint16_t> pass_first, pass_last, pass_all;
    long unverified = 0;
};

} // namespace

// Plans all touches, lets the workers play the phones, then evaluates the records in the parent
// alone. Since the plan and its seeds are fixed before the fork, the error rates don't depend on
// how phones are spread over workers. Answers 0 only if at least one finger was enrolled, the
// files were written and the plots, when wanted, were drawn.
int measure_phone(const Options &options, std::vector<Finger> fingers,
                  const std::vector<std::string> &skipped)
{
    Measurement m;
    m.options = &options;
    m.fingers = std::move(fingers);
    const size_t n = m.fingers.size();
    const size_t per_phone = size_t(options.fingers_per_phone);

    // The series of each phone, in the order of time: impression after impression of its fingers (a finger
    // of one impression touches it again), a few touches of each, and after every few of them one touch of
    // a finger that the phone does not hold.
    int one_impression = 0;
    m.touches = 0;
    // Neighbouring fingers share a phone: 5 fingers at 2 for each phone give the groups 0 and 1, 2
    // and 3, and 4 alone.
    for (size_t first = 0; first < n; first += per_phone) {
        Phone phone;
        phone.first = m.touches;
        size_t most = 0;
        for (size_t f = first; f < std::min(n, first + per_phone); f++) {
            phone.fingers.push_back(int(f));
            most = std::max(most, m.fingers[f].impressions.size());
            one_impression += m.fingers[f].impressions.size() == 1;
        }
        // Every finger outside this phone can be its impostor. If one phone holds all the fingers
        // the list is empty, and the series has no impostor touches.
        std::vector<int> strangers;
        for (size_t f = 0; f < n; f++)
            if (f < first || f >= first + per_phone)
                strangers.push_back(int(f));
        // One stream for each phone, seeded by its first finger's name, chooses the impostors.
        Draw pick(seed_of(m.fingers[first].name, kImpostorSalt));
        long genuine = 0;
        int impostors = 0;
        // Impression 0 is the enrolled one, so the rounds start at 1 unless no finger of the phone
        // has more. Within a round the fingers take turns: for A and B with 2 probes the order is
        // A, B, A, B, and then comes the next impression.
        for (size_t i = most > 1 ? 1 : 0; i < most; i++)
            for (int k = 0; k < options.probes; k++)
                for (size_t owner = 0; owner < phone.fingers.size(); owner++) {
                    const Finger &finger = m.fingers[size_t(phone.fingers[owner])];
                    // A finger with one impression is touched on that one in each round; one with
                    // several drops out when its impressions run out.
                    const size_t impression = finger.impressions.size() == 1 ? 0 : i;
                    if (impression >= finger.impressions.size())
                        continue;
                    const Print &print = finger.impressions[impression];
                    PhoneTouch touch{phone.fingers[owner], int(impression), k, int(owner), {}, false};
                    // The probes protocol's seeds: both protocols meet the same genuine touches.
                    Draw draw(seed_of(file_of(print), kProbeSalt + uint64_t(k) * 1000));
                    touch.placed =
                        place_later_touch(options.placing, find_foreground(print), &draw, &touch.placement);
                    // Added even when no place was found, so positions in the series and the
                    // spacing of the impostors don't shift.
                    phone.touches.push_back(touch);
                    // With a value of 2, an impostor follows the 2nd, 4th and 6th genuine touch,
                    // counted over all fingers of the phone.
                    if (++genuine % options.impostor_every != 0 || strangers.empty())
                        continue;
                    // The stranger is drawn first and its impression second, both from the same
                    // stream. Swapping the two draws would change the series of every phone that
                    // meets impostors.
                    const int stranger = strangers[pick.next() % strangers.size()];
                    const Finger &other = m.fingers[size_t(stranger)];
                    const int other_impression = int(pick.next() % other.impressions.size());
                    const Print &other_print = other.impressions[size_t(other_impression)];
                    // The index keeps counting through the phone's series and enters the seed, so
                    // a print chosen twice gets a different seed each time. The owner -1 marks the
                    // touch as an impostor's.
                    PhoneTouch impostor{stranger, other_impression, impostors++, -1, {}, false};
                    Draw at(seed_of(file_of(other_print), kImpostorSalt + uint64_t(impostor.index) * 1000));
                    impostor.placed = place_later_touch(options.placing, find_foreground(other_print), &at,
                                                        &impostor.placement);
                    phone.touches.push_back(impostor);
                }
        m.touches += phone.touches.size();
        m.phones.push_back(std::move(phone));
    }
    const size_t phones = m.phones.size();
    // The arrays have to be mapped before the fork to be common to all processes. Anonymous
    // mappings start out as zeros, which the outcome and verified fields rely on.
    m.enrolled = shared_array<PhoneEnrol>(phones * kSlots);
    m.records = shared_array<TouchRecord>(m.touches * 2);
    m.times = shared_array<StageTime>(size_t(options.jobs) * kStages);

    const double started = now();
    // One item is a whole phone, as its touches depend on one another. Each worker adds to its own
    // row of times.
    if (!in_workers(options.jobs, phones,
                    [&](int w, size_t p) { measure_phone_series(m, p, &m.times[w * kStages]); })) {
        fprintf(stderr, "fp_accuracy: a phone worker failed\n");
        return 1;
    }
    const double finished = now();

    // The figures, with learning and without.
    Outcome outcomes[2];
    std::string scores_csv = "learning,phone,position,kind,enrolled_finger,probe_finger,probe_impression,"
                             "probe_touch,score,pass_score,accepted,template_size,area\n";
    int enrolled = 0;
    long drawn = 0, counted = 0, overlapping = 0, duplicate = 0, too_small = 0;
    std::vector<uint16_t> enrolled_sizes, final_sizes;
    int at_most = 0;
    std::string not_enrolled;
    for (size_t p = 0; p < phones; p++) {
        const Phone &phone = m.phones[p];
        const PhoneEnrol *e = m.enrolled + p * kSlots;
        for (size_t i = 0; i < phone.fingers.size(); i++) {
            // The touch counts include fingers whose enrolment failed; the template sizes below do
            // not.
            drawn += e[i].drawn;
            counted += e[i].counted;
            overlapping += e[i].overlapping;
            duplicate += e[i].duplicate;
            too_small += e[i].too_small;
            if (e[i].outcome == kEnrolled) {
                enrolled++;
                // Capped at 65535, because percentile works on 16-bit values.
                enrolled_sizes.push_back(uint16_t(std::min(e[i].size, 65535)));
                if (!phone.touches.empty()) {
                    const int32_t size =
                        m.records[(phone.first + phone.touches.size() - 1) * 2 + 1].size[e[i].slot];
                    final_sizes.push_back(uint16_t(std::min(size, 65535)));
                    at_most += size >= get_MaxTemplateSize();
                }
            } else {
                not_enrolled +=
                    format("  finger %s not enrolled: %s\n", m.fingers[size_t(phone.fingers[i])].name.c_str(),
                           outcome_name(e[i].outcome));
            }
        }
        const size_t count = phone.touches.size();
        for (int learning = 0; learning < 2; learning++) {
            Outcome &o = outcomes[learning];
            for (size_t t = 0; t < count; t++) {
                const PhoneTouch &touch = phone.touches[t];
                const TouchRecord &r = m.records[(phone.first + t) * 2 + size_t(learning)];
                // A finger that was not enrolled cannot be recognised, and its touches would count
                // as false rejections. Impostor touches have no owner and always stay in.
                if (touch.owner >= 0 && e[touch.owner].outcome != kEnrolled)
                    continue;
                if (!r.verified) {
                    // Adds 0 or 1, so only the learning pass counts here. Both passes use the same
                    // placements and seeds, and counting both would report each touch twice.
                    o.unverified += learning;
                    continue;
                }
                // Thirds of the phone's own series, by position: of 10 touches, 0 to 3 form the
                // first third and 7 to 9 the last. The multiplication avoids the rounding of a
                // division.
                Tally *parts[3] = {&o.all, t * 3 < count ? &o.first : nullptr,
                                   t * 3 >= 2 * count ? &o.last : nullptr};
                const Finger &toucher = m.fingers[size_t(touch.finger)];
                for (Tally *part : parts) {
                    if (!part)
                        continue;
                    if (touch.owner >= 0) {
                        // Being recognised is not enough for a genuine touch; it has to be the
                        // slot of its own finger.
                        const bool own = r.recognised == e[touch.owner].slot;
                        part->genuine++;
                        part->rejected += !own;
                        part->other_finger += !own && r.recognised >= 0;
                        part->partial += r.recognised < 0 && r.area < get_ShowPartialTHD();
                    } else {
                        part->impostor++;
                        // For a stranger, recognition as any finger of the phone is a false
                        // acceptance.
                        part->accepted += r.recognised >= 0;
                    }
                }
                if (touch.owner >= 0) {
                    // The pass score that the toucher's own finger had before this touch.
                    const auto pass = uint16_t(r.pass_score[e[touch.owner].slot]);
                    o.pass_all.push_back(pass);
                    if (parts[1])
                        o.pass_first.push_back(pass);
                    if (parts[2])
                        o.pass_last.push_back(pass);
                }
                // Every pair of the touch and a finger on the phone gives a score.
                for (size_t i = 0; i < phone.fingers.size(); i++) {
                    if (e[i].outcome != kEnrolled)
                        continue;
                    const int slot = e[i].slot;
                    // A genuine touch is also an impostor to the other fingers of its phone: with
                    // two enrolled, it gives one genuine and one impostor score. The owner -1
                    // equals no place, so a stranger gives impostor scores only.
                    const bool genuine = touch.owner == int(i);
                    (genuine ? o.genuine_scores : o.impostor_scores).push_back(r.score[slot]);
                    scores_csv +=
                        format("%d,%zu,%zu,%s,", learning, p, t, genuine ? "genuine" : "impostor") +
                        csv_field(m.fingers[size_t(phone.fingers[i])].name) + "," + csv_field(toucher.name) +
                        "," + csv_field(toucher.impressions[size_t(touch.impression)].impression) +
                        format(",%d,%u,%d,%d,%d,%u\n", touch.index, r.score[slot], r.pass_score[slot],
                               r.recognised == slot ? 1 : 0, r.size[slot], r.area);
                }
            }
        }
    }

    const std::string title = options.title.empty() ? options.prints : options.title;
    std::string report = format("Accuracy of the module's algorithm on %s, phone protocol\n", title.c_str());
    report += format(
        "  %zu phones of up to %d finger(s), %zu fingers; touches of %d x %d pixels (500 dpi), %s\n", phones,
        options.fingers_per_phone, n, kTouchCols, kTouchRows, placing_text(options.placing).c_str());
    // The average is a whole number, rounded down.
    report += format("  each phone: its fingers enrolled through the template store, then a series of %zu "
                     "touches on average: %d of each later impression in turn, and after every %d of them a "
                     "touch of a finger the phone does not hold\n",
                     phones ? m.touches / phones : 0, options.probes, options.impostor_every);
    report +=
        "  the retry with the backed-up second frame is not made: a still print has no second frame, and "
        "the retried verification would see the same image\n";
    for (const std::string &s : skipped)
        report += "  skipped " + s + "\n";
    if (one_impression > 0)
        report += format("  %d finger(s) have a single impression: their touches are other touches of the "
                         "enrolled impression, which is easier than a second impression would be\n",
                         one_impression);
    report += not_enrolled;
    report +=
        format("Enrolment through the store: %d of %zu fingers, %ld touches counted of %ld drawn (%ld on a "
               "place touched before, %ld taken for an enrolled finger, %ld rated too small)\n",
               enrolled, n, counted, drawn, overlapping, duplicate, too_small);
    report +=
        format("Template sizes: %u / %u / %u bytes (smallest, median, largest) after enrolment, %u / %u / "
               "%u after the series; %d reached %d bytes, from where the file is no longer rewritten\n",
               percentile(enrolled_sizes, 0), percentile(enrolled_sizes, 0.5), percentile(enrolled_sizes, 1),
               percentile(final_sizes, 0), percentile(final_sizes, 0.5), percentile(final_sizes, 1), at_most,
               get_MaxTemplateSize());
    if (enrolled == 0)
        report += "  NOT MEASURED: no finger could be enrolled, so there is no verification to measure.\n";
    const char *names[2] = {"without learning", "with learning"};
    EqualError eers[2];
    std::vector<RatePoint> curves[2];
    for (int learning = 1; learning >= 0; learning--) {
        const Outcome &o = outcomes[learning];
        // The curve rests on the raw scores against one common threshold, so its equal error rate
        // can differ from the rates at the module's decision, where each finger has its own pass
        // score.
        curves[learning] = det_curve(o.genuine_scores, o.impostor_scores);
        eers[learning] = equal_error_rate(curves[learning]);
        report += format("At the module's decision, %s:\n", names[learning]);
        report += "  whole series   " + o.all.rates() + "\n";
        report += "  first third    " + o.first.rates() + "\n";
        report += "  last third     " + o.last.rates() + "\n";
        report += format("  of the rejections, %ld were reported as partial (area below %d mm2)",
                         o.all.partial, get_ShowPartialTHD());
        if (o.all.other_finger)
            report += format(" and %ld recognised another finger of the phone", o.all.other_finger);
        report += "\n";
        report += format("  pass score at genuine touches: median %u (first third %u, last third %u), "
                         "largest %u\n",
                         percentile(o.pass_all, 0.5), percentile(o.pass_first, 0.5),
                         percentile(o.pass_last, 0.5), percentile(o.pass_all, 1));
        report += format("  EER of the series' scores %.2f %% at score %u\n", 100 * eers[learning].rate,
                         eers[learning].threshold);
        report += distribution("genuine", o.genuine_scores) + distribution("impostor", o.impostor_scores);
    }
    // Taken from the learning pass, the only one that counts them.
    if (outcomes[1].unverified)
        report +=
            format("  %ld touches gave no usable image even touched %d times again, and were left out\n",
                   outcomes[1].unverified, kMostRetouches);
    report +=
        format("Time: %.1f s with %d worker(s); wall-clock milliseconds per call (the workers share the "
               "cores):\n",
               finished - started, options.jobs);
    std::string summary_csv = "key,value\n";
    stage_times(m.times, options.jobs, &report, &summary_csv);
    fputs(report.c_str(), stdout);

    summary_csv += format("protocol,phone\nfingers,%zu\nenrolled,%d\ntemplate_bytes_enrolled,%u\n"
                          "template_bytes_learnt,%u\n",
                          n, enrolled, percentile(enrolled_sizes, 0.5), percentile(final_sizes, 0.5));
    // The figures with learning carry the plain names, the others the suffix: det.csv and
    // det_without_learning.csv. The same suffix forms the keys of the summary.
    const char *suffix[2] = {"_without_learning", ""};
    for (int learning = 0; learning < 2; learning++) {
        const Tally &a = outcomes[learning].all;
        const Tally &f = outcomes[learning].first;
        const Tally &l = outcomes[learning].last;
        const char *s = suffix[learning];
        // Each argument pair is a suffix and its value, in the order of the text. Rates without
        // any attempts are written as 0.
        summary_csv +=
            format("genuine_attempts%s,%ld\ngenuine_rejected%s,%ld\nfrr%s,%.6f\n"
                   "impostor_attempts%s,%ld\nimpostor_accepted%s,%ld\nfar%s,%.8f\n"
                   "frr_first_third%s,%.6f\nfrr_last_third%s,%.6f\n"
                   "impostor_accepted_first_third%s,%ld\nimpostor_accepted_last_third%s,%ld\n"
                   "impostor_attempts_first_third%s,%ld\nimpostor_attempts_last_third%s,%ld\n"
                   "eer%s,%.6f\neer_threshold%s,%u\n",
                   s, a.genuine, s, a.rejected, s, a.genuine ? double(a.rejected) / double(a.genuine) : 0, s,
                   a.impostor, s, a.accepted, s, a.impostor ? double(a.accepted) / double(a.impostor) : 0, s,
                   f.genuine ? double(f.rejected) / double(f.genuine) : 0, s,
                   l.genuine ? double(l.rejected) / double(l.genuine) : 0, s, f.accepted, s, l.accepted, s,
                   f.impostor, s, l.impostor, s, eers[learning].rate, s, eers[learning].threshold);
    }
    const std::string out = options.output + "/";
    for (int learning = 0; learning < 2; learning++) {
        std::string det_csv = "threshold,far,frr\n";
        for (const RatePoint &point : curves[learning])
            det_csv += format("%u,%.8f,%.8f\n", point.threshold, point.far, point.frr);
        // write_text has already printed the reason, so the run just ends with an error. Files
        // written before stay in place.
        if (!write_text(out + "det" + suffix[learning] + ".csv", det_csv))
            return 1;
    }
    if (!write_text(out + "report.txt", report) || !write_text(out + "scores.csv", scores_csv) ||
        !write_text(out + "summary.csv", summary_csv))
        return 1;
    // The files are written even when nothing was enrolled, so that the report can show why; the
    // exit code still tells of the failure, and no plots are tried.
    if (enrolled == 0)
        return 1;
    // Comes last, as the plotter is given only the output folder and the title. If it fails the
    // exit code is 1, but the report and the CSV files remain.
    if (options.plots && !run_plotter(options))
        return 1;
    return 0;
}

} // namespace accuracy
