// The per-touch path of the module through its adaptor, each stage on its own: the preprocessor, the
// rating, the probe's extraction and its verification against 1 and 5 enrolled fingers; a 16-touch
// enrolment; and the peak memory of a whole authentication. Touches are cut from made-up prints, so the
// figures need no shared data.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "hal/enroll_verify_lib.h"
#include "hal/tarq_fp_adaptor.h"
#include "platform/log.h"
#include "sim/prints/synthetic.h"
#include "tools/accuracy/touches.h"

namespace
{

// Renders synthetic prints, cuts touches from them and drives the adaptor's calls in the order of
// a real touch: enhance, rate, extract, verify. Five enrolled fingers and a probe are prepared
// once and shared by the benchmarks that need them. The adaptor keeps its enrolled fingers and its
// probe template between calls, so a benchmark loads what it needs and clears it afterwards. The
// memory benchmark runs in a forked child, whose figures come back through a pipe.
constexpr int kEnrolTouches = 16;

void quiet_log(void *, int, const char *, const char *) {}

// The module's log would drown the results.
const bool silenced = (platform_set_log_hook(quiet_log, nullptr), true);

// Index i in the prints and the blobs is the same finger, made from seed i + 1 and loaded into
// slot i.
struct Prepared {
    std::vector<accuracy::Print> prints; // one per finger
    std::vector<std::vector<uint8_t>> blobs;
    std::vector<uint8_t> probe; // an enhanced touch of the first finger's second impression
    bool ok = false;
};

// The seed fixes the finger and the impression number varies how it was pressed. The path, such as
// "s1_0", is a label that later seeds the choice of touches.
accuracy::Print print_of(unsigned seed, unsigned impression)
{
    const sim::SyntheticFinger finger = sim::synthetic_finger(seed);
    accuracy::Print print;
    print.rows = finger.rows;
    print.cols = finger.cols;
    print.pixels = sim::render_impression(finger, sim::random_impression(seed, impression));
    print.path = "s" + std::to_string(seed) + "_" + std::to_string(impression);
    return print;
}

// The same print and salt give the same touches on every call. The list can be shorter than asked
// for, or empty, because the loop ends as soon as no placement is found.
std::vector<std::vector<uint8_t>> touches_of(const accuracy::Print &print, int count, uint64_t salt)
{
    const accuracy::Foreground foreground = accuracy::find_foreground(print);
    accuracy::Draw draw(accuracy::seed_of(print.path, salt));
    std::vector<std::vector<uint8_t>> touches;
    accuracy::Placement placement;
    while (int(touches.size()) < count && accuracy::place_touch(foreground, &draw, &placement))
        touches.push_back(accuracy::cut_touch(print, placement));
    return touches;
}

// Works in place, so a caller that needs the raw touch again must pass a copy.
void enhance(std::vector<uint8_t> *touch)
{
    Image_enhance_qulity(touch->data(), accuracy::kTouchCols, accuracy::kTouchRows, 0);
}

// Enrols 16 touches into a slot as the template store does; the blob, or nothing.
std::vector<uint8_t> enrol(const std::vector<std::vector<uint8_t>> &touches, int slot)
{
    if (Enroll_Init(accuracy::kTouchCols, accuracy::kTouchRows, slot) <= 0)
        return {};
    // Copied by value on purpose: enhancement overwrites the pixels, and the enrolment benchmark
    // passes the same touches on each iteration.
    for (std::vector<uint8_t> touch : touches) {
        enhance(&touch);
        uint8_t coverage = 0;
        if (Enroll_AddFinger(touch.data(), &coverage) == 0)
            return {};
    }
    std::vector<uint8_t> blob(kMaxTemplateBlob);
    // The template is read only after a successful stop, and before the slot is removed below. A
    // failed stop counts as size 0 and gives an empty blob.
    const int32_t size =
        Enroll_Stop(1) == 1 ? Enroll_GetTemplateInfo(blob.data(), kMaxTemplateBlob, slot) : 0;
    // Runs on failure of the stop too, so a finished attempt doesn't leave its finger in the slot.
    Enroll_RemoveFinger(slot);
    if (size <= 0)
        return {};
    blob.resize(size_t(size));
    return blob;
}

// The static is built on the first call and later calls return the same object. That first call is
// expensive, with five enrolments of 16 touches, so it must happen before a timed loop.
const Prepared &prepared()
{
    static const Prepared p = [] {
        benchmark::DoNotOptimize(silenced);
        initializeParameter_tarq_fp_adaptor();
        Prepared made;
        for (unsigned seed = 1; seed <= 5; seed++) {
            made.prints.push_back(print_of(seed, 0));
            // Seeds 1 to 5 go to slots 0 to 4, each from impression 0 with salt 1.
            made.blobs.push_back(enrol(touches_of(made.prints.back(), kEnrolTouches, 1), int(seed - 1)));
        }
        // Impression 1 with salt 2: the same finger as slot 0, but not a touch that was enrolled.
        std::vector<std::vector<uint8_t>> probe = touches_of(print_of(1, 1), 1, 2);
        made.ok = !probe.empty();
        if (made.ok) {
            made.probe = probe[0];
            enhance(&made.probe);
        }
        // One empty blob is enough to clear the flag, and then the benchmarks that depend on this
        // data skip themselves.
        for (const auto &blob : made.blobs)
            made.ok = made.ok && !blob.empty();
        return made;
    }();
    return p;
}

// Removes everything first, so that on success exactly slots 0 to fingers - 1 are filled. The
// count can't exceed the five prepared blobs.
bool load(int fingers)
{
    Enroll_RemoveAll();
    for (int f = 0; f < fingers; f++)
        if (Enroll_SetTemplateInfo(prepared().blobs[size_t(f)].data(),
                                   uint32_t(prepared().blobs[size_t(f)].size()), f) != 1)
            return false;
    return true;
}

// User plus system time of all threads in the process. Seconds are scaled up and microseconds
// down: 1 s and 250000 us give 1000 + 250 = 1250 ms.
double process_cpu_ms()
{
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return (double(usage.ru_utime.tv_sec) + double(usage.ru_stime.tv_sec)) * 1e3 +
           (double(usage.ru_utime.tv_usec) + double(usage.ru_stime.tv_usec)) / 1e3;
}

// Besides checking the flag, this triggers the one-time preparation, so callers run it before
// their timed loop.
bool ready(benchmark::State &state)
{
    if (!prepared().ok) {
        state.SkipWithError("no finger could be enrolled through the adaptor");
        return false;
    }
    return true;
}

void Preprocess(benchmark::State &state)
{
    const std::vector<uint8_t> touch = touches_of(print_of(1, 1), 1, 2).at(0);
    std::vector<uint8_t> work;
    for (auto _ : state) {
        // Restores the raw touch, as the previous pass enhanced it in place. The copy is part of
        // the measured time, but after the first pass it reuses the vector's memory.
        work = touch;
        benchmark::DoNotOptimize(
            Image_enhance_qulity(work.data(), accuracy::kTouchCols, accuracy::kTouchRows, 0));
    }
}
BENCHMARK(Preprocess)->Unit(benchmark::kMillisecond);

void Quality(benchmark::State &state)
{
    std::vector<uint8_t> touch = touches_of(print_of(1, 1), 1, 2).at(0);
    // The rating is given an enhanced touch, as in the order of the real path, and the enhancement
    // stays out of the timing.
    enhance(&touch);
    uint8_t quality = 0, condition = 0;
    uint16_t area = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(Image_infomation(touch.data(), accuracy::kTouchCols, accuracy::kTouchRows,
                                                  &quality, &area, &condition));
    state.counters["area_mm2"] = area;
    state.counters["quality"] = quality;
}
BENCHMARK(Quality)->Unit(benchmark::kMillisecond);

void Extraction(benchmark::State &state)
{
    if (!ready(state))
        return;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            VerifyCreatTemplate(prepared().probe.data(), accuracy::kTouchCols, accuracy::kTouchRows));
    VerifyDleteTemplate();
}
BENCHMARK(Extraction)->Unit(benchmark::kMillisecond);

