// Runs the real fingerprint module on the simulated sensor and prints what its service gets to see:
// navigation, the enrolment of two real prints, authentications with their scores, removal and a reload.
// Usage: fingerprint_demo [log file]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <stdexcept>

#include "platform/log.h"
#include "sim/sensor/service.h"
#include "sim/temp_root.h"

using namespace sim;

// The best score of the last verification, from the module's log; -1 when none ran.
static int last_score = -1;

// Everything goes to the file; the calibration's progress also to the screen.
static void log_line(void *file, int, const char *tag, const char *message)
{
    // The file is null when no log was asked for. A line break is added only when the message
    // holds none, so that messages that bring their own do not leave blank lines.
    if (file)
        fprintf(static_cast<FILE *>(file), "%s%s%s", tag, message, strchr(message, '\n') ? "" : "\n");
    // The pieces printed to the screen run to the end of the message, whose own line break ends
    // them. The step skips the bracket and the blank, so "] DAC = 5" prints as "DAC = 5".
    if (const char *best = strstr(message, "Best DAC = 0x"))
        printf("    calibration finished: %s", best);
    else if (const char *step = strstr(message, "] DAC = "))
        printf("    calibrating: %s", step + 2);
    else if (strstr(message, "Verify result: MatchID="))
        if (const char *score = strstr(message, "Score="))
            last_score = atoi(score + 6);
}

// A missing or unreadable picture does not stop the demo. The seed then decides the finger, so
// callers must pass different seeds for different fingers.
static Print choose_print(const char *name, unsigned seed)
{
    if (auto print = Print::load(std::string(TARQ_DATA_DIR "/fingers/") + name))
        return *print;
    printf("(no %s in the shared data: using a made-up finger)\n", name);
    return Print::synthetic(seed);
}

// An empty list gets a line of its own, so that a touch without any effect can be seen in the
// output.
static void print_events(Service &service)
{
    const auto events = service.take_events();
    for (const std::string &event : events)
        printf("    -> %s\n", event.c_str());
    if (events.empty())
        printf("    -> nothing\n");
}

// The sensor is declared before the service that is built on it, so it is constructed first and
// destroyed last. The device is null until open(), which must come before enrol() and
// authenticate().
struct Phone {
    Sensor sensor;
    Service service{sensor};
    fingerprint_device_t *device = nullptr;

    // The exception ends the whole demo: main() catches it, prints it and returns 1.
    void wait()
    {
        if (!sensor.wait_until_asleep())
            throw std::runtime_error("the module does not come to rest");
    }

    void touch(const std::string &what, const Touch &frames)
    {
        // Cleared before the frames are queued; otherwise a touch that leads to no verification
        // would show the score of an earlier one.
        last_score = -1;
        const auto start = std::chrono::steady_clock::now();
        sensor.add(frames);
        wait();
        // Simulated frames take no time of their own, so this is real time spent by the module and
        // the simulation until the driver sleeps again.
        const auto took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start);
        printf("  %s (%.0f ms", what.c_str(), took.count());
        if (last_score >= 0)
            printf(", best score %d", last_score);
        printf(")\n");
        print_events(service);
    }

    void open()
    {
        printf("Loaded \"%s\" by %s; opening it\n", service.module()->name, service.module()->author);
        device = service.open();
        device->set_active_group(device, 0, "/data/system/users/0/fpdata");
        wait();
    }

    void enrol(const char *name, const Print &print)
    {
        printf("\nenroll %s: sixteen touches spread over the finger\n", name);
        // Enrolment is requested once, and all the touches that follow belong to it. The second
        // place is touched twice, so seventeen touches are sent for sixteen places.
        Service::enroll(device, 0);
        const auto touches = enrolment_touches(print);
        for (size_t i = 0; i < touches.size(); i++) {
            touch("touch " + std::to_string(i + 1), touches[i]);
            if (i == 1)
                touch("the same place again", touches[i]);
        }
    }

    void authenticate(const std::string &what, const Touch &frames)
    {
        // The request comes before the frames are queued, so that the touch is not taken for
        // navigation. 0x1234 is the operation id and 0 the group, the one that open() made active.
        device->authenticate(device, 0x1234, 0);
        touch(what, frames);
    }
};

static void run_with_sensor()
{
    // The prints stand outside the block because touches only point to them, and both phones below
    // use the second one.
    const Print first = choose_print("a001_03p.pgm", 1), second = choose_print("a001_07p.pgm", 2),
                stranger = choose_print("a001_06p.pgm", 3);
    {
        // The block destroys this phone, with its sensor and service, before the next one attaches
        // to the same device path.
        Phone phone;
        phone.open();

        printf("\nIdle: touches are navigation keys\n");
        // From row 124 to row 20 in eight frames, the contact moves about 15 rows a frame; the
        // next stroke goes the opposite way.
        phone.touch("stroke towards the first row", slide(first, 124, 20, 8));
        phone.touch("stroke towards the last row", slide(first, 20, 124, 8));
        phone.touch("short touch of the fingertip", hold(contact_of_area(second, 6), 4));
        phone.touch("resting finger", hold({&second}, 30));

        phone.enrol("the first finger (a001_03p)", first);
        phone.enrol("the second finger (a001_07p)", second);

        printf("\nauthenticate\n");
        const auto first_touches = other_touches(first), second_touches = other_touches(second);
        phone.authenticate("the first finger, elsewhere and turned", first_touches[0]);
        phone.authenticate("the second finger, elsewhere and turned", second_touches[4]);
        phone.authenticate("a finger that was never enrolled (a001_06p)", touch_at(stranger, 0, 0));
        phone.touch("the first finger again, while the authentication goes on", first_touches[5]);
        phone.authenticate("the first finger, lifted after one frame", touch_at(first, 0, 0, 0, 1));
        phone.touch("the first finger, only the tip", hold(contact_of_area(first, 10), 24));
        // The same three-frame touch twice makes six frames without a lift between them, each with
        // its own interference.
        phone.touch("the first finger, on a noisy charger",
                    with_ac_noise(first_touches[2] + first_touches[2]));

        printf("\nremove the first finger\n");
        // The id is the one that the module is expected to have given to the first finger; the
        // authentication after it shows whether that finger is still known.
        phone.device->remove(phone.device, 0, 0xFF000000);
        print_events(phone.service);
        phone.authenticate("the first finger", first_touches[1]);
        phone.device->cancel(phone.device);
    }

    printf("\nThe module loaded again: the second finger is still enrolled\n");
    Phone phone;
    phone.open();
    phone.authenticate("the second finger", other_touches(second)[1]);
    printf("\nremove all\n");
    // As the finger id, 0 stands for all fingers of the group, unlike 42 below, which is looked up
    // as a single finger.
    phone.device->remove(phone.device, 0, 0);
    print_events(phone.service);
    printf("  an id that no finger has\n");
    phone.device->remove(phone.device, 0, 42);
    print_events(phone.service);
}

static void run_without_sensor()
{
    printf("\nThe same module on a phone whose sensor is missing\n");
    Sensor sensor;
    // Set before the service opens the module, so that opening the device node already fails.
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
        // Lives across both runs, so the second phone finds the files that the first one left.
        TempRoot root;
        run_with_sensor();
        run_without_sensor();
    } catch (const std::exception &error) {
        fprintf(stderr, "fingerprint_demo: %s\n", error.what());
        return 1;
    }
    return 0;
}
