/*
 * Supplies what the protocols run on: worker processes, the preparation of a touch image, stage
 * timing, and the building and writing of reports. A protocol maps its result arrays as shared
 * memory, then in_workers forks, lets each child handle its share of the items and waits for them
 * all. The children report only success or failure through their exit status, so results and stage
 * times have to travel through the shared arrays. Afterwards the parent sums the times, puts text
 * and CSV together in strings, writes them out and may start the plotter on the output folder.
 */
#include "tools/accuracy/measure.h"

#include <errno.h>
#include <spawn.h>
#include <stdarg.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "hal/tarq_fp_adaptor.h"

// POSIX leaves this declaration to the program. It hands the plotter the same environment as this
// process has.
extern char **environ;

namespace accuracy
{

// Indexed by Stage, so the order must follow that enum. A stage added there without a name here
// still compiles and leaves a null pointer at the end.
const char *const kStageNames[kStages] = {"enhance (preprocessor)",
                                          "rate (quality and area)",
                                          "enrol one touch",
                                          "finish an enrolment",
                                          "extract the probe",
                                          "verify against the loaded fingers",
                                          "load the enrolled fingers",
                                          "verify and decide a touch (store)",
                                          "update a recognised finger (store)"};

// The monotonic clock doesn't jump when the system time is set. Its zero point is arbitrary, so
// only differences mean anything.
double now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Items are dealt out by stride: with 3 jobs and 8 items, worker 0 takes 0, 3 and 6, worker 1
// takes 1, 4 and 7, and worker 2 takes 2 and 5. Ordinary memory written by work is lost with the
// child.
bool in_workers(int jobs, size_t count, WorkFn work, void *context)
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
            // Done in the child, so that the adaptor's state is set up in the process that uses
            // it, once before its first item.
            initializeParameter_tarq_fp_adaptor();
            for (size_t i = size_t(w); i < count; i += size_t(jobs))
                work(context, w, i);
            // _exit runs no exit handlers and flushes no streams, so what the child printed has to
            // be flushed by hand.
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
        // A worker that exits with an error or is killed by a signal turns the answer false, yet
        // the loop goes on to collect the others.
        ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    return ok;
}

// Without a slash rfind gives npos, and adding 1 wraps to 0, which keeps the whole path. Seeds
// built on this name stay the same when the folder is moved.
std::string file_of(const Print &print)
{
    return print.path.substr(print.path.rfind('/') + 1);
}

// The rating reads the buffer after the preprocessor has worked on it, so the two steps cannot
// change places. The area is handed out even when the touch is refused. Quality and condition are
// asked for but have no part in the answer.
bool enhance_and_rate(std::vector<uint8_t> *touch, int least_area, StageTime *times, uint16_t *area_out)
{
    {
        // The braces end the timer's life right after the call, so its destructor books this stage
        // alone.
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

// The result holds at most 2047 characters; anything longer is cut. Long texts are therefore
// joined from several calls.
std::string format(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    char buffer[2048];
    vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    return buffer;
}

// A name such as a"b becomes "a""b"; commas inside the quotes don't split the field.
std::string csv_field(const std::string &text)
{
    std::string out = "\"";
    for (const char c : text)
        out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

bool write_text(const std::string &path, const std::string &text)
{
    FILE *file = fopen(path.c_str(), "w");
    if (!file) {
        perror(path.c_str());
        return false;
    }
    const bool written = fwrite(text.data(), 1, text.size(), file) == text.size();
    // Buffered data may fail to reach the disk only at closing, so fclose is checked as well. It
    // stands first in the condition so that the file is closed after a short write too.
    if (fclose(file) != 0 || !written) {
        perror(path.c_str());
        return false;
    }
    return true;
}

// Takes the nearest rank, without interpolation; the fraction must lie within 0 to 1. Five values
// at 0.5 give index 2, the middle one; four values also give index 2, the upper of the middle two.
// The list is taken by value because it is sorted here. An empty list gives 0.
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

// times holds one row of kStages entries for each worker. The mean is weighted by calls: 3 s over
// 100 calls and 1 s over 100 calls give 20 ms. Stages without a call are left out of both texts,
// which also avoids a division by zero.
void stage_times(const StageTime *times, int jobs, std::string *report, std::string *summary_csv)
{
    for (int s = 0; s < kStages; s++) {
        StageTime total = {0, 0};
        for (int w = 0; w < jobs; w++) {
            total.seconds += times[w * kStages + s].seconds;
            total.calls += times[w * kStages + s].calls;
        }
        if (total.calls == 0)
            continue;
        *report += format("  %-36s %8.2f  (%ld calls)\n", kStageNames[s],
                          1000 * total.seconds / double(total.calls), total.calls);
        *summary_csv += csv_field(std::string("ms per call: ") + kStageNames[s]) +
                        format(",%.3f\n", 1000 * total.seconds / double(total.calls));
    }
}

std::string placing_text(Placing placing)
{
    if (placing == Placing::kUniform)
        return format("placed uniformly over the ridges, turned within %.0f degrees", kMaxDegrees);
    return format("placed as on a phone: enrolment touches walk over the middle (steps of %.1f to %.1f mm, "
                  "within %.0f x %.0f mm of it, turned within %.0f degrees), later touches land about the "
                  "middle (deviation %.1f mm, %.0f degrees)",
                  kPhoneStepMm[0], kPhoneStepMm[1], kPhoneEnrolAcrossMm, kPhoneEnrolAlongMm,
                  kPhoneEnrolDegrees, kPhoneSpreadMm, kPhoneDegrees);
}

// The first interpreter that has matplotlib: $ACCURACY_PYTHON, python3 on the path, then the system's own
// (where Debian's python3-matplotlib goes).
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
        // The plotter gets the output folder and the title as its arguments. The pointers lead
        // into strings that outlive the call, and the list must end with a null pointer.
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
            // Any other failure ends the search, with no try of the next interpreter.
            fprintf(stderr, "fp_accuracy: the plots were not drawn\n");
            return false;
        }
    }
    fprintf(stderr, "fp_accuracy: no python3 with matplotlib draws the plots: install python3-matplotlib, "
                    "or use --no-plots\n");
    return false;
}

} // namespace accuracy