// Verify_All runs one thread per enrolled finger: the wall clock is what a user waits.
void Verification(benchmark::State &state)
{
    if (!ready(state))
        return;
    // The fingers are loaded first, and the probe is extracted only if that worked. Zero is this
    // extraction's success value, whereas setting a template returns 1.
    if (!load(int(state.range(0))) ||
        VerifyCreatTemplate(prepared().probe.data(), accuracy::kTouchCols, accuracy::kTouchRows) != 0) {
        state.SkipWithError("the fingers or the probe could not be made");
        return;
    }
    VerifyResult result = {};
    // Taken after loading and extraction, so the counter covers the verification loop alone.
    const double cpu_before = process_cpu_ms();
    for (auto _ : state)
        Verify_All(&result, nullptr);
    // The threads' CPU time as well: on a busy machine the wall clock also counts the wait for a core.
    state.counters["cpu_ms_all_threads"] =
        (process_cpu_ms() - cpu_before) / double(std::max<benchmark::IterationCount>(1, state.iterations()));
    state.counters["score"] = result.score;
    // Leaves no probe or finger behind for the next benchmark in this process.
    VerifyDleteTemplate();
    Enroll_RemoveAll();
}
// By default the library goes by the main thread's CPU time, which would miss the work done in the
// verification threads; real time includes waiting for them.
BENCHMARK(Verification)->Arg(1)->Arg(5)->ArgName("fingers")->Unit(benchmark::kMillisecond)->UseRealTime();

