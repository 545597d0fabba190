// Measures the accuracy and speed of the whole fingerprint algorithm on small-sensor touches: touches are
// cut from a folder of prints, enrolled and verified through the module's own adaptor and pass-score
// decision, and the error rates are reported, written as CSV and drawn.
//
// usage: fp_accuracy [options] <prints folder> <output folder>
#include <errno.h>
#include <math.h>
#include <spawn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hal/enroll_verify_lib.h"
#include "hal/tarq_env_settings.h"
#include "hal/tarq_fp_adaptor.h"
#include "platform/log.h"
#include "tools/accuracy/rates.h"
#include "tools/accuracy/touches.h"

extern char **environ;

using namespace accuracy;

namespace
{

struct Options {
    std::string prints, output, title;
    bool each_file_a_finger = false, plots = true;
    int probes = 4, jobs = 1;
};

// Salts of the draws, so that enrolment and probe touches of one print never repeat each other.
constexpr uint64_t kEnrolSalt = 1, kProbeSalt = 2;
// A user is asked for touches until the enrolment has counted its own number of them; this many at most.
constexpr int kMostEnrolTouches = 100;
// A touch that the module rates too small is asked for again, this many times at most.
constexpr int kMostRetouches = 10;

enum Stage { kEnhance, kRate, kEnrolTouch, kEnrolFinish, kExtract, kVerify, kLoad, kStages };
const char *const kStageNames[kStages] = {"enhance (preprocessor)",   "rate (quality and area)",
                                          "enrol one touch",          "finish an enrolment",
                                          "extract the probe",        "verify against the loaded fingers",
                                          "load the enrolled fingers"};

struct StageTime {
    double seconds;
    long calls;
};

enum EnrolOutcome : int32_t { kEnrolled = 1, kNoStart, kRefused, kNoPlace, kNoTemplate };

struct EnrolRecord {
    int32_t outcome;
    int32_t size;
    int32_t drawn, counted, overlapping, too_small;
    // Where the counted touches lay on the enrolled impression.
    Placement placements[kMostEnrolTouches];
};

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

// Memory shared with the worker processes: the adaptor keeps process-wide state, so parallel
// measurements run in processes of their own.
template <typename T>
T *shared_array(size_t count)
{
    void *p = mmap(nullptr, std::max<size_t>(1, count * sizeof(T)), PROT_READ | PROT_WRITE,
                   MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        perror("mmap");
        exit(1);
    }
    return static_cast<T *>(p);
}

double now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

struct Timer {
    StageTime *stage;
    double start = now();
    ~Timer()
    {
        stage->seconds += now() - start;
        stage->calls++;
    }
};

void quiet_log(void *, int, const char *, const char *) {}

// The image steps of the capture flow: the preprocessor, then the rating. False when the module would
// call the touch too small and ask for another.
bool enhance_and_rate(std::vector<uint8_t> *touch, int least_area, StageTime *times, uint16_t *area_out)
{
    {
        Timer t{&times[kEnhance]};
        Image_enhance_qulity(touch->data(), kTouchCols, kTouchRows, 0);
    }
    uint8_t quality = 0, condition = 0;
    uint16_t area = 0;
    int rc;
    {
        Timer t{&times[kRate]};
        rc = Image_infomation(touch->data(), kTouchCols, kTouchRows, &quality, &area, &condition);
    }
    if (area_out)
        *area_out = area;
    return rc == 0 && area >= least_area;
}

// Enrols a finger's first impression into a slot, as the template store does: touches on a place touched
// before do not count, and the enrolment ends after its own number of touches.
void enrol(const Finger &finger, int slot, EnrolRecord *record, uint8_t *blob, StageTime *times)
{
    *record = {};
    const Print &print = finger.impressions.front();
    const Foreground foreground = find_foreground(print);
    Draw draw(seed_of(print.path.substr(print.path.rfind('/') + 1), kEnrolSalt));
    const int wanted = Enroll_Init(kTouchCols, kTouchRows, slot);
    if (wanted <= 0) {
        record->outcome = kNoStart;
        return;
    }
    while (record->counted < wanted && record->drawn < kMostEnrolTouches) {
        Placement placement;
        if (!place_touch(foreground, &draw, &placement)) {
            Enroll_Stop(0);
            record->outcome = kNoPlace;
            return;
        }
        record->drawn++;
        std::vector<uint8_t> touch = cut_touch(print, placement);
        if (!enhance_and_rate(&touch, get_MinEnrollArea(), times, nullptr)) {
            record->too_small++;
            continue;
        }
        uint8_t coverage = 0;
        int added;
        {
            Timer t{&times[kEnrolTouch]};
            added = Enroll_AddFinger(touch.data(), &coverage);
        }
        if (added == 0) {
            record->outcome = kRefused;
            return;
        }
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
    const int32_t size = kept == 1 ? Enroll_GetTemplateInfo(blob, kMaxTemplateBlob, slot) : 0;
    Enroll_RemoveFinger(slot);
    if (size <= int32_t(kTemplateHeaderSize)) {
        record->outcome = kNoTemplate;
        return;
    }
    record->size = size;
    record->outcome = kEnrolled;
}

struct Measurement {
    const Options *options;
    std::vector<Finger> fingers;
    std::vector<ProbeJob> probes;
    // Shared with the workers.
    EnrolRecord *enrolled;
    uint8_t *blobs; // kMaxTemplateBlob per finger
    ProbeRecord *probe_records;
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
    for (size_t first = 0; first < n; first += kAdaptorFingers) {
        const int group = int(first / kAdaptorFingers);
        if (group != *loaded_group) {
            Timer t{&times[kLoad]};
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
        for (size_t f = first; f < std::min(n, first + kAdaptorFingers); f++) {
            m.scores[p * n + f] = scores.score[f % kAdaptorFingers];
            m.rotations[p * n + f] = scores.rotation[f % kAdaptorFingers];
        }
    }
}

void measure_probe(const Measurement &m, size_t p, int *loaded_group, StageTime *times)
{
    const ProbeJob &job = m.probes[p];
    ProbeRecord &record = m.probe_records[p];
    record = {};
    if (!job.placed)
        return;
    const Print &print = m.fingers[size_t(job.finger)].impressions[size_t(job.impression)];
    // The first placement was drawn by the parent; retouches continue the stream of that touch.
    Draw draw(
        seed_of(print.path.substr(print.path.rfind('/') + 1), kProbeSalt + uint64_t(job.index) * 1000 + 1));
    Placement placement = job.placement;
    const Foreground foreground = find_foreground(print);
    for (;;) {
        std::vector<uint8_t> touch = cut_touch(print, placement);
        record.placement = placement;
        if (enhance_and_rate(&touch, get_MinVerifyArea(), times, &record.area)) {
            Timer t{&times[kExtract]};
            record.probed = VerifyCreatTemplate(touch.data(), kTouchCols, kTouchRows) == 0;
            break;
        }
        if (++record.too_small > kMostRetouches || !place_touch(foreground, &draw, &placement))
            return;
    }
    if (record.probed)
        verify_probe(m, p, loaded_group, times);
    VerifyDleteTemplate();
}

// Runs work(i) for i = worker, worker + jobs, ... in each of jobs processes. False when one failed.
template <typename Work>
bool in_workers(int jobs, size_t count, Work work)
{
    std::vector<pid_t> children;
    bool ok = true;
    // Nothing buffered may be written twice.
    fflush(nullptr);
    for (int w = 0; w < jobs && ok; w++) {
        const pid_t pid = fork();
        if (pid < 0) {
            perror("fork");
            ok = false;
            break;
        }
        if (pid == 0) {
            initializeParameter_tarq_fp_adaptor();
            for (size_t i = size_t(w); i < count; i += size_t(jobs))
                work(w, i);
            fflush(stdout);
            _exit(0);
        }
        children.push_back(pid);
    }
    // The workers that did start are waited for all the same.
    for (const pid_t pid : children) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    return ok;
}

bool write_text(const std::string &path, const std::string &text)
{
    FILE *file = fopen(path.c_str(), "w");
    if (!file) {
        perror(path.c_str());
        return false;
    }
    const bool written = fwrite(text.data(), 1, text.size(), file) == text.size();
    if (fclose(file) != 0 || !written) {
        perror(path.c_str());
        return false;
    }
    return true;
}

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    char buffer[1024];
    vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    return buffer;
}

// The CSV fields of a name: quoted, with quotes doubled.
std::string csv_field(const std::string &text)
{
    std::string out = "\"";
    for (const char c : text)
        out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

uint16_t percentile(std::vector<uint16_t> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[size_t(fraction * double(values.size() - 1) + 0.5)];
}

std::string distribution(const char *what, const std::vector<uint16_t> &scores)
{
    return format("  %-9s %7zu scores: min %5u  10%% %5u  median %5u  90%% %5u  max %5u\n", what,
                  scores.size(), percentile(scores, 0), percentile(scores, 0.1), percentile(scores, 0.5),
                  percentile(scores, 0.9), percentile(scores, 1));
}

// Draws the plots with the first interpreter that has matplotlib: $ACCURACY_PYTHON, python3 on the
// path, then the system's own (where Debian's python3-matplotlib goes).
bool run_plotter(const Options &options)
{
    const std::string script = ACCURACY_PLOT_SCRIPT;
    const std::string title = options.title.empty() ? options.prints : options.title;
    std::vector<std::string> interpreters;
    if (const char *chosen = getenv("ACCURACY_PYTHON"))
        interpreters.push_back(chosen);
    interpreters.push_back("python3");
    interpreters.push_back("/usr/bin/python3");
    for (const std::string &python : interpreters) {
        const char *argv[] = {python.c_str(), script.c_str(), options.output.c_str(), title.c_str(), nullptr};
        pid_t pid;
        // No shell: the folder names reach the plotter as they are.
        if (posix_spawnp(&pid, python.c_str(), nullptr, nullptr, const_cast<char **>(argv), environ) != 0)
            continue;
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
            return true;
        // 3: that interpreter has no matplotlib.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 3) {
            fprintf(stderr, "fp_accuracy: the plots were not drawn\n");
            return false;
        }
    }
    fprintf(stderr, "fp_accuracy: no python3 with matplotlib draws the plots: install python3-matplotlib, "
                    "or use --no-plots\n");
    return false;
}

int usage()
{
    fprintf(stderr,
            "usage: fp_accuracy [options] <prints folder> <output folder>\n"
            "  Prints are 8-bit PGM or grey PNG files named <finger>_<impression>.pgm|png. The first\n"
            "  impression of a finger is enrolled, the others give its genuine probes.\n"
            "  --each-file-a-finger  every file is a finger of its own, with one impression: genuine\n"
            "                        probes are then other touches of the enrolled impression\n"
            "  --probes N            probe touches per impression (default 4)\n"
            "  --jobs N              worker processes (default 1)\n"
            "  --title TEXT          the name of the set in the report and the plots\n"
            "  --no-plots            write the CSV files only\n");
    return 2;
}

bool parse_count(const char *text, int low, int high, int *out)
{
    char *end = nullptr;
    errno = 0;
    const long v = strtol(text, &end, 10);
    if (errno || !end || *end || end == text || v < low || v > high)
        return false;
    *out = int(v);
    return true;
}

bool parse_options(int argc, char **argv, Options *o)
{
    std::vector<std::string> positional;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--each-file-a-finger") {
            o->each_file_a_finger = true;
        } else if (a == "--no-plots") {
            o->plots = false;
        } else if (a == "--probes" && i + 1 < argc) {
            if (!parse_count(argv[++i], 1, 1000, &o->probes))
                return false;
        } else if (a == "--jobs" && i + 1 < argc) {
            if (!parse_count(argv[++i], 1, 256, &o->jobs))
                return false;
        } else if (a == "--title" && i + 1 < argc) {
            o->title = argv[++i];
        } else if (!a.empty() && a[0] == '-') {
            return false;
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() != 2)
        return false;
    o->prints = positional[0];
    o->output = positional[1];
    return true;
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

int main(int argc, char **argv)
{
    Options options;
    if (!parse_options(argc, argv, &options))
        return usage();
    // ACCURACY_LOG keeps the module's log, to find out why a stage fails.
    if (!getenv("ACCURACY_LOG"))
        platform_set_log_hook(quiet_log, nullptr);

    Measurement m;
    m.options = &options;
    std::vector<std::string> skipped;
    std::string why;
    std::vector<Finger> all;
    if (!load_folder(options.prints, options.each_file_a_finger, &all, &skipped, &why)) {
        fprintf(stderr, "fp_accuracy: %s\n", why.c_str());
        return 1;
    }
    // A print without room for a touch (a blank one) cannot be measured.
    for (Finger &finger : all) {
        std::vector<Print> kept;
        for (Print &print : finger.impressions) {
            Draw draw(1);
            Placement unused;
            if (place_touch(find_foreground(print), &draw, &unused))
                kept.push_back(std::move(print));
            else
                skipped.push_back(print.path.substr(print.path.rfind('/') + 1) +
                                  ": no room for a touch on its ridges");
        }
        finger.impressions = std::move(kept);
        if (!finger.impressions.empty())
            m.fingers.push_back(std::move(finger));
    }
    const size_t n = m.fingers.size();
    if (n < 2) {
        fprintf(stderr, "fp_accuracy: %s holds %zu finger(s) that can be measured; two at least are needed\n",
                options.prints.c_str(), n);
        return 1;
    }
    if (mkdir(options.output.c_str(), 0755) != 0 && errno != EEXIST) {
        perror(options.output.c_str());
        return 1;
    }

    // Genuine probes come from every impression but the enrolled one; a finger of one impression gives
    // other touches of it.
    int one_impression = 0;
    for (size_t f = 0; f < n; f++) {
        const Finger &finger = m.fingers[f];
        const size_t first = finger.impressions.size() > 1 ? 1 : 0;
        one_impression += first == 0;
        for (size_t i = first; i < finger.impressions.size(); i++) {
            const Print &print = finger.impressions[i];
            const Foreground foreground = find_foreground(print);
            for (int k = 0; k < options.probes; k++) {
                ProbeJob job{int(f), int(i), k, {}, false};
                Draw draw(
                    seed_of(print.path.substr(print.path.rfind('/') + 1), kProbeSalt + uint64_t(k) * 1000));
                job.placed = place_touch(foreground, &draw, &job.placement);
                m.probes.push_back(job);
            }
        }
    }
    const size_t probes = m.probes.size();
    m.enrolled = shared_array<EnrolRecord>(n);
    m.blobs = shared_array<uint8_t>(n * kMaxTemplateBlob);
    m.probe_records = shared_array<ProbeRecord>(probes);
    m.scores = shared_array<uint16_t>(probes * n);
    m.rotations = shared_array<int16_t>(probes * n);
    m.times = shared_array<StageTime>(size_t(options.jobs) * kStages);

    const double started = now();
    if (!in_workers(options.jobs, n, [&](int w, size_t f) {
            enrol(m.fingers[f], int(f % kAdaptorFingers), &m.enrolled[f], blob_of(m, f),
                  &m.times[w * kStages]);
        })) {
        fprintf(stderr, "fp_accuracy: an enrolment worker failed\n");
        return 1;
    }
    const double enrolled_at = now();
    int enrolled = 0;
    for (size_t f = 0; f < n; f++)
        enrolled += m.enrolled[f].outcome == kEnrolled;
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
    long genuine_rejected = 0, impostor_accepted = 0, no_probe = 0, unplaced = 0, retouches = 0;
    std::string scores_csv = "kind,enrolled_finger,probe_finger,probe_impression,probe_touch,score,rotation,"
                             "pass_score,accepted,coverage\n";
    // Where the probe's place on the enrolled impression is known (the same impression, or posed ones):
    // how much of it the enrolled touches cover, and the genuine rejections of well and poorly covered
    // probes.
    long covered_attempts[2] = {0, 0}, covered_rejected[2] = {0, 0};
    for (size_t p = 0; p < probes; p++) {
        const ProbeJob &job = m.probes[p];
        const ProbeRecord &record = m.probe_records[p];
        const Finger &probe_finger = m.fingers[size_t(job.finger)];
        if (!job.placed || (record.too_small > kMostRetouches)) {
            unplaced++;
            continue;
        }
        retouches += record.too_small;
        no_probe += !record.probed;
        for (size_t f = 0; f < n; f++) {
            if (m.enrolled[f].outcome != kEnrolled)
                continue;
            const bool is_genuine = f == size_t(job.finger);
            double coverage = -1;
            const Print &enrolled_print = m.fingers[f].impressions.front();
            const Print &probe_print = probe_finger.impressions[size_t(job.impression)];
            if (is_genuine && (job.impression == 0 || (enrolled_print.posed && probe_print.posed))) {
                const EnrolRecord &e = m.enrolled[f];
                coverage = covered_fraction(map_placement(probe_print, enrolled_print, record.placement),
                                            std::vector<Placement>(e.placements, e.placements + e.counted));
                covered_attempts[coverage >= 0.5]++;
            }
            const uint16_t score = record.probed ? m.scores[p * n + f] : 0;
            const int rotation = record.probed ? m.rotations[p * n + f] : kNoRotation;
            const int32_t pass = Lib_PassScoreFloor(m.enrolled[f].size);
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
    const std::vector<RatePoint> curve = det_curve(genuine, impostor);
    const EqualError eer = equal_error_rate(curve);

    // The report.
    const std::string title = options.title.empty() ? options.prints : options.title;
    std::string report = format("Accuracy of the module's algorithm on %s\n", title.c_str());
    report +=
        format("  %zu fingers, %zu probe touches of %d x %d pixels (500 dpi), turned within %.0f degrees\n",
               n, probes, kTouchCols, kTouchRows, kMaxDegrees);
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
    for (int s = 0; s < kStages; s++) {
        StageTime total = {0, 0};
        for (int w = 0; w < options.jobs; w++) {
            total.seconds += m.times[w * kStages + s].seconds;
            total.calls += m.times[w * kStages + s].calls;
        }
        if (total.calls == 0)
            continue;
        report += format("  %-36s %8.2f  (%ld calls)\n", kStageNames[s],
                         1000 * total.seconds / double(total.calls), total.calls);
        summary_csv += csv_field(std::string("ms per call: ") + kStageNames[s]) +
                       format(",%.3f\n", 1000 * total.seconds / double(total.calls));
    }
    if (n > kAdaptorFingers)
        report +=
            format("  (verification runs against up to %d enrolled fingers at a time)\n", kAdaptorFingers);
    fputs(report.c_str(), stdout);

    summary_csv +=
        format("fingers,%zu\nenrolled,%d\ngenuine_attempts,%zu\ngenuine_rejected,%ld\nfrr,%.6f\n"
               "impostor_attempts,%zu\nimpostor_accepted,%ld\nfar,%.8f\neer,%.6f\neer_threshold,%u\n",
               n, enrolled, genuine.size(), genuine_rejected, frr, impostor.size(), impostor_accepted, far,
               eer.rate, eer.threshold);
    std::string det_csv = "threshold,far,frr\n";
    for (const RatePoint &point : curve)
        det_csv += format("%u,%.8f,%.8f\n", point.threshold, point.far, point.frr);
    const std::string out = options.output + "/";
    if (!write_text(out + "report.txt", report) || !write_text(out + "scores.csv", scores_csv) ||
        !write_text(out + "det.csv", det_csv) || !write_text(out + "summary.csv", summary_csv))
        return 1;
    if (enrolled == 0)
        return 1;
    if (options.plots && !run_plotter(options))
        return 1;
    return 0;
}
