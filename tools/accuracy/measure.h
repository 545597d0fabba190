// What the two protocols of the accuracy measurement share: their options, worker processes, the capture
// of a touch, timing and the writing of reports.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tools/accuracy/touches.h"

namespace accuracy
{

enum class Protocol { kProbes, kPhone };

struct Options {
    std::string prints, output, title, only;
    bool each_file_a_finger = false, plots = true;
    Protocol protocol = Protocol::kProbes;
    Placing placing = Placing::kUniform;
    int probes = 4, jobs = 1;
    // The phone protocol's.
    int impostor_every = 2, fingers_per_phone = 1;
};

// Salts of the draws, so that enrolment and probe touches of one print never repeat each other.
constexpr uint64_t kEnrolSalt = 1, kProbeSalt = 2, kImpostorSalt = 3;
// A user is asked for touches until the enrolment has counted its own number of them; this many at most.
constexpr int kMostEnrolTouches = 100;
// A touch that the module rates too small is asked for again, this many times at most.
constexpr int kMostRetouches = 10;

enum Stage { kEnhance, kRate, kEnrolTouch, kEnrolFinish, kExtract, kVerify, kLoad, kTouch, kUpdate, kStages };
extern const char *const kStageNames[kStages];

struct StageTime {
    double seconds;
    long calls;
};

double now();

struct Timer {
    StageTime *stage;
    double start = now();
    ~Timer()
    {
        stage->seconds += now() - start;
        stage->calls++;
    }
};

// Memory shared with the worker processes: the module keeps process-wide state, so parallel measurements
// run in processes of their own.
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

// Runs work(worker, i) for i = worker, worker + jobs, ... in each of jobs processes. False when one failed.
using WorkFn = void (*)(void *context, int worker, size_t item);
bool in_workers(int jobs, size_t count, WorkFn work, void *context);
template <typename Work>
bool in_workers(int jobs, size_t count, Work work)
{
    return in_workers(
        jobs, count, [](void *c, int w, size_t i) { (*static_cast<Work *>(c))(w, i); }, &work);
}

// The file name of a print, which seeds its draws.
std::string file_of(const Print &print);

// What the capture flow does to a sensor image, on a touch cut from a print: the preprocessor, then the
// rating. False when the module would call the touch too small and ask for another.
bool enhance_and_rate(std::vector<uint8_t> *touch, int least_area, StageTime *times, uint16_t *area_out);

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// The CSV field of a name: quoted, with quotes doubled.
std::string csv_field(const std::string &text);
bool write_text(const std::string &path, const std::string &text);
uint16_t percentile(std::vector<uint16_t> values, double fraction);
std::string distribution(const char *what, const std::vector<uint16_t> &scores);
// The wall-clock milliseconds per call of each stage, summed over the workers, as report lines and CSV.
void stage_times(const StageTime *times, int jobs, std::string *report, std::string *summary_csv);
// How the touches were placed, for the report.
std::string placing_text(Placing placing);
// Draws the plots with the first python3 that has matplotlib.
bool run_plotter(const Options &options);

// The protocols: each answers the program's exit code.
int measure_probes(const Options &options, std::vector<Finger> fingers,
                   const std::vector<std::string> &skipped);
int measure_phone(const Options &options, std::vector<Finger> fingers,
                  const std::vector<std::string> &skipped);

} // namespace accuracy