void Enrolment(benchmark::State &state)
{
    if (!ready(state))
        return;
    // The same print, count and salt as the prepared finger in slot 0, so this repeats that
    // enrolment.
    const auto touches = touches_of(prepared().prints[0], kEnrolTouches, 1);
    size_t size = 0;
    for (auto _ : state)
        size = enrol(touches, 0).size();
    // Zero here means that the last enrolment gave no blob.
    state.counters["template_bytes"] = double(size);
}
BENCHMARK(Enrolment)->Unit(benchmark::kMillisecond)->Iterations(3);

// This is a high-water mark, in kilobytes on Linux. It doesn't fall when memory is freed.
long max_rss_kb()
{
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// One authentication in a process of its own, against 5 enrolled fingers: the touch's preprocessing,
// rating, extraction and verification. The maximum resident set of that process, and what the
// authentication added to it once the fingers were loaded.
void AuthenticationPeakMemory(benchmark::State &state)
{
    // Prepares the fingers in the parent, so the child inherits finished blobs and doesn't enrol
    // anything itself.
    if (!ready(state))
        return;
    std::vector<uint8_t> touch = touches_of(print_of(1, 1), 1, 2).at(0);
    long figures[2] = {0, 0};
    for (auto _ : state) {
        int pipe_ends[2];
        if (pipe(pipe_ends) != 0) {
            state.SkipWithError("no pipe");
            return;
        }
        const pid_t pid = fork();
        if (pid == 0) {
            close(pipe_ends[0]);
            long result[2] = {0, 0};
            if (load(5)) {
                // Read once the fingers are loaded. Both readings are peaks, so 30000 before and
                // 34000 after report 4000 added, and work that stays below the earlier peak
                // reports 0.
                const long before = max_rss_kb();
                std::vector<uint8_t> work = touch;
                uint8_t quality = 0, condition = 0;
                uint16_t area = 0;
                Image_enhance_qulity(work.data(), accuracy::kTouchCols, accuracy::kTouchRows, 0);
                Image_infomation(work.data(), accuracy::kTouchCols, accuracy::kTouchRows, &quality, &area,
                                 &condition);
                VerifyResult verified = {};
                if (VerifyCreatTemplate(work.data(), accuracy::kTouchCols, accuracy::kTouchRows) == 0)
                    Verify_All(&verified, nullptr);
                VerifyDleteTemplate();
                result[0] = max_rss_kb();
                result[1] = result[0] - before;
            }
            // If loading failed, both values are still 0, which the parent takes as a failure.
            const bool sent = write(pipe_ends[1], result, sizeof result) == ssize_t(sizeof result);
            // Unlike exit, this skips the exit handlers and doesn't flush output buffers copied
            // from the parent, which could otherwise print the same results twice.
            _exit(sent ? 0 : 1);
        }
        // Must come before the read: while the parent holds a write end, a child that dies without
        // writing would leave the read waiting forever instead of reaching end of file.
        close(pipe_ends[1]);
        // After a failed fork the pid is -1 and nothing is read.
        const bool received =
            pid > 0 && read(pipe_ends[0], figures, sizeof figures) == ssize_t(sizeof figures);
        close(pipe_ends[0]);
        // Reaps the child so that it doesn't remain as a zombie. The check matters, because
        // waitpid with -1 would wait for any child.
        if (pid > 0)
            waitpid(pid, nullptr, 0);
        if (!received || figures[0] == 0) {
            state.SkipWithError("the authentication's process failed");
            return;
        }
    }
    state.counters["max_rss_kB"] = double(figures[0]);
    state.counters["added_by_authentication_kB"] = double(figures[1]);
}
// One pass is enough, since the result is in the counters and the time also includes the fork and
// loading the fingers.
BENCHMARK(AuthenticationPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
