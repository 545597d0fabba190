#include "plantcheck/ui_keys.h"

#include <limits.h>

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
    int test; // of a posted verdict, else 0
};

struct {
    std::mutex mutex;
    std::condition_variable filled;
    QueuedKey keys[kQueueSize];
    int length;
    int running_test; // 0 between tests
    int last_test;
} queue;

// Under the queue's mutex.
void push_key(const QueuedKey &key)
{
    if (queue.length < kQueueSize)
        queue.keys[queue.length++] = key;
    queue.filled.notify_all();
}

template <typename Predicate>
void drop_keys(Predicate drop)
{
    queue.length = int(std::remove_if(queue.keys, queue.keys + queue.length, drop) - queue.keys);
}

bool is_stale_verdict(const QueuedKey &key)
{
    return key.test != 0 && key.test != queue.running_test;
}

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
    const auto has_key = [] {
        drop_keys(is_stale_verdict);
        return queue.length > 0;
    };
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

UiTest ui_begin_test()
{
    std::lock_guard<std::mutex> lock(queue.mutex);
    // Never 0, even after the count wraps.
    queue.last_test = queue.last_test == INT_MAX ? 1 : queue.last_test + 1;
    queue.running_test = queue.last_test;
    drop_keys(is_stale_verdict);
    return {queue.running_test};
}

void ui_end_test()
{
    std::lock_guard<std::mutex> lock(queue.mutex);
    queue.running_test = 0;
    drop_keys(is_stale_verdict);
}

void ui_post_result_key(UiTest test, int verdict)
{
    const int code = verdict == ANSWER_PASS   ? KEY_VOLUMEDOWN
                     : verdict == ANSWER_FAIL ? KEY_POWER
                     : verdict == ANSWER_BACK ? KEY_BACK
                                              : 0;
    std::lock_guard<std::mutex> lock(queue.mutex);
    if (code == 0 || test.number == 0 || test.number != queue.running_test) {
        LOGD("zozaviz verdict %d of test %d dropped", verdict, test.number);
        return;
    }
    push_key({code, false, test.number});
}

void ui_queue_key(int code, bool from_touch)
{
    std::lock_guard<std::mutex> lock(queue.mutex);
    push_key({code, from_touch, 0});
}

void ui_drop_touch_keys()
{
    std::lock_guard<std::mutex> lock(queue.mutex);
    drop_keys([](const QueuedKey &key) { return key.from_touch; });
}

int ui_handle_button(const char *left, const char *middle, const char *right)
{
    if (left || middle || right) {
        if (ui_flags.automatic_run)
            middle = "返回";
        ui_draw_buttons(left, middle, right);
        fb_flip();
    }
    {
        std::lock_guard<std::mutex> lock(queue.mutex);
        drop_keys([](const QueuedKey &key) { return key.test == 0 || is_stale_verdict(key); });
    }
    LOGD("zozaviz waite key");
    for (;;) {
        const int key = ui_wait_key(UI_NO_DEADLINE);
        LOGD("zozaviz key=%d", key);
        for (const AnswerKey &known : kAnswerKeys)
            if (known.key == key && is_allowed(key, left, middle, right)) {
                LOGD("zozaviz %s solved", known.log_name);
                ui_flags.pass_blocked = false;
                return known.answer;
            }
    }
}
