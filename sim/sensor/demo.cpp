// Runs the real fingerprint module on the simulated sensor and prints what its service gets to see.
// Usage: fingerprint_demo [log file]
#include <stdio.h>
#include <string.h>

#include <stdexcept>

#include "platform/log.h"
#include "sim/sensor/service.h"
#include "sim/temp_root.h"

using namespace sim;

// Everything goes to the file; the calibration's progress also to the screen.
static void log_line(void *file, int, const char *tag, const char *message)
{
    if (file)
        fprintf(static_cast<FILE *>(file), "%s%s%s", tag, message, strchr(message, '\n') ? "" : "\n");
    if (const char *best = strstr(message, "Best DAC = 0x"))
        printf("    calibration finished: %s", best);
    else if (const char *step = strstr(message, "] DAC = "))
        printf("    calibrating: %s", step + 2);
}

static Print choose_print(const char *name, unsigned seed)
{
    if (auto print = Print::load(std::string(TARQ_DATA_DIR "/fingers/") + name))
        return *print;
    printf("(no %s in the shared data: using a generated ridge pattern)\n", name);
    return Print::generate(seed);
}

static void print_events(Service &service)
{
    const auto events = service.take_events();
    for (const std::string &event : events)
        printf("    -> %s\n", event.c_str());
    if (events.empty())
        printf("    -> nothing\n");
}

static void run_with_sensor()
{
    const Print first = choose_print("a001_03p.pgm", 1), second = choose_print("a001_06p.pgm", 2);
    Sensor sensor;
    Service service(sensor);
    const auto wait = [&] {
        if (!sensor.wait_until_asleep())
            throw std::runtime_error("the module does not come to rest");
    };
    const auto touch = [&](const char *what, const Touch &frames) {
        printf("  %s\n", what);
        sensor.add(frames);
        wait();
        print_events(service);
    };

    printf("Loaded \"%s\" by %s; opening it\n", service.module()->name, service.module()->author);
    fingerprint_device_t *device = service.open();
    device->set_active_group(device, 0, "/data/system/users/0/fpdata");
    wait();

    printf("\nIdle: touches are navigation keys\n");
    touch("stroke towards the first row", slide(first, 124, 20, 8));
    touch("stroke towards the last row", slide(first, 20, 124, 8));
    touch("short touch of the fingertip", hold(contact_of_area(second, 6), 4));
    touch("resting finger", hold({&second}, 30));

    printf("\nauthenticate (matching is not built yet, so no finger is recognised)\n");
    device->authenticate(device, 0x1234, 0);
    Contact turned{&second};
    turned.degrees = 30;
    touch("whole finger, turned by 30 degrees", hold(turned, 6));
    touch("finger lifted after one frame", hold({&first}, 1));
    touch("only the tip", hold(contact_of_area(first, 10), 24));
    touch("whole finger, on a noisy charger", with_ac_noise(hold({&first}, 14)));

    printf("\nenroll (enrolment is not built yet, so no sample counts)\n");
    Service::enroll(device, 0);
    touch("whole finger", hold({&first}, 6));
    device->cancel(device);

    printf("\nremove\n  all fingers\n");
    device->remove(device, 0, 0);
    print_events(service);
    printf("  an id that no finger has\n");
    device->remove(device, 0, 42);
    print_events(service);
}

static void run_without_sensor()
{
    printf("\nThe same module on a phone whose sensor is missing\n");
    Sensor sensor;
    sensor.fail("open");
    Service service(sensor);
    service.open();
    service.end_work_thread();
    print_events(service);
}

int main(int argc, char **argv)
{
    FILE *log = argc > 1 ? fopen(argv[1], "w") : nullptr;
    if (argc > 1 && !log) {
        perror(argv[1]);
        return 1;
    }
    platform_set_log_hook(log_line, log);
    try {
        TempRoot root;
        run_with_sensor();
        run_without_sensor();
    } catch (const std::exception &error) {
        fprintf(stderr, "fingerprint_demo: %s\n", error.what());
        return 1;
    }
    return 0;
}
