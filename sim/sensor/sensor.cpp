/*
 * Plays the fingerprint driver's device node and the wake lock files, so that the real module runs
 * against simulated hardware. Calls to the device are turned into short text lines that are
 * checked, traced and matched against a planned failure before they change registers or deliver a
 * frame. Tests queue touches from one side while the driver's thread takes their frames from the
 * other; one mutex guards the state and one condition reports its changes. A frame needs the image
 * size, the prologue and the scan command first. The driver sleeps in poll(), and that is how a
 * test knows that it has come to rest.
 */
#include "sim/sensor/sensor.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

#include "platform/device.h"
#include "sim/step_deadline.h"

namespace sim
{
namespace
{

// Spelled out, not shared with the HAL, so that a wrong number there shows.
enum : unsigned long {
    kRegisterRead = 0x40048002,
    kRegisterWrite = 0x40048003,
    kReset = 0x40048006,
    kFrameRead = 0x4004800A,
    kCommandRead = 0x4004800F,
    kCommand = 0x40048010,
    kPrologue = 0x40048011,
    kInterruptMode = 0x40048014,
    kKeyEvent = 0x40048016,
    kImageSize = 0x40048019,
    kSpiClock = 0x4004D008,
};

constexpr char kDevice[] = "/dev/tarq_fp";
constexpr char kWakeFiles[] = "/sys/power/wake_";
// First and last row, then first and last column: 0 to 143 and 0 to 63. reset() stores them and
// read_frame() demands them.
constexpr uint8_t kFullWindow[] = {0x00, 0x8F, 0x00, 0x3F}; // registers 1 to 4
constexpr uint8_t kBusy = 0x40;

template <typename... Values>
std::string text(const char *format, Values... values)
{
    // Longer lines are cut at 79 characters; six clock words of ten digits each still fit.
    char line[80];
    snprintf(line, sizeof line, format, values...);
    return line;
}

int failure(int error)
{
    errno = error;
    return -1;
}

// Close to a normal distribution, and the same on every platform, unlike the standard library's.
double gaussian(std::mt19937 &random)
{
    // One draw gives four bytes. Their sum has the mean 4 * 127.5 = 510 and the deviation 147.8,
    // so the result has mean 0 and deviation 1 and never goes beyond 3.45 either way.
    const uint32_t bits = random();
    return (int((bits & 255) + (bits >> 8 & 255) + (bits >> 16 & 255) + (bits >> 24)) - 510) / 147.8;
}

std::string describe_clock(uintptr_t argument)
{
    // Each controller family knows its own form; here the value tells them apart.
    if (argument <= 50000000 && argument % 1000000 == 0)
        return text("clock %u", unsigned(argument));
    // Any other value is an address, and six words are read from it. A null argument passes the
    // test above as "clock 0" and is not followed.
    const auto *w = reinterpret_cast<const uint32_t *>(argument);
    return text("clock %u %u %u %u %u %u", w[0], w[1], w[2], w[3], w[4], w[5]);
}

// Empty for a request that the driver does not know or whose buffer is malformed.
std::string describe(unsigned long request, uintptr_t argument)
{
    // Only a cast: for key events and plain clock values the argument is no address, and those
    // cases must not read through it.
    const auto *b = reinterpret_cast<const uint8_t *>(argument);
    switch (request) {
    case kRegisterRead:
    case kCommandRead:
        return b[0] == 1 || b[0] == 2
                   ? text(request == kCommandRead ? "command-read %02X" : "read %02X", b[1])
                   : "";
    case kRegisterWrite:
        return b[0] == 1 && b[3] == 0 ? text("set %02X=%02X", b[1], b[2]) : "";
    case kReset:
        // The literal's closing zero is the fourth byte compared, here and for the prologue.
        return memcmp(b, "\0\0\0", 4) == 0 ? "reset" : "";
    case kFrameRead:
        return "frame";
    case kCommand:
        return (b[0] | b[2] | b[3]) == 0 ? text("command %X", b[1]) : "";
    case kPrologue:
        return memcmp(b, "\x0A\0\0", 4) == 0 ? "prologue" : "";
    case kInterruptMode:
        return text("arm %02X %02X", b[0], b[1]);
    case kKeyEvent:
        return text("key %u", unsigned(argument));
    case kImageSize:
        return text("size %Xx%X", b[0] << 8 | b[1], b[2] << 8 | b[3]);
    case kSpiClock:
        return describe_clock(argument);
    default:
        return "";
    }
}

} // namespace

Sensor::Sensor(Chip chip) : chip_(std::move(chip)), fixed_pattern_(kWindowPixels)
{
    // Each column has an amplifier of its own, and no two plates are alike.
    for (int col = 0; col < kWindowCols; col++) {
        // Drawn once for the sensor's life, so the pattern is the same in all its frames, unlike
        // the noise that render() adds.
        const double column_offset = 100 * gaussian(random_);
        for (int row = 0; row < kWindowRows; row++)
            fixed_pattern_[row * kWindowCols + col] = int(column_offset + 150 * gaussian(random_));
    }
    // The registers must hold their start values before the device is attached and calls can
    // arrive.
    reset();

    // Plain functions without captures, as the table needs; the sensor comes back through the
    // pointer given to device_attach().
    static const device_ops ops = {
        [](void *self, const char *path, int) { return static_cast<Sensor *>(self)->open(path); },
        [](void *self, int, unsigned long request, uintptr_t argument) {
            return static_cast<Sensor *>(self)->ioctl(request, argument);
        },
        [](void *self, int fd, const void *bytes, size_t count) {
            return static_cast<Sensor *>(self)->write(fd, static_cast<const uint8_t *>(bytes), count);
        },
        [](void *self, pollfd *wait, int timeout_ms) {
            return static_cast<Sensor *>(self)->poll(wait, timeout_ms);
        },
        nullptr,
    };
    device_attach(kDevice, &ops, this);
    // A prefix of the paths; open() takes whatever is not the device node for a wake file.
    device_attach(kWakeFiles, &ops, this);
}

Sensor::~Sensor()
{
    device_detach(this);
}

void Sensor::add(Touch touch)
{
    Lock lock(mutex_);
    touches_.push_back(std::move(touch));
    // Cleared under the same lock that queues the touch. Otherwise wait_until_asleep() could
    // return at once on the sleep from before the touch.
    asleep_ = false;
    changed_.notify_all();
}

void Sensor::place(Touch touch)
{
    Lock lock(mutex_);
    // Replaces the frames still left of the current touch. Queued touches stay, and a sleeping
    // driver is not woken.
    finger_.assign(touch.begin(), touch.end());
}

bool Sensor::wait_until_asleep()
{
    Lock lock(mutex_);
    // After one step that did not end, the next ones would not either: the test fails at once.
    if (!missed_step_)
        missed_step_ = !changed_.wait_for(lock, kStepTime, [&] { return asleep_; });
    return !missed_step_;
}

std::vector<std::string> Sensor::last_requests(size_t count) const
{
    Lock lock(mutex_);
    // A trace shorter than the count is returned whole. Lines for polls count as well.
    return {trace_.end() - std::min(count, trace_.size()), trace_.end()};
}

void Sensor::fail(const std::string &prefix, int skip, int count)
{
    Lock lock(mutex_);
    // A new plan replaces the old one. With prefix "frame", skip 2 and count 1, two frame reads
    // pass, the third fails and later ones pass again.
    failing_prefix_ = prefix;
    failing_skip_ = skip;
    failing_count_ = count;
}

void Sensor::answer_polls(const std::vector<short> &events)
{
    Lock lock(mutex_);
    // One entry answers one poll, ahead of any finger. An entry of 0 makes that poll fail with
    // EINTR, as if a signal had come.
    poll_answers_.assign(events.begin(), events.end());
    asleep_ = false;
    changed_.notify_all();
}

void Sensor::set_interrupt_connected(bool connected)
{
    Lock lock(mutex_);
    interrupt_connected_ = connected;
    // Wakes a sleeping poll() so that it looks at the interrupt again: a touch queued while it was
    // disconnected may now raise it.
    asleep_ = false;
    changed_.notify_all();
}

void Sensor::end_driver_thread()
{
    Lock lock(mutex_);
    ending_ = true;
    changed_.notify_all();
    // The thread is known once it has opened the device, so without an open this waits on.
    changed_.wait(lock, [&] { return driver_thread_.has_value(); });
    const pthread_t thread = *driver_thread_;
    // The thread needs the mutex to leave poll(), so joining while holding it would never end.
    lock.unlock();
    pthread_join(thread, nullptr);
}

std::vector<std::string> Sensor::take_trace()
{
    Lock lock(mutex_);
    std::vector<std::string> lines;
    lines.reserve(trace_.size() + 1);
    if (dropped_lines_ > 0)
        lines.push_back(text("(%zu earlier lines not kept)", dropped_lines_));
    std::move(trace_.begin(), trace_.end(), std::back_inserter(lines));
    trace_.clear();
    dropped_lines_ = 0;
    return lines;
}

Analog Sensor::analog() const
{
    Lock lock(mutex_);
    return settings();
}

double Sensor::empty_level(int pixel) const
{
    Lock lock(mutex_);
    // What a pixel reads on average without a finger at the present settings, before noise,
    // rounding and limits. settings() and mean_level() take no lock themselves; their callers hold
    // it.
    return mean_level() + fixed_pattern_[pixel];
}

void Sensor::trace(std::string line)
{
    // Keeps the newest lines only and counts the dropped ones, which take_trace() then reports in
    // its first line.
    if (trace_.size() == kTraceLines) {
        trace_.pop_front();
        dropped_lines_++;
    }
    trace_.push_back(std::move(line));
}

// Traces a request; false when it is to fail.
bool Sensor::accept(const std::string &line)
{
    // Traced before the decision, so failed requests show up too.
    trace(line);
    if (failing_count_ == 0 || line.compare(0, failing_prefix_.size(), failing_prefix_) != 0)
        return true;
    if (failing_skip_-- > 0)
        return true;
    failing_count_--;
    return false;
}

int Sensor::open(const char *path)
{
    Lock lock(mutex_);
    if (strcmp(path, kDevice) != 0) {
        // The last part of the path, such as "wake_lock", becomes the trace line of later writes
        // to this file.
        wake_file_name_ = strrchr(path, '/') + 1;
        // An event descriptor serves as a real number from the system that the caller can close
        // like any other.
        return wake_file_ = eventfd(0, EFD_CLOEXEC);
    }
    // The first thread to open the device counts as the driver's, even if that open is made to
    // fail.
    if (!driver_thread_)
        driver_thread_ = pthread_self();
    changed_.notify_all();
    // The system reuses descriptor numbers: the device may now get the one a closed wake file had,
    // and write() would take its commands for lock names.
    wake_file_ = -1;
    return accept("open") ? eventfd(0, EFD_CLOEXEC) : failure(ENOENT);
}

int Sensor::ioctl(unsigned long request, uintptr_t argument)
{
    Lock lock(mutex_);
    // The line serves as format check, trace entry and key for planned failures. A malformed
    // request ends with EINVAL and leaves no trace.
    const std::string line = describe(request, argument);
    if (line.empty())
        return failure(EINVAL);
    if (!accept(line))
        return failure(EIO);

    auto *buffer = reinterpret_cast<uint8_t *>(argument);
    switch (request) {
    case kRegisterRead:
    case kCommandRead:
        buffer[2] = read_register(buffer[1]);
        break;
    case kRegisterWrite:
        write_register(buffer[1], buffer[2]);
        break;
    case kReset:
        reset();
        break;
    case kImageSize:
        // Hexadecimal for 64 by 144. A reset does not clear this.
        sized_ = line == "size 40x90";
        break;
    case kPrologue:
        prologue_sent_ = true;
        break;
    case kCommand:
        // Any command uses up the prologue, and any but 1 also calls off a scan that was started.
        scanning_ = std::exchange(prologue_sent_, false) && buffer[1] == 1;
        break;
    case kFrameRead:
        return read_frame(lock, buffer);
    case kInterruptMode:
        // The request succeeds in any case, but a finger raises the interrupt only if low power
        // and both register values were set before it.
        armed_ = low_power_ && registers_[0x2C] == 0xA0 && registers_[0x2A] == 0x87;
        break;
    case kKeyEvent:
        // The callback runs without the lock, so it may call the sensor's own functions.
        lock.unlock();
        if (on_key)
            on_key(int(argument));
        break;
    }
    return 0;
}

ssize_t Sensor::write(int fd, const uint8_t *bytes, size_t count)
{
    Lock lock(mutex_);
    if (fd == wake_file_) {
        // The eleven letters and the closing zero make twelve bytes.
        if (count != 12 || memcmp(bytes, "fingerprint", count) != 0)
            return failure(EINVAL);
        return accept(wake_file_name_) ? ssize_t(count) : failure(EIO);
    }
    if (count != 2)
        return failure(EINVAL);
    if (!accept(text("write %02X %02X", bytes[0], bytes[1])))
        return failure(EIO);
    if (bytes[0] == 0x0A) {
        low_power_ = bytes[1] == 0xA0;
        // Entering or leaving low power disarms the interrupt, so the interrupt mode must be set
        // after this command.
        armed_ = false;
    }
    return ssize_t(count);
}

// Time passes while the driver sleeps: up to the next frame with a finger.
bool Sensor::interrupt_raised()
{
    if (!armed_ || !interrupt_connected_)
        return false;
    for (;;) {
        // Frames without a finger at the front are dropped, and a touch made only of such frames
        // gives way to the next. The first frame with a finger stays for read_frame(), so the
        // interrupt remains raised until it is read.
        while (!finger_.empty() && !finger_.front().contact.print)
            finger_.pop_front();
        if (!finger_.empty() || touches_.empty())
            return !finger_.empty();
        finger_.assign(touches_.front().begin(), touches_.front().end());
        touches_.pop_front();
    }
}

int Sensor::poll(pollfd *wait, int timeout_ms)
{
    Lock lock(mutex_);
    // Not passed through accept(), so fail() cannot reach polls; answer_polls() does that.
    trace("poll");
    wait->revents = 0;
    while (!ending_) {
        if (!poll_answers_.empty()) {
            wait->revents = poll_answers_.front();
            poll_answers_.pop_front();
            return wait->revents ? 1 : failure(EINTR);
        }
        if (interrupt_raised()) {
            wait->revents = POLLIN;
            return 1;
        }
        // A limited wait with nothing to report runs out at once, without real time passing.
        if (timeout_ms >= 0)
            return 0;
        // The test is told before the wait gives up the lock. The flag is cleared by whoever
        // brings something new, and the loop then checks everything again.
        asleep_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !asleep_ || ending_; });
    }
    // The mutex is released before the thread ends, as nobody could release it afterwards.
    lock.unlock();
    pthread_exit(nullptr);
}

