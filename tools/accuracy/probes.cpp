// The probes protocol: each finger's first impression is enrolled through the adaptor, and every probe
// touch is decided on its own against the enrolled templates and the pass score that a new template of
// their size starts with, with nothing learnt between touches.
#include <errno.h>
#include <sys/stat.h>

#include "hal/enroll_verify_lib.h"
#include "hal/tarq_env_settings.h"
#include "hal/tarq_fp_adaptor.h"
#include "tools/accuracy/measure.h"
#include "tools/accuracy/rates.h"

namespace accuracy
{
namespace
{

// Values start at 1, so a zeroed record matches none of the outcomes until enrol() reaches one of
// its exits.
enum EnrolOutcome : int32_t { kEnrolled = 1, kNoStart, kRefused, kNoPlace, kNoTemplate };

// The record holds plain values and a fixed array, with no pointers or containers, because a
// worker fills it in shared memory and measure_probes() reads it afterwards.
struct EnrolRecord {
    int32_t outcome;
    // Bytes of the template in the finger's blob; it stays 0 unless the outcome is kEnrolled.
    int32_t size;
    // Each drawn touch that the module does not refuse falls into exactly one of the other three
    // counts. With 20 drawn, 3 too small and 5 overlapping, 12 are counted.
    int32_t drawn, counted, overlapping, too_small;
    // Where the counted touches lay on the enrolled impression.
    Placement placements[kMostEnrolTouches];
};

// One probe touch to make: indices into the fingers and their impressions, plus the number of the
// touch on that impression. When placed is false, the placement means nothing and the job is
// passed over.
struct ProbeJob {
    int finger, impression, index;
    Placement placement;
    bool placed;
};

struct ProbeRecord {
    int32_t probed; // 1 when the module made a probe of the touch
    int32_t too_small;
    uint16_t area;
    Placement placement; // of the touch that was verified
};

// Enrols a finger's first impression into a slot, as the template store does: touches on a place touched
// before do not count, and the enrolment ends after its own number of touches.
void enrol(const Finger &finger, Placing placing, int slot, EnrolRecord *record, uint8_t *blob,
           StageTime *times)
{
    *record = {};
    // The finger must have at least one impression, since front() on an empty vector is undefined.
    const Print &print = finger.impressions.front();
    const Foreground foreground = find_foreground(print);
    // The seed comes from the print's file and a salt, not from the worker or the order of work,
    // so the number of jobs does not enter into it.
    Draw draw(seed_of(file_of(print), kEnrolSalt));
    const int wanted = Enroll_Init(kTouchCols, kTouchRows, slot);
    if (wanted <= 0) {
        record->outcome = kNoStart;
        return;
    }
    Placement last;
    // Two limits end the loop: the number of touches the module asked for, and a cap on draws. If
    // the cap comes first, the enrolment is still finished below with the touches it has. The cap
    // also keeps counted within the placements array, as counted never exceeds drawn.
    while (record->counted < wanted && record->drawn < kMostEnrolTouches) {
        Placement placement;
        // The previous touch is passed on only once there is one; the first draw gets a null
        // pointer.
        if (!place_enrolment_touch(placing, foreground, &draw, record->drawn ? &last : nullptr, &placement)) {
            // Argument 0 ends the enrolment without keeping it, unlike the Enroll_Stop(1) that
            // closes a full run.
            Enroll_Stop(0);
            record->outcome = kNoPlace;
            return;
        }
        // Remembered before the touch is rated, so a touch that turns out too small or overlapping
        // still serves as the previous one for the next draw.
        last = placement;
        record->drawn++;
        std::vector<uint8_t> touch = cut_touch(print, placement);
        // A touch rated too small never reaches the module. It uses up a draw but brings the
        // enrolment no closer to its end.
        if (!enhance_and_rate(&touch, get_MinEnrollArea(), times, nullptr)) {
            record->too_small++;
            continue;
        }
        uint8_t coverage = 0;
        int added;
        {
            // The timer lives in its own block so that its span ends right after the module's call
            // and leaves out the bookkeeping below.
            Timer t{&times[kEnrolTouch]};
            added = Enroll_AddFinger(touch.data(), &coverage);
        }
        if (added == 0) {
            record->outcome = kRefused;
            return;
        }
        // The module took the touch, but its last event says that it lay on a place touched
        // before, so the touch does not move the enrolment on and its placement is not kept.
        if (Enroll_GetLastEvent() == 3) {
            record->overlapping++;
            continue;
        }
        record->placements[record->counted++] = placement;
    }
    int kept;
    {
        Timer t{&times[kEnrolFinish]};
        kept = Enroll_Stop(1);
    }
    // The template must be copied out before the slot is emptied on the next line. The slot number
    // is shared by fingers whose indices differ by a multiple of kAdaptorFingers, so it has to be
    // free for the next one this worker enrols.
    const int32_t size = kept == 1 ? Enroll_GetTemplateInfo(blob, kMaxTemplateBlob, slot) : 0;
    Enroll_RemoveFinger(slot);
    // An enrolment that was not kept gives size 0 and ends here too, as does a blob with nothing
    // beyond its header.
    if (size <= int32_t(kTemplateHeaderSize)) {
        record->outcome = kNoTemplate;
        return;
    }
    record->size = size;
    record->outcome = kEnrolled;
}

// measure_probes() fills the fingers and probes before any worker starts, and workers only read
// them. Results come back through the pointers below, where each worker writes only the elements
// of its own finger, its own probe or its own row of times, so no locking is needed.
struct Measurement {
    const Options *options;
    std::vector<Finger> fingers;
    std::vector<ProbeJob> probes;
    // Shared with the workers.
    EnrolRecord *enrolled;
    uint8_t *blobs; // kMaxTemplateBlob per finger
    ProbeRecord *probe_records;
    // Row p holds the scores of probe p, one per finger, at p * n + f. With 12 fingers, probe 2
    // against finger 3 is element 27.
    uint16_t *scores;   // probe x finger
    int16_t *rotations; // probe x finger
    StageTime *times;   // per worker x stage
};

uint8_t *blob_of(const Measurement &m, size_t finger)
{
    return m.blobs + finger * kMaxTemplateBlob;
}

// Verifies the probe of the current touch against every enrolled finger, ten at a time through the
// adaptor's verification threads.
void verify_probe(const Measurement &m, size_t p, int *loaded_group, StageTime *times)
{
    const size_t n = m.fingers.size();
    // With 23 fingers and ten to a group, the groups are fingers 0 to 9, 10 to 19 and 20 to 22.
    // Within a group, finger f sits in slot f % kAdaptorFingers, so finger 13 is in slot 3.
    for (size_t first = 0; first < n; first += kAdaptorFingers) {
        const int group = int(first / kAdaptorFingers);
        // With a single group the templates are loaded once per worker and stay for all its
        // probes. With more, the last group is still loaded when the next probe starts at group 0,
        // so every group is loaded again for each probe.
        if (group != *loaded_group) {
            Timer t{&times[kLoad]};
            // Emptying all slots first matters for fingers that were not enrolled: their slots are
            // not filled below and would otherwise keep a template of the previous group.
            Enroll_RemoveAll();
            for (size_t f = first; f < std::min(n, first + kAdaptorFingers); f++)
                if (m.enrolled[f].outcome == kEnrolled)
                    Enroll_SetTemplateInfo(blob_of(m, f), uint32_t(m.enrolled[f].size),
                                           int(f % kAdaptorFingers));
            *loaded_group = group;
        }
        VerifyResult result;
        VerifyScores scores;
        {
            Timer t{&times[kVerify]};
            Verify_All(&result, &scores);
        }
        // Slots of fingers without a template are copied as well; measure_probes() skips those
        // columns when it counts attempts.
        for (size_t f = first; f < std::min(n, first + kAdaptorFingers); f++) {
            m.scores[p * n + f] = scores.score[f % kAdaptorFingers];
            m.rotations[p * n + f] = scores.rotation[f % kAdaptorFingers];
        }
    }
}

// Makes the probe of one job, touching again while the touch is rated too small, and has
// verify_probe() compare it. Verify_All() takes no probe argument: it works on the one
// VerifyCreatTemplate() left in the module, so creating, verifying and deleting must stay in this
// order within one worker.
void measure_probe(const Measurement &m, size_t p, int *loaded_group, StageTime *times)
{
    const ProbeJob &job = m.probes[p];
    ProbeRecord &record = m.probe_records[p];
    record = {};
    if (!job.placed)
        return;
    const Print &print = m.fingers[size_t(job.finger)].impressions[size_t(job.impression)];
    // The first placement was drawn by the parent; retouches continue the stream of that touch.
    Draw draw(seed_of(file_of(print), kProbeSalt + uint64_t(job.index) * 1000 + 1));
    Placement placement = job.placement;
    const Foreground foreground = find_foreground(print);
    for (;;) {
        std::vector<uint8_t> touch = cut_touch(print, placement);
        // Stored on every round, so the record ends up with the touch that was verified and not
        // the job's first placement. The coverage computed later depends on this.
        record.placement = placement;
        if (enhance_and_rate(&touch, get_MinVerifyArea(), times, &record.area)) {
            Timer t{&times[kExtract]};
            // Zero means success. The loop ends either way: only a touch rated too small is
            // repeated, not one the module could make no probe of.
            record.probed = VerifyCreatTemplate(touch.data(), kTouchCols, kTouchRows) == 0;
            break;
        }
        // The count goes up before the test, so kMostRetouches retouches are allowed and one more
        // small touch gives up. That leaves too_small above kMostRetouches, which is how
        // measure_probes() recognises such a touch.
        if (++record.too_small > kMostRetouches ||
            !place_later_touch(m.options->placing, foreground, &draw, &placement))
            return;
    }
    if (record.probed)
        verify_probe(m, p, loaded_group, times);
    VerifyDleteTemplate();
}

const char *outcome_name(int32_t outcome)
{
    switch (outcome) {
    case kEnrolled:
        return "enrolled";
    case kNoStart:
        return "the enrolment did not start";
    case kRefused:
        return "the enrolment refused a touch";
    case kNoPlace:
        return "no room for a touch on the print";
    default:
        return "the enrolment made no template";
    }
}

} // namespace

// Draws the probe jobs, enrols all fingers, verifies all probes, then counts and reports in this
// one process. Enrolment must be complete before verification starts, because every probe is
// compared with every enrolled finger. Returns 0 on success and 1 if a worker, an output file or
// the plotter fails, or if no finger was enrolled.
int measure_probes(const Options &options, std::vector<Finger> fingers,
                   const std::vector<std::string> &skipped)
{
    Measurement m;
    m.options = &options;
    m.fingers = std::move(fingers);
    const size_t n = m.fingers.size();

    // Genuine probes come from every impression but the enrolled one; a finger of one impression gives
    // other touches of it.
    int one_impression = 0;
    for (size_t f = 0; f < n; f++) {
        const Finger &finger = m.fingers[f];
        // Index 0 is the enrolled impression, so it is skipped whenever there is another one to
        // probe with.
        const size_t first = finger.impressions.size() > 1 ? 1 : 0;
        one_impression += first == 0;
        for (size_t i = first; i < finger.impressions.size(); i++) {
            const Print &print = finger.impressions[i];
            const Foreground foreground = find_foreground(print);
            for (int k = 0; k < options.probes; k++) {
                ProbeJob job{int(f), int(i), k, {}, false};
                // Touches of one impression are 1000 apart in salt, and measure_probe() adds 1 for
                // retouches. Touch 2 draws its first placement with kProbeSalt + 2000 and its
                // retouches with kProbeSalt + 2001.
                Draw draw(seed_of(file_of(print), kProbeSalt + uint64_t(k) * 1000));
                job.placed = place_later_touch(options.placing, foreground, &draw, &job.placement);
                // A job that could not be placed is kept too, so that it can be counted as
                // unplaced later.
                m.probes.push_back(job);
            }
        }
    }
    const size_t probes = m.probes.size();
    // The arrays are allocated here because their sizes need the final number of probes, and they
    // must exist before the first in_workers() call.
    m.enrolled = shared_array<EnrolRecord>(n);
    m.blobs = shared_array<uint8_t>(n * kMaxTemplateBlob);
    m.probe_records = shared_array<ProbeRecord>(probes);
    m.scores = shared_array<uint16_t>(probes * n);
    m.rotations = shared_array<int16_t>(probes * n);
    m.times = shared_array<StageTime>(size_t(options.jobs) * kStages);

    const double started = now();
    if (!in_workers(options.jobs, n, [&](int w, size_t f) {
            enrol(m.fingers[f], options.placing, int(f % kAdaptorFingers), &m.enrolled[f], blob_of(m, f),
                  &m.times[w * kStages]);
        })) {
        fprintf(stderr, "fp_accuracy: an enrolment worker failed\n");
        return 1;
    }
    const double enrolled_at = now();
    int enrolled = 0;
    for (size_t f = 0; f < n; f++)
        enrolled += m.enrolled[f].outcome == kEnrolled;
    // With nothing enrolled the verification is skipped, but the report and the CSV files are
    // still written below.
    if (enrolled > 0) {
        // Each worker takes every jobs-th probe and keeps its group of enrolled fingers loaded between them.
        std::vector<int> loaded(size_t(options.jobs), -1);
        if (!in_workers(options.jobs, probes, [&](int w, size_t p) {
                measure_probe(m, p, &loaded[size_t(w)], &m.times[w * kStages]);
            })) {
            fprintf(stderr, "fp_accuracy: a verification worker failed\n");
            return 1;
        }
    }
    const double finished = now();

    // The module's decision for one enrolled finger: its best score against the pass score that a new
    // template of its size starts with.
    std::vector<uint16_t> genuine, impostor;
    // The first two count attempts, a probe against one finger; the last three count touches. With
    // 12 fingers enrolled, one probe of an enrolled finger makes 1 genuine and 11 impostor
    // attempts.
    long genuine_rejected = 0, impostor_accepted = 0, no_probe = 0, unplaced = 0, retouches = 0;
    std::string scores_csv = "kind,enrolled_finger,probe_finger,probe_impression,probe_touch,score,rotation,"
                             "pass_score,accepted,coverage\n";
    // Where the probe's place on the enrolled impression is known (the same impression, or posed ones):
    // how much of it the enrolled touches cover, and the genuine rejections of well and poorly covered
    // probes.
    long covered_attempts[2] = {0, 0}, covered_rejected[2] = {0, 0};
    // Going through the probes in job order keeps the rows of scores.csv in the same order however
    // many workers ran.
    for (size_t p = 0; p < probes; p++) {
        const ProbeJob &job = m.probes[p];
        const ProbeRecord &record = m.probe_records[p];
        const Finger &probe_finger = m.fingers[size_t(job.finger)];
        // These touches make no attempt at all and so affect neither rate, unlike a touch that
        // gave no probe, which goes on with score 0 and counts as rejected.
        if (!job.placed || (record.too_small > kMostRetouches)) {
            unplaced++;
            continue;
        }
        retouches += record.too_small;
        no_probe += !record.probed;
        for (size_t f = 0; f < n; f++) {
            // A finger that was not enrolled adds no attempts, so failed enrolments do not show in
            // the FRR; they are reported separately.
            if (m.enrolled[f].outcome != kEnrolled)
                continue;
            const bool is_genuine = f == size_t(job.finger);
            // Negative means unknown: the attempt stays out of the covered counts and its last CSV
            // column is left empty.
            double coverage = -1;
            const Print &enrolled_print = m.fingers[f].impressions.front();
            const Print &probe_print = probe_finger.impressions[size_t(job.impression)];
            if (is_genuine && (job.impression == 0 || (enrolled_print.posed && probe_print.posed))) {
                const EnrolRecord &e = m.enrolled[f];
                // The probe's placement is first mapped into the enrolled impression, since the
                // enrolled placements are given there.
                coverage = covered_fraction(map_placement(probe_print, enrolled_print, record.placement),
                                            std::vector<Placement>(e.placements, e.placements + e.counted));
                // The comparison serves as the index: a coverage of 0.50 goes to element 1 and
                // 0.49 to element 0.
                covered_attempts[coverage >= 0.5]++;
            }
            // Without a probe, verify_probe() never wrote this row, so fixed values stand in for
            // its contents.
            const uint16_t score = record.probed ? m.scores[p * n + f] : 0;
            const int rotation = record.probed ? m.rotations[p * n + f] : kNoRotation;
            const int32_t pass = Lib_PassScoreFloor(m.enrolled[f].size);
            // The decision takes the rotation into account as well as the score, so a score at the
            // pass mark does not settle it alone.
            const bool accepted = record.probed && Lib_IsRecognised(score, pass, rotation);
            (is_genuine ? genuine : impostor).push_back(score);
            if (is_genuine) {
                genuine_rejected += !accepted;
                if (coverage >= 0)
                    covered_rejected[coverage >= 0.5] += !accepted;
            } else
                impostor_accepted += accepted;
            scores_csv += format("%s,", is_genuine ? "genuine" : "impostor") + csv_field(m.fingers[f].name) +
                          "," + csv_field(probe_finger.name) + "," +
                          csv_field(probe_finger.impressions[size_t(job.impression)].impression) +
                          format(",%d,%u,%d,%d,%d,", job.index, score, rotation, pass, accepted ? 1 : 0) +
                          (coverage >= 0 ? format("%.2f\n", coverage) : std::string("\n"));
        }
    }
    // The curve is built from the scores alone, without the rotation or the separate pass scores,
    // so its rates need not agree with the FRR and FAR at the module's decision.
    const std::vector<RatePoint> curve = det_curve(genuine, impostor);
    const EqualError eer = equal_error_rate(curve);

    // The report.
    const std::string title = options.title.empty() ? options.prints : options.title;
    std::string report = format("Accuracy of the module's algorithm on %s, probes protocol\n", title.c_str());
    report += format("  %zu fingers, %zu probe touches of %d x %d pixels (500 dpi), %s\n", n, probes,
                     kTouchCols, kTouchRows, placing_text(options.placing).c_str());
    report += "  each probe is decided on its own by the pass score of a new template: nothing is learnt\n";
    for (const std::string &s : skipped)
        report += "  skipped " + s + "\n";
    if (one_impression > 0)
        report +=
            format("  %d finger(s) have a single impression: their genuine probes are other touches of the\n"
                   "  enrolled impression, which is easier than a second impression would be\n",
                   one_impression);
    long drawn = 0, counted = 0, overlapping = 0, too_small = 0;
    int32_t smallest = 0, largest = 0;
    for (size_t f = 0; f < n; f++) {
        const EnrolRecord &e = m.enrolled[f];
        drawn += e.drawn;
        counted += e.counted;
        overlapping += e.overlapping;
        too_small += e.too_small;
        if (e.outcome == kEnrolled) {
            // Zero stands for no template seen yet, which works because an enrolled size is always
            // larger than the header. Sizes 900 then 700 give 900, then 700.
            smallest = smallest == 0 ? e.size : std::min(smallest, e.size);
            largest = std::max(largest, e.size);
        } else {
            report +=
                format("  finger %s not enrolled: %s\n", m.fingers[f].name.c_str(), outcome_name(e.outcome));
        }
    }
    report += format("Enrolment: %d of %zu fingers, %ld touches counted of %ld drawn (%ld on a place touched "
                     "before, %ld rated too small); templates of %d to %d bytes\n",
                     enrolled, n, counted, drawn, overlapping, too_small, int(smallest), int(largest));
    if (enrolled == 0) {
        report += "  NOT MEASURED: no finger could be enrolled, so there is no verification to measure.\n";
        if (m.enrolled[0].outcome == kNoStart)
            report += "  This build's adaptor does not start an enrolment yet.\n";
    }
    // An empty list gives 0 instead of dividing by zero. 3 rejections in 120 attempts give 0.025,
    // printed as 2.50 %.
    const double frr = genuine.empty() ? 0 : double(genuine_rejected) / double(genuine.size());
    const double far = impostor.empty() ? 0 : double(impostor_accepted) / double(impostor.size());
    report += format("At the module's decision (pass score of a new template, %d for the smallest):\n",
                     int(Lib_PassScoreFloor(smallest)));
    report += format("  FRR %.2f %% (%ld of %zu genuine attempts rejected)\n", 100 * frr, genuine_rejected,
                     genuine.size());
    report += format("  impostor acceptances: %ld of %zu attempts (FAR %.4f %%)\n", impostor_accepted,
                     impostor.size(), 100 * far);
    if (enrolled > 0 && (no_probe || unplaced || retouches))
        report +=
            format("  %ld touches gave no probe (rejected), %ld were rated too small and touched again, "
                   "%ld could not be placed\n",
                   no_probe, retouches, unplaced);
    // Element 1 holds the well covered probes and element 0 the rest. Only one of them may have
    // attempts, so the divisor is at least 1 and the empty one prints 0.0 %.
    if (covered_attempts[0] + covered_attempts[1] > 0)
        report += format("  FRR %.1f %% where the enrolled touches cover half of the probe or more (%ld "
                         "attempts), %.1f %% "
                         "where they cover less (%ld)\n",
                         100.0 * double(covered_rejected[1]) / double(std::max(1L, covered_attempts[1])),
                         covered_attempts[1],
                         100.0 * double(covered_rejected[0]) / double(std::max(1L, covered_attempts[0])),
                         covered_attempts[0]);
    report += format("EER %.2f %% at score %u\n", 100 * eer.rate, eer.threshold);
    report += "Scores:\n" + distribution("genuine", genuine) + distribution("impostor", impostor);
    report += format(
        "Time: enrolment %.1f s, verification %.1f s with %d worker(s); wall-clock milliseconds per call\n"
        "(the workers share the cores; touch_path_bench times one touch alone):\n",
        enrolled_at - started, finished - enrolled_at, options.jobs);
    std::string summary_csv = "key,value\n";
    // Adds to both texts, so it has to follow the CSV header and the introduction to the times.
    stage_times(m.times, options.jobs, &report, &summary_csv);
    if (n > kAdaptorFingers)
        report +=
            format("  (verification runs against up to %d enrolled fingers at a time)\n", kAdaptorFingers);
    // Printed before the files are written, so the results are still seen if writing fails.
    fputs(report.c_str(), stdout);

    // Rates are fractions here, not percentages as in the report: 2.50 % appears as 0.025000.
    summary_csv += format(
        "protocol,probes\nfingers,%zu\nenrolled,%d\ngenuine_attempts,%zu\ngenuine_rejected,%ld\nfrr,%.6f\n"
        "impostor_attempts,%zu\nimpostor_accepted,%ld\nfar,%.8f\neer,%.6f\neer_threshold,%u\n",
        n, enrolled, genuine.size(), genuine_rejected, frr, impostor.size(), impostor_accepted, far, eer.rate,
        eer.threshold);
    std::string det_csv = "threshold,far,frr\n";
    for (const RatePoint &point : curve)
        det_csv += format("%u,%.8f,%.8f\n", point.threshold, point.far, point.frr);
    const std::string out = options.output + "/";
    // Writing stops at the first file that fails, and the later ones are then not attempted.
    if (!write_text(out + "report.txt", report) || !write_text(out + "scores.csv", scores_csv) ||
        !write_text(out + "det.csv", det_csv) || !write_text(out + "summary.csv", summary_csv))
        return 1;
    // Tested only after writing, so a run without any enrolled finger still leaves its report with
    // the reasons, but fails and draws no plots.
    if (enrolled == 0)
        return 1;
    if (options.plots && !run_plotter(options))
        return 1;
    return 0;
}

} // namespace accuracy
