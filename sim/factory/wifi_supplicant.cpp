// The Wi-Fi driver and its supplicant: scripted replies to commands, and an event stream that a
// thread of the program waits on.

#include <string.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include "platform/wifi.h"
#include "sim/factory/posix.h"
#include "sim/factory/radios.h"

namespace sim
{
namespace
{
// Sent when the supplicant stops or the connection closes, and given to any wait that finds no
// connection and no events.
constexpr char kTerminating[] = "CTRL-EVENT-TERMINATING - connection closed";

// The first group comes from the script, though failed connects are counted down and replies used
// up as the program runs. The second group is the live state; the handlers touch both under the
// mutex.
struct Supplicant {
    bool fail_load = false, fail_start = false;
    int failing_connects = 0;
    std::map<std::string, std::deque<std::string>> replies;
    std::map<std::string, std::vector<std::string>> events_after;
    std::map<std::string, bool> refused;

    std::mutex mutex;
    std::condition_variable queued;
    bool loaded = false, running = false, connected = false;
    std::deque<std::string> events;
};

// Set before the handlers are registered, so they use it without a null check and ignore their own
// context argument.
Supplicant *supplicant;

void journal(const std::string &line)
{
    journal_line(kWifiJournal, line);
}

int answer(bool done)
{
    return done ? 0 : refuse(EIO);
}

// Ends the program's waits for events.
void terminate_events(std::unique_lock<std::mutex> &)
{
    // The unused parameter makes callers show a lock, as the queue may change only under the
    // mutex.
    supplicant->events.push_back(kTerminating);
    supplicant->queued.notify_all();
}

// The entries are matched by position. All but the loaded query and the event wait journal the
// call before doing it, so failed attempts show in the journal too.
constexpr wifi_ops kOps = {
    [](void *) {
        std::lock_guard<std::mutex> lock(supplicant->mutex);
        return int(supplicant->loaded);
    },
    [](void *) {
        journal("load");
        std::lock_guard<std::mutex> lock(supplicant->mutex);
        // A driver that is already loaded stays so even if loading is set to fail; the failure
        // shows only after an unload.
        supplicant->loaded = supplicant->loaded || !supplicant->fail_load;
        return answer(supplicant->loaded);
    },
    [](void *) {
        journal("unload");
        std::lock_guard<std::mutex> lock(supplicant->mutex);
        supplicant->loaded = false;
        return 0;
    },
    [](void *) {
        journal("start");
        std::lock_guard<std::mutex> lock(supplicant->mutex);
        // Starting needs a loaded driver, whatever the script says about the start itself.
        supplicant->running = supplicant->loaded && !supplicant->fail_start;
        return answer(supplicant->running);
    },
    [](void *) {
        journal("stop");
        std::unique_lock<std::mutex> lock(supplicant->mutex);
        supplicant->running = false;
        // The connection stays marked as open here; the queued event is what tells the waiting
        // thread.
        if (supplicant->connected)
            terminate_events(lock);
        return 0;
    },
    [](void *) {
        journal("connect");
        std::lock_guard<std::mutex> lock(supplicant->mutex);
        // With "fail connect 2" the first two calls are refused, and the third depends on whether
        // the supplicant runs.
        if (supplicant->failing_connects > 0) {
            supplicant->failing_connects--;
            return refuse(ECONNREFUSED);
        }
        supplicant->connected = supplicant->running;
        // What a closed connection left behind is not for the new one.
        if (supplicant->connected)
            supplicant->events.clear();
        return answer(supplicant->connected);
    },
    [](void *) {
        journal("close");
        std::unique_lock<std::mutex> lock(supplicant->mutex);
        // Cleared before waiters wake, so that once the queue is drained, later waits return at
        // once instead of blocking.
        supplicant->connected = false;
        terminate_events(lock);
    },
    [](void *, char *buffer, size_t size) {
        std::unique_lock<std::mutex> lock(supplicant->mutex);
        // The wait gives up the mutex, so commands can queue events meanwhile. Events already
        // queued are delivered even after a close.
        supplicant->queued.wait(lock, [] { return !supplicant->events.empty() || !supplicant->connected; });
        std::string event = kTerminating;
        if (!supplicant->events.empty()) {
            event = supplicant->events.front();
            supplicant->events.pop_front();
        }
        // Keeps `size - 1` below from wrapping round.
        if (size == 0)
            return refuse(EINVAL);
        // A longer event is cut to leave room for the zero byte, which the returned length does
        // not count.
        const size_t length = std::min(event.size(), size - 1);
        memcpy(buffer, event.data(), length);
        buffer[length] = '\0';
        return int(length);
    },
    [](void *, const char *command, char *reply, size_t *reply_length) {
        journal(std::string("command ") + command);
        std::unique_lock<std::mutex> lock(supplicant->mutex);
        if (!supplicant->connected || supplicant->refused.count(command))
            return refuse(EIO);
        std::string text = "OK";
        auto &queue = supplicant->replies[command];
        if (!queue.empty()) {
            text = queue.front();
            // The last reply stays for good: with A and B scripted, the answers are A, B, B. A
            // command without a script gets "OK".
            if (queue.size() > 1)
                queue.pop_front();
        }
        // On entry the length is the buffer's capacity, on return the bytes used. No zero byte is
        // added.
        const size_t length = std::min(text.size(), *reply_length);
        memcpy(reply, text.data(), length);
        *reply_length = length;
        // These are not used up, so each accepted repeat of the command brings its events again,
        // in script order.
        for (const std::string &event : supplicant->events_after[command])
            supplicant->events.push_back(event);
        supplicant->queued.notify_all();
        return 0;
    },
};
} // namespace

void attach_wifi()
{
    const std::vector<ScriptLine> script = read_script(kWifiScript);
    // Without a script no Wi-Fi is attached at all.
    if (script.empty())
        return;
    supplicant = new Supplicant;
    for (const ScriptLine &line : script) {
        // Every script line must have at least one word. Missing arguments read as empty, unknown
        // words are skipped, and "fail connect" without a number means 1000 failures.
        const std::string &word = line[0], what = line.size() > 1 ? line[1] : "";
        if (word == "loaded")
            supplicant->loaded = true;
        else if (word == "fail" && what == "load")
            supplicant->fail_load = true;
        else if (word == "fail" && what == "start")
            supplicant->fail_start = true;
        else if (word == "fail" && what == "connect")
            supplicant->failing_connects = line.size() > 2 ? std::stoi(line[2]) : 1000;
        else if (word == "reply" && line.size() > 2)
            supplicant->replies[what].push_back(line[2]);
        else if (word == "refuse")
            supplicant->refused[what] = true;
        else if (word == "event" && line.size() > 2)
            supplicant->events_after[what].push_back(line[2]);
    }
    // Comes last, so that no handler can run on a half-read script.
    platform_set_wifi(&kOps, supplicant);
}

} // namespace sim