void Sensor::reset()
{
    registers_.fill(0);
    std::copy(std::begin(kFullWindow), std::end(kFullWindow), &registers_[1]);
    registers_[0x3D] = 0xD5;
    // Queued touches, the image size and the fixed pattern outlive a reset; a scan, low power and
    // the armed interrupt do not.
    busy_reads_left_ = 0;
    prologue_sent_ = scanning_ = low_power_ = armed_ = false;
}

uint8_t Sensor::read_register(uint8_t address)
{
    if (address == 0x27)
        return chip_.vcom_status;
    // With busy_reads at 2, the first two reads after a write still show the written busy bit and
    // the third clears it.
    if (address == 0x28 && busy_reads_left_-- <= 0)
        registers_[address] &= ~kBusy;
    return registers_[address];
}

void Sensor::write_register(uint8_t address, uint8_t value)
{
    registers_[address] = value;
    if (address == 0x28)
        busy_reads_left_ = chip_.busy_reads;
}

Analog Sensor::settings() const
{
    // Worked out from the registers each time, so a write or reset takes effect at once. Both
    // bytes must match for the higher voltage setting.
    return {registers_[0x06], registers_[0x0A], registers_[0x0B] == 0x71 && registers_[0x0C] == 0x49};
}

double Sensor::mean_level() const
{
    const Analog analog = settings();
    // At the chip's optimal DAC value the mean is 8000, and each step below it adds
    // levels_per_dac_step.
    return 8000 + (chip_.optimal_dac - analog.dac) * chip_.levels_per_dac_step +
           (analog.vcom_12 ? chip_.level_shift_at_12 : 0);
}

