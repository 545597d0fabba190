// The one queue through which keys, touches and the verdicts of test threads reach the main thread.
#pragma once

#include <linux/input.h>

#include <atomic>
#include <chrono>

// Besides the kernel's key codes; a touch on menu row k is key k.
enum {
    UI_KEY_LEFT_SQUARE = 105,
    UI_KEY_RIGHT_SQUARE = 106,
    UI_KEY_MIDDLE_SQUARE = 107,
    UI_KEY_TIMEOUT = 110,
};

enum Answer {
    ANSWER_BACK = 0,
    ANSWER_PASS = 1,
    ANSWER_FAIL = 2,
    ANSWER_MIDDLE = 4,
    ANSWER_ABORT = 5,
};

// What the tests and the automatic runs tell ui_handle_button, from any thread.
struct ButtonFlags {
    std::atomic<bool> pass_blocked;      // no pass at all; cleared by every answer
    std::atomic<bool> bar_blocked;       // none of the three squares
    std::atomic<bool> left_pass_blocked; // not the pass square
    std::atomic<bool> automatic_run;     // the middle square and volume up end the run
};

extern ButtonFlags ui_flags;

using UiClock = std::chrono::steady_clock;
constexpr UiClock::time_point UI_NO_DEADLINE = UiClock::time_point::max();

// The oldest key, or UI_KEY_TIMEOUT once the deadline has passed with none.
int ui_wait_key(UiClock::time_point deadline);
void ui_clear_key_queue();

// A test whose workers post verdicts runs between these two calls of the main thread. Its workers
// post for the test that begin answered: a verdict posted before the test waits for it is kept for
// that wait, and one posted for a test that has ended is dropped, so none reaches the next test.
struct UiTest {
    int number; // 0 for none
};
UiTest ui_begin_test();
void ui_end_test();

// Queues the key that gives this pass, fail or back answer to the test while it runs; nothing for any
// other verdict. From any thread.
void ui_post_result_key(UiTest test, int verdict);

// For the input thread. A key is dropped while 256 wait.
void ui_queue_key(int code, bool from_touch);
void ui_drop_touch_keys();

// Shows the squares that have a text, forgets earlier keys except the verdicts of the running test,
// and waits for an Answer.
int ui_handle_button(const char *left, const char *middle, const char *right);
