#pragma once

#include <sys/types.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>

#include "sim/factory/clock.h"
#include "sim/factory/gestures.h"
#include "sim/factory/link.h"
#include "sim/step_deadline.h"
#include "sim/temp_root.h"

namespace sim
{

struct Board {
    static constexpr size_t kKeypad = 0, kTouchPanel = 1;

    std::string program = PLANTCHECK_PROGRAM;
    DisplayMode display;
    ClockSetting clock;
    std::vector<InputDescription> inputs = {keypad(), touch_panel()};
};

// The case lines of a configuration file that enables these cases.
std::string case_lines(const std::vector<int> &enabled);

// Runs the factory program, unmodified, as a child process on simulated devices, and is its operator.
//
// Every page shown and every line logged arrives in order. A wait takes the oldest match that no
// earlier wait has passed over, so nothing depends on timing; it throws, telling what the program
// last did, when the program ends or stays silent for too long.
class Harness
{
public:
    explicit Harness(const TempRoot &root, const Board &board = {});
    // Switches the phone off.
    ~Harness();

    void inject(size_t device, const Events &events);
    void press(int key) { inject(Board::kKeypad, key_press(key)); }
    void tap(Point point) { inject(Board::kTouchPanel, fingers_.tap(point)); }
    void stroke(const std::vector<Point> &path) { inject(Board::kTouchPanel, fingers_.stroke(path)); }
    void drag(const std::vector<std::vector<Point>> &paths)
    {
        inject(Board::kTouchPanel, fingers_.drag(paths));
    }
    // Taps a text of the screen last waited for.
    void tap(const std::string &text);
    // Pages through the menu last waited for until the text shows, taps it and sees the menu close.
    void choose(const std::string &text);

    const Screen &wait_for_screen(const std::string &text);
    // Also waits until the program is ready for the answer. Use it for every question, in turn.
    const Screen &wait_for_question(const std::string &text);
    const Screen &wait_for_menu() { return wait_for_screen("下一页"); }
    // For a page told by its pixels, such as one that the program did not draw itself.
    const Screen &wait_for_picture(const std::string &what,
                                   const std::function<bool(const Screen &)> &matches);
    void wait_for_log(const std::string &text);
    // Answers the status as waitpid gives it.
    int wait_for_exit();

    // How long each wait may take, for a step that takes long by design.
    void set_step_timeout(std::chrono::milliseconds timeout) { step_timeout_ = timeout; }

    // Whether a line so far contains the text, passed over or not.
    bool has_logged(const std::string &text) const;
    bool running();
    // The last screen, log lines and standard error.
    std::string report() const;

private:
    void wait_for_match(const std::string &what, const std::function<bool(const Screen &)> &matches);
    void wait_until(const std::string &what, const std::function<bool()> &done);
    bool receive();

    const TempRoot &root_;
    Fingers fingers_;
    std::unique_ptr<Link> link_;
    pid_t child_ = -1;
    std::chrono::milliseconds step_timeout_ = kStepTime;
    std::optional<int> status_;
    std::deque<Screen> screens_;
    Screen screen_;
    std::vector<std::string> log_;
    size_t log_position_ = 0;
};

} // namespace sim
