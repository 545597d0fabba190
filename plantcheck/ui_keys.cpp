#include "plantcheck/ui_keys.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "plantcheck/graphics.h"
#include "plantcheck/log.h"
#include "plantcheck/ui_draw.h"

ButtonFlags ui_flags;

namespace
{
constexpr int kQueueSize = 256;

struct QueuedKey {
    int code;
    bool from_touch;
};

struct {
    std::mutex mutex;
    std::condition_variable filled;
    QueuedKey keys[kQueueSize];
    int length;
    bool handling; // within ui_handle_button, past its emptying of the queue
} queue;

// How often a worker that waits for ui_handle_button looks whether it is still wanted.
constexpr auto kWantedCheck = std::chrono::milliseconds(50);

struct AnswerKey {
    int key;
    Answer answer;
    const char *log_name;
};

constexpr AnswerKey kAnswerKeys[] = {
    {UI_KEY_LEFT_SQUARE, ANSWER_PASS, "vir pass"},
    {UI_KEY_RIGHT_SQUARE, ANSWER_FAIL, "key vir fail"},
    {UI_KEY_MIDDLE_SQUARE, ANSWER_MIDDLE, "key vir next page"},
    {KEY_VOLUMEDOWN, ANSWER_PASS, "keyVD"},
    {KEY_VOLUMEUP, ANSWER_ABORT, "keyVU"},
    {KEY_POWER, ANSWER_FAIL, "keyP"},
    {KEY_BACK, ANSWER_BACK, "keybk"},
};

bool is_allowed(int key, bool has_left, bool has_middle, bool has_right)
{
    switch (key) {
    case UI_KEY_LEFT_SQUARE:
        return has_left && !ui_flags.bar_blocked && !ui_flags.pass_blocked && !ui_flags.left_pass_blocked;
    case UI_KEY_MIDDLE_SQUARE:
        return has_middle && !ui_flags.bar_blocked;
    case UI_KEY_RIGHT_SQUARE:
        return has_right && !ui_flags.bar_blocked;
    case KEY_VOLUMEDOWN:
        return !ui_flags.pass_blocked;
    case KEY_VOLUMEUP:
        return has_middle;
    default:
        return true;
    }
}
} // namespace

int ui_wait_key(UiClock::time_point deadline)
{
    std::unique_lock<std::mutex> lock(queue.mutex);
    const auto has_key = [] { return queue.length > 0; };
    if (deadline == UI_NO_DEADLINE)
        queue.filled.wait(lock, has_key);
    else if (!queue.filled.wait_until(lock, deadline, has_key))
        return UI_KEY_TIMEOUT;
    const int code = queue.keys[0].code;
    std::copy(queue.keys + 1, queue.keys + queue.length, queue.keys);
    queue.length--;
    return code;
}

void ui_clear_key_queue()
{
    std::lock_guard<std::mutex> lock(queue.mutex);
    queue.length = 0;
}

void ui_post_result_key(int verdict)
{
    if (verdict == ANSWER_PASS)
        ui_queue_key(KEY_VOLUMEDOWN, false);
    else if (verdict == ANSWER_FAIL)
        ui_queue_key(KEY_POWER, false);
    else if (verdict == ANSWER_BACK)
        ui_queue_key(KEY_BACK, false);
}

bool ui_post_result_key_when_waited(int verdict, const std::atomic<bool> &wanted)
{
    {
        std::unique_lock<std::mutex> lock(queue.mutex);
        while (!queue.handling)
            if (!queue.filled.wait_for(lock, kWantedCheck, [] { return queue.handling; }) && !wanted)
                return false;
    }
    ui_post_result_key(verdict);
    return true;
}

void ui_queue_key(int code, bool from_touch)
{
    std::lock_guard<std::mutex> lock(queue.mutex);
    if (queue.length < kQueueSize)
        queue.keys[queue.length++] = {code, from_touch};
    queue.filled.notify_all();
}

static void set_handling(bool handling)
{
    std::lock_guard<std::mutex> lock(queue.mutex);
    if (handling)
        queue.length = 0;
    queue.handling = handling;
    queue.filled.notify_all();
}

void ui_drop_touch_keys()
{
    std::lock_guard<std::mutex> lock(queue.mutex);
    const auto from_touch = [](const QueuedKey &key) { return key.from_touch; };
    queue.length = int(std::remove_if(queue.keys, queue.keys + queue.length, from_touch) - queue.keys);
}

int ui_handle_button(const char *left, const char *middle, const char *right)
{
    if (left || middle || right) {
        if (ui_flags.automatic_run)
            middle = "返回";
        ui_draw_buttons(left, middle, right);
        fb_flip();
    }
    set_handling(true);
    LOGD("zozaviz waite key");
    for (;;) {
        const int key = ui_wait_key(UI_NO_DEADLINE);
        LOGD("zozaviz key=%d", key);
        for (const AnswerKey &known : kAnswerKeys)
            if (known.key == key && is_allowed(key, left, middle, right)) {
                LOGD("zozaviz %s solved", known.log_name);
                ui_flags.pass_blocked = false;
                set_handling(false);
                return known.answer;
            }
    }
}