int Sensor::read_frame(Lock &lock, uint8_t *bytes)
{
    const bool full_window = std::equal(std::begin(kFullWindow), std::end(kFullWindow), &registers_[1]);
    // The scan is used up even when the read is refused, so each attempt needs a new prologue and
    // command. The busy bit falls only through reads of register 0x28, so the driver must have
    // read it until it cleared.
    if (!std::exchange(scanning_, false) || !sized_ || low_power_ || !full_window || registers_[0x28] & kBusy)
        return failure(EIO);

    // With no frames left this stays a frame without a finger, and the empty plate is read. Queued
    // touches are not begun here; that is left to the interrupt.
    Frame frame;
    if (!finger_.empty()) {
        frame = std::move(finger_.front());
        finger_.pop_front();
    }
    if (frame.before) {
        // The frame is already off the queue and the lock is open, so the callback may place other
        // frames, which the next read will see.
        lock.unlock();
        frame.before();
        lock.lock();
    }
    if (frame.read_error)
        return failure(EIO);
    render(frame, bytes);
    return 0;
}

void Sensor::render(const Frame &frame, uint8_t *bytes)
{
    const double level = mean_level(), noise = chip_.noise(settings());
    for (int row = 0; row < kWindowRows; row++) {
        // A charger's interference shifts whole rows: two in five, and others in every frame.
        const unsigned draw = frame.ac_noise ? random_() % 5 : 4;
        // Draws 0 and 1 shift the row up or down and the others leave it. Without a charger the
        // draw is fixed at 4, and no random number is spent.
        const double row_level = level + (draw == 0 ? 1500 : draw == 1 ? -1500 : 0);
        for (int col = 0; col < kWindowCols; col++) {
            const double exact = row_level + fixed_pattern_[row * kWindowCols + col] +
                                 frame.contact.level(col, row) + noise * gaussian(random_);
            // Rounded and held within 14 bits, then stored high byte first: 8000.3 becomes 8000,
            // the bytes 1F 40. The buffer must hold two bytes for each of the 9216 pixels.
            const int value = int(std::clamp(exact + 0.5, 0.0, 16383.0));
            *bytes++ = uint8_t(value >> 8);
            *bytes++ = uint8_t(value);
        }
    }
}

} // namespace sim
