// The fingerprint sensor with its kernel driver, behind the device seam.
#pragma once

#include <poll.h>
#include <pthread.h>

#include <array>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <random>

#include "sim/sensor/finger.h"

namespace sim
{

// The analog settings in the chip's registers.
struct Analog {
    int dac;
    int bias;
    bool vcom_12; // else 1.3 V
};

// How one chip differs from the next.
struct Chip {
    // The DAC value that gives level 8000 at 1.3 V; the level falls as the DAC rises.
    double optimal_dac = 0x9B;
    double levels_per_dac_step = 120;
    double level_shift_at_12 = -60;
    // Register 0x27: 0xFF when no Vcom was chosen at the factory, else bit 0 stands for 1.3 V.
    uint8_t vcom_status = 0x01;
    // How often register 0x28 reads busy after it was started.
    int busy_reads = 3;
    // Standard deviation of the temporal noise.
    std::function<double(const Analog &)> noise = [](const Analog &analog) {
        return (analog.bias == 0x96 ? 14 : 18) + (analog.vcom_12 ? 2 : 0);
    };
};

// Attached to "/dev/tarq_fp" and the wake-lock files while it lives.
//
// It keeps a trace of what the driver is asked, one line each, numbers in hexadecimal:
//   open, reset, clock <Hz> | <six words>, size <cols>x<rows>, write <two bytes>, arm <two bytes>,
//   command <n>, read <register>, command-read <register>, set <register>=<value>, prologue, frame,
//   key <decimal code>, poll, wake_lock, wake_unlock
// Only the latest lines are kept, so that a long run measures the module and not the trace.
class Sensor
{
public:
    static constexpr size_t kTraceLines = 4096;

    explicit Sensor(Chip chip = {});
    ~Sensor();

    // Queues a touch. It lands when the driver next waits for a finger.
    void add(Touch touch);
    // Lands at once, for code that reads frames without waiting for the interrupt.
    void place(Touch touch);
    // Waits until the driver sleeps with nothing left to wake it: false when that takes longer than a
    // step may, and at once ever after.
    bool wait_until_asleep();
    // The end of the trace, which take_trace has not answered yet.
    std::vector<std::string> last_requests(size_t count) const;
    // Called on the driver's thread for each key event. Set it before the driver starts.
    std::function<void(int code)> on_key;

    // Fails count requests whose trace line starts with prefix, after letting skip of them pass.
    void fail(const std::string &prefix, int skip = 0, int count = 1 << 30);
    // The next polls answer these event sets instead of waiting; 0 stands for a signal.
    void answer_polls(const std::vector<short> &events);
    void set_interrupt_connected(bool connected);

    // Joins the thread that opened the device, making it exit at its next poll. The driver's code has
    // no way to stop, so this is how a test gets rid of it.
    void end_driver_thread();

    // Answers the trace so far and starts a new one. When earlier lines were dropped, the first line says
    // how many.
    std::vector<std::string> take_trace();
    Analog analog() const;
    // The noise-free level of an uncovered pixel with the present settings.
    double empty_level(int pixel) const;

private:
    using Lock = std::unique_lock<std::mutex>;

    int open(const char *path);
    int ioctl(unsigned long request, uintptr_t argument);
    ssize_t write(int fd, const uint8_t *bytes, size_t count);
    int poll(pollfd *wait, int timeout_ms);

    void trace(std::string line);
    bool accept(const std::string &line);
    void reset();
    uint8_t read_register(uint8_t address);
    void write_register(uint8_t address, uint8_t value);
    int read_frame(Lock &lock, uint8_t *bytes);
    void render(const Frame &frame, uint8_t *bytes);
    Analog settings() const;
    double mean_level() const;
    bool interrupt_raised();

    const Chip chip_;
    std::vector<int> fixed_pattern_;
    std::mt19937 random_{1};

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::array<uint8_t, 256> registers_;
    int busy_reads_left_ = 0;
    bool sized_ = false, prologue_sent_ = false, scanning_ = false, low_power_ = false, armed_ = false;

    std::deque<Frame> finger_;
    std::deque<Touch> touches_;
    std::deque<std::string> trace_;
    size_t dropped_lines_ = 0;
    std::string failing_prefix_;
    int failing_skip_ = 0, failing_count_ = 0;
    std::deque<short> poll_answers_;
    bool interrupt_connected_ = true;

    int wake_file_ = -1;
    std::string wake_file_name_;
    std::optional<pthread_t> driver_thread_;
    bool asleep_ = false, ending_ = false, missed_step_ = false;
};

} // namespace sim
