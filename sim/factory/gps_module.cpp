// The "gps" hardware module: reports satellites from its own thread, made through the program's
// create-thread callback.

#include <string.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>

#include "platform/gps.h"
#include "platform/path.h"
#include "sim/factory/radios.h"

namespace sim
{
namespace
{
constexpr auto kReportGap = std::chrono::milliseconds(100);

struct Gps {
    // One list of reports for each start; later starts use the last.
    std::vector<std::vector<GpsSvStatus>> starts{1};
    bool fail_init = false, fail_start = false, no_interface = false;

    std::mutex mutex;
    std::condition_variable changed;
    GpsCallbacks callbacks = {};
    bool thread_made = false, navigating = false;
    int starts_seen = 0;
    int first_delivered = 0; // the start whose first report has come

};

Gps *gps;

GpsSvStatus report_of(const std::vector<float> &snrs)
{
    GpsSvStatus status = {};
    status.size = sizeof status;
    // A faulty module may claim more than it lists; the list itself holds at most GPS_MAX_SVS.
    status.num_svs = int(snrs.size());
    for (size_t i = 0; i < snrs.size() && i < size_t(GPS_MAX_SVS); i++)
        status.sv_list[i] = {sizeof(GpsSvInfo), int(i) + 1, snrs[i], 45.0f, 90.0f};
    return status;
}

void journal(const std::string &line)
{
    journal_line(kGpsJournal, line);
}

// While navigating: the reports of this start in turn, then the last one again and again, as a
// receiver reports once in a while.
void deliver_reports(void *)
{
    std::unique_lock<std::mutex> lock(gps->mutex);
    for (;;) {
        gps->changed.wait(lock, [] { return gps->navigating; });
        const int start = gps->starts_seen;
        const std::vector<GpsSvStatus> &reports = gps->starts[size_t(std::min(start, int(gps->starts.size()))) - 1];
        for (size_t next = 0; gps->navigating && gps->starts_seen == start && !reports.empty();) {
            GpsSvStatus report = reports[std::min(next, reports.size() - 1)];
            const GpsCallbacks callbacks = gps->callbacks;
            lock.unlock();
            callbacks.acquire_wakelock_cb();
            callbacks.sv_status_cb(&report);
            callbacks.release_wakelock_cb();
            if (next < reports.size())
                journal("report " + std::to_string(report.num_svs));
            next++;
            lock.lock();
            gps->first_delivered = start;
            gps->changed.notify_all();
            gps->changed.wait_for(lock, kReportGap, [&] { return !gps->navigating || gps->starts_seen != start; });
        }
        gps->changed.wait(lock, [&] { return !gps->navigating || gps->starts_seen != start; });
    }
}

int init(GpsCallbacks *callbacks)
{
    journal("init");
    if (gps->fail_init || !callbacks || callbacks->size != sizeof(GpsCallbacks))
        return -1;
    std::lock_guard<std::mutex> lock(gps->mutex);
    gps->callbacks = *callbacks;
    if (!gps->thread_made) {
        gps->thread_made = true;
        callbacks->create_thread_cb("sim_gps", deliver_reports, nullptr);
    }
    return 0;
}

int start()
{
    journal("start");
    if (gps->fail_start)
        return -1;
    std::unique_lock<std::mutex> lock(gps->mutex);
    const int start_number = ++gps->starts_seen;
    gps->navigating = true;
    gps->changed.notify_all();
    // The first report comes before the answer, so that a test knows there was one.
    const auto &reports = gps->starts[size_t(std::min(start_number, int(gps->starts.size()))) - 1];
    if (gps->thread_made && !reports.empty())
        gps->changed.wait(lock, [&] { return gps->first_delivered >= start_number; });
    return 0;
}

int stop()
{
    journal("stop");
    std::lock_guard<std::mutex> lock(gps->mutex);
    gps->navigating = false;
    gps->changed.notify_all();
    return 0;
}

void cleanup()
{
    journal("cleanup");
}

constexpr GpsInterface kInterface = {sizeof(GpsInterface), init, start, stop, cleanup};

gps_device_t device;

const GpsInterface *get_interface(gps_device_t *)
{
    return gps->no_interface ? nullptr : &kInterface;
}

int open_module(const hw_module_t *module, const char *id, hw_device_t **opened)
{
    journal("open");
    if (strcmp(id, GPS_HARDWARE_MODULE_ID) != 0)
        return -1;
    device.common.tag = HARDWARE_DEVICE_TAG;
    device.common.module = module;
    device.get_gps_interface = get_interface;
    *opened = &device.common;
    return 0;
}

constexpr hw_module_methods_t kMethods = {open_module};
hw_module_t module = {HARDWARE_MODULE_TAG, 1, 0, GPS_HARDWARE_MODULE_ID, "simulated GPS", "sim", &kMethods,
                      nullptr, {}};
} // namespace

void attach_gps()
{
    const std::vector<ScriptLine> script = read_script(kGpsScript);
    if (script.empty())
        return;
    gps = new Gps;
    for (const ScriptLine &line : script) {
        const std::string &word = line[0];
        if (word == "fail" && line.size() > 1) {
            gps->fail_init |= line[1] == "init";
            gps->fail_start |= line[1] == "start";
            gps->no_interface |= line[1] == "interface";
        } else if (word == "restart") {
            gps->starts.emplace_back();
        } else if (word == "report") {
            std::vector<float> snrs;
            std::istringstream numbers(line.size() > 1 ? line[1] : "");
            for (float snr; numbers >> snr;)
                snrs.push_back(snr);
            gps->starts.back().push_back(report_of(snrs));
        } else if (word == "satellites" && line.size() > 2) {
            GpsSvStatus report = report_of(std::vector<float>(size_t(GPS_MAX_SVS), std::stof(line[2])));
            report.num_svs = std::stoi(line[1]);
            gps->starts.back().push_back(report);
        }
    }
    hw_register_module(GPS_HARDWARE_MODULE_ID, &module);
}

} // namespace sim
