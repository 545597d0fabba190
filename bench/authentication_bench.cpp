// The module on the simulated sensor: the time from a touch's first frame to its authentication result,
// against 1 and 5 enrolled fingers (real prints when the shared data is there, else made-up whorls).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "platform/log.h"
#include "sim/sensor/service.h"
#include "sim/temp_root.h"

namespace
{

using Clock = std::chrono::steady_clock;

const char *const kFingers[] = {"a001_03p.pgm", "a001_04p.pgm", "a001_05p.pgm", "a001_06p.pgm",
                                "a001_07p.pgm"};

sim::Print finger(int i)
{
    if (auto print = sim::Print::load(std::string(TARQ_DATA_DIR "/fingers/") + kFingers[i]))
        return *print;
    return sim::Print::generate(unsigned(i + 1));
}

struct Phone {
    sim::TempRoot root;
    sim::Sensor sensor;
    sim::Service service{sensor};
    fingerprint_device_t *device = nullptr;
    std::atomic<Clock::time_point> result_time{};

    bool settle() { return sensor.wait_until_asleep(); }

    // Enrols a finger, with more touches than sixteen when some of them lie on earlier ones.
    bool enrol(const sim::Print &print)
    {
        sim::Service::enroll(device, 0);
        std::vector<sim::Touch> touches = sim::enrolment_touches(print);
        for (const sim::Touch &extra : sim::other_touches(print))
            touches.push_back(extra);
        for (const sim::Touch &touch : touches) {
            sensor.add(touch);
            if (!settle())
                return false;
            for (const std::string &event : service.take_events())
                if (event.find(", 0 to go") != std::string::npos)
                    return true;
        }
        return false;
    }
};

void Authentication(benchmark::State &state)
{
    // The module's log would drown the results.
    platform_set_log_hook([](void *, int, const char *, const char *) {}, nullptr);
    const int enrolled = int(state.range(0));
    std::vector<sim::Print> prints;
    for (int i = 0; i < enrolled; i++)
        prints.push_back(finger(i));
    auto phone = std::make_unique<Phone>();
    phone->device = phone->service.open();
    phone->device->set_active_group(phone->device, 0, "");
    if (!phone->settle()) {
        state.SkipWithError("the module does not come to rest");
        return;
    }
    for (const sim::Print &print : prints) {
        if (!phone->enrol(print)) {
            state.SkipWithError("a finger could not be enrolled");
            return;
        }
    }
    phone->service.on_message = [&](const fingerprint_msg_t &message) {
        if (message.type == FINGERPRINT_AUTHENTICATED)
            phone->result_time = Clock::now();
    };

    // The last finger enrolled, so that every verification thread has its work.
    const std::vector<sim::Touch> touches = sim::other_touches(prints.back());
    size_t next = 0;
    int recognised = 0;
    for (auto _ : state) {
        phone->device->authenticate(phone->device, 1, 0);
        const Clock::time_point start = Clock::now();
        phone->sensor.add(touches[next++ % touches.size()]);
        if (!phone->settle()) {
            state.SkipWithError("the module does not come to rest");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(phone->result_time.load() - start).count());
        for (const std::string &event : phone->service.take_events())
            recognised += event.find("authenticated group 0 finger FF") != std::string::npos;
    }
    phone->device->cancel(phone->device);
    state.counters["recognised"] = benchmark::Counter(recognised, benchmark::Counter::kAvgIterations);
}

} // namespace

BENCHMARK(Authentication)->Arg(1)->Arg(5)->UseManualTime()->Unit(benchmark::kMillisecond);
