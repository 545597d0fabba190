#include "plantcheck/modem.h"

#include <ctype.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "plantcheck/log.h"
#include "platform/device.h"
#include "platform/properties.h"

namespace
{
constexpr size_t kVersionSize = 1024, kCaliSize = 1024, kImeiSize = 128;
constexpr char kCaliEnd[] = "BIT";
constexpr int kSimOnTimeoutSeconds = 10;
// What a chattering channel may hold before a command before the command is sent anyway.
constexpr int kMostDrainedReads = 64;
constexpr useconds_t kFirstOpenRetry = 1000, kLastOpenRetry = 1000 * 1000;

struct Modem {
    std::atomic<int> sim_fds[MODEM_MAX_SIMS] = {-1, -1};
    std::atomic<bool> ready{false};
    std::mutex texts_mutex;
    char version[kVersionSize];
    char cali[3][kCaliSize];
    char imei[MODEM_MAX_SIMS][kImeiSize];
};

Modem modem;
std::mutex at_mutex;

// One exchange at a time per channel, whichever thread asks.
struct ChannelSlot {
    int fd;
    int users;
    std::mutex exchange;
};

constexpr int kChannelSlots = 16;
std::mutex slots_mutex;
ChannelSlot slots[kChannelSlots];
// For channels beyond the table, which then wait for each other.
std::mutex spare_exchange;

class ChannelLock
{
public:
    explicit ChannelLock(int fd)
    {
        {
            std::lock_guard<std::mutex> lock(slots_mutex);
            for (ChannelSlot &slot : slots)
                if (slot.users > 0 && slot.fd == fd)
                    slot_ = &slot;
            for (ChannelSlot &slot : slots)
                if (!slot_ && slot.users == 0)
                    slot_ = &slot;
            if (slot_) {
                slot_->fd = fd;
                slot_->users++;
            }
        }
        (slot_ ? slot_->exchange : spare_exchange).lock();
    }
    ~ChannelLock()
    {
        (slot_ ? slot_->exchange : spare_exchange).unlock();
        if (slot_) {
            std::lock_guard<std::mutex> lock(slots_mutex);
            slot_->users--;
        }
    }
    ChannelLock(const ChannelLock &) = delete;
    ChannelLock &operator=(const ChannelLock &) = delete;

private:
    ChannelSlot *slot_ = nullptr;
};

int milliseconds_until(AtClock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - AtClock::now()).count();
    return int(std::clamp<decltype(left)>(left, 0, 60 * 60 * 1000));
}

// Answers 1 when the descriptor is ready, 0 at the deadline, -1 on an error.
int wait_ready(int fd, short events, AtClock::time_point deadline)
{
    for (;;) {
        pollfd request = {fd, events, 0};
        const int result = device_poll(&request, 1, milliseconds_until(deadline));
        if (result > 0)
            return 1;
        if (result == 0 && AtClock::now() >= deadline)
            return 0;
        if (result < 0 && errno != EINTR && errno != EAGAIN)
            return -1;
    }
}

// Lines that came unasked, or late for an earlier command, must not answer this one.
void drain(int fd)
{
    for (int reads = 0; reads < kMostDrainedReads; reads++) {
        pollfd request = {fd, POLLIN, 0};
        if (device_poll(&request, 1, 0) <= 0 || (request.revents & POLLIN) == 0)
            return;
        char discarded[256];
        if (read(fd, discarded, sizeof discarded) <= 0)
            return;
    }
}

bool write_all(int fd, const char *bytes, size_t count, AtClock::time_point deadline)
{
    for (size_t written = 0; written < count;) {
        if (wait_ready(fd, POLLOUT, deadline) <= 0)
            return false;
        const ssize_t length = device_write(fd, bytes + written, count - written);
        if (length > 0)
            written += size_t(length);
        else if (length < 0 && errno != EINTR && errno != EAGAIN)
            return false;
    }
    return true;
}

// Blanks instead of zero bytes, so that a stray one cannot hide a line end.
void accept_bytes(AtReader *reader, size_t count)
{
    char *bytes = reader->text + reader->length;
    std::replace(bytes, bytes + count, '\0', ' ');
    reader->length += count;
    reader->text[reader->length] = '\0';
}

void compact(AtReader *reader)
{
    memmove(reader->text, reader->text + reader->start, reader->length - reader->start + 1);
    reader->length -= reader->start;
    reader->start = 0;
}

enum class Channel { SIM, CALL };

int exchange(Channel channel, int fd, const char *command, char *answer, size_t size, int timeout_seconds)
{
    const bool sim = channel == Channel::SIM;
    if (fd < 0 && sim)
        fd = modem.sim_fds[0];
    if (!command || fd < 0) {
        if (sim)
            LOGE("error param[%d][%s][%d]", fd, command ? command : "", int(size));
        else
            LOGE("error param");
        return -1;
    }
    if (answer && size > 0)
        answer[0] = '\0';

    const ChannelLock lock(fd);
    const AtClock::time_point deadline =
        AtClock::now() + std::chrono::seconds(timeout_seconds > 0 ? timeout_seconds : AT_DEFAULT_TIMEOUT_SECONDS);
    drain(fd);
    LOGD("[fd:%d] >>>> at_cmd: %s", fd, command);
    const size_t command_length = strlen(command);
    if (!write_all(fd, command, command_length, deadline) || !write_all(fd, "\r", 1, deadline)) {
        LOGE("zozaviz write err, ret=%d, cmd_len=%d", -1, int(command_length));
        return -1;
    }

    AtReader reader;
    at_reader_reset(&reader);
    size_t collected = 0;
    for (;;) {
        const char *line = at_read_line(&reader, fd, deadline);
        if (!line) {
            if (errno == ETIMEDOUT)
                LOGD("zozaviz select time out");
            else
                LOGE("zozaviz select err");
            return -1;
        }
        LOGD("zozaviz %s [fd:%d] <<<< at_rsp: %s", command, fd, line);
        switch (at_final_result(line)) {
        case AT_FINAL_OK:
            return int(collected);
        case AT_FINAL_ERROR:
            return -1;
        case AT_NOT_FINAL:
            break;
        }
        if (!answer || size == 0)
            continue;
        const size_t length = strlen(line);
        if (collected + length >= size) {
            LOGE("zozaviz recv too many word, (%d) > (%d)", int(collected + length), int(size - 1));
            answer[collected] = '\0';
            return -1;
        }
        memcpy(answer + collected, line, length + 1);
        collected += length;
    }
}

const char *sim_count_property(ModemFamily family)
{
    return family == MODEM_LTE ? "ro.modem.l.count" : "ro.modem.w.count";
}

// Retries for ever, more and more slowly, since the modem may still be starting.
int open_channel(const char *path)
{
    for (useconds_t wait = kFirstOpenRetry;; wait = std::min(2 * wait, kLastOpenRetry)) {
        const int fd = device_open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            LOGD("open %s = %d", path, fd);
            return fd;
        }
        if (wait == kFirstOpenRetry)
            LOGE("open %s = %d, trying again", path, fd);
        usleep(wait);
    }
}

void store_text(char *text, size_t size, const char *answer)
{
    std::lock_guard<std::mutex> lock(modem.texts_mutex);
    snprintf(text, size, "%s", answer);
}

void copy_text(const char *text, char *out, size_t size)
{
    if (size == 0)
        return;
    std::lock_guard<std::mutex> lock(modem.texts_mutex);
    snprintf(out, size, "%s", text);
}

// False when a command failed.
bool collect_texts(ModemFamily family, int sims)
{
    const int first = modem.sim_fds[0];
    char answer[kVersionSize];
    if (modem_send_at(first, "AT", nullptr, 0, 0) < 0)
        return false;
    if (sims == 2 && modem_send_at(first, "AT+SMMSWAP=0", nullptr, 0, 0) < 0)
        return false;

    int length = modem_send_at(first, "AT+CGMR", answer, sizeof answer, 0);
    if (length < 0)
        return false;
    store_text(modem.version, sizeof modem.version, answer);
    LOGD("get modem version[%d]: %s", length, answer);

    struct Cali {
        const char *command;
        const char *log;
    };
    const Cali calis[] = {{"AT+SGMR=1,0,3,0", "get cali info"},
                          {"AT+SGMR=1,0,3,1", "get cali info1"},
                          {"AT+SGMR=1,0,3,3", "get cali info2"}};
    const int cali_count = family == MODEM_LTE ? 3 : 2;
    for (int i = 0; i < cali_count; i++) {
        // The end mark always fits behind the answer.
        length = modem_send_at(first, calis[i].command, answer, kCaliSize - strlen(kCaliEnd), 0);
        if (length < 0)
            return false;
        strcat(answer, kCaliEnd);
        store_text(modem.cali[i], kCaliSize, answer);
        LOGD("%s[%d]: %s", calis[i].log, length, answer);
    }

    for (int sim = 0; sim < sims; sim++) {
        length = modem_send_at(modem.sim_fds[sim], "AT+CGSN", answer, kImeiSize, 0);
        if (length < 0)
            return false;
        store_text(modem.imei[sim], kImeiSize, answer);
        LOGD("get imei[%d]: %s", length, answer);
    }
    return true;
}
} // namespace

ModemFamily modem_family()
{
    char value[PROPERTY_VALUE_MAX];
    property_get("persist.modem.l.enable", value, "not_find");
    return strcmp(value, "1") == 0 ? MODEM_LTE : MODEM_W;
}

const char *modem_sim_channel_path(ModemFamily family, int sim)
{
    if (family == MODEM_LTE)
        return sim == 0 ? "/dev/stty_lte1" : "/dev/stty_lte4";
    return sim == 0 ? "/dev/stty_w1" : "/dev/stty_w4";
}

const char *modem_call_channel_path(ModemFamily family)
{
    return family == MODEM_LTE ? "/dev/stty_lte2" : "/dev/stty_w2";
}

int modem_send_at(int fd, const char *command, char *answer, size_t size, int timeout_seconds)
{
    return exchange(Channel::SIM, fd, command, answer, size, timeout_seconds);
}

int tel_send_at(int fd, const char *command, char *answer, size_t size, int timeout_seconds)
{
    return exchange(Channel::CALL, fd, command, answer, size, timeout_seconds);
}

void at_reader_reset(AtReader *reader)
{
    reader->text[0] = '\0';
    reader->start = reader->length = 0;
    reader->skipping = false;
}

size_t at_reader_append(AtReader *reader, const char *bytes, size_t count)
{
    compact(reader);
    count = std::min(count, AT_LINE_BUFFER_SIZE - reader->length);
    memcpy(reader->text + reader->length, bytes, count);
    accept_bytes(reader, count);
    return count;
}

char *at_take_line(AtReader *reader)
{
    if (reader->skipping) {
        reader->start += strcspn(reader->text + reader->start, "\r\n");
        reader->skipping = reader->start == reader->length;
    }
    if (!reader->skipping) {
        reader->start += strspn(reader->text + reader->start, "\r\n");
        char *line = reader->text + reader->start;
        if (char *end = const_cast<char *>(at_line_end(line))) {
            reader->start = size_t(end - reader->text);
            if (*end) {
                *end = '\0';
                reader->start++;
            }
            return line;
        }
    }
    compact(reader);
    if (reader->length == AT_LINE_BUFFER_SIZE) {
        at_reader_reset(reader);
        reader->skipping = true;
    }
    return nullptr;
}

char *at_read_line(AtReader *reader, int fd, AtClock::time_point deadline)
{
    for (;;) {
        if (char *line = at_take_line(reader))
            return line;
        const int ready = wait_ready(fd, POLLIN, deadline);
        if (ready <= 0) {
            if (ready == 0)
                errno = ETIMEDOUT;
            return nullptr;
        }
        // at_take_line left room: it drops a full buffer.
        const ssize_t count = read(fd, reader->text + reader->length, AT_LINE_BUFFER_SIZE - reader->length);
        if (count > 0) {
            accept_bytes(reader, size_t(count));
        } else if (count == 0 || (errno != EINTR && errno != EAGAIN)) {
            if (count == 0)
                errno = 0;
            return nullptr;
        }
    }
}

const char *at_line_end(const char *text)
{
    if (strcmp(text, "> ") == 0)
        return text + 2;
    const char *end = text + strcspn(text, "\r\n");
    return *end ? end : nullptr;
}

AtFinal at_final_result(const char *line)
{
    if (strcmp(line, "OK") == 0)
        return AT_FINAL_OK;
    if (strcmp(line, "ERROR") == 0 || strncmp(line, "+CME ERROR", 10) == 0 || strncmp(line, "+CMS ERROR", 10) == 0)
        return AT_FINAL_ERROR;
    return AT_NOT_FINAL;
}

int at_skip_prefix(char **cursor)
{
    char *colon = *cursor ? strchr(*cursor, ':') : nullptr;
    *cursor = colon ? colon + 1 : nullptr;
    return colon ? 0 : -1;
}

int at_next_token(char **cursor, char **token)
{
    char *text = *cursor;
    if (!text)
        return -1;
    while (isspace(uint8_t(*text)))
        text++;
    if (*text == '\0') {
        *cursor = text;
        return -1;
    }
    if (*text == '"') {
        *token = ++text;
        char *quote = strchr(text, '"');
        if (!quote) {
            *cursor = text + strlen(text);
            return 0;
        }
        *quote = '\0';
        char *comma = strchr(quote + 1, ',');
        *cursor = comma ? comma + 1 : quote + 1 + strlen(quote + 1);
        return 0;
    }
    *token = text;
    char *comma = strchr(text, ',');
    if (comma) {
        *comma = '\0';
        *cursor = comma + 1;
    } else {
        *cursor = text + strlen(text);
    }
    return 0;
}

int at_next_int(char **cursor, int *value)
{
    char *token;
    if (at_next_token(cursor, &token) < 0)
        return -1;
    errno = 0;
    char *end;
    const long number = strtol(token, &end, 10);
    if (end == token || errno == ERANGE || number < INT32_MIN || number > INT32_MAX)
        return -1;
    *value = int(number);
    return 0;
}

const char *find_substring(const char *text, const char *pattern)
{
    return text && pattern ? strstr(text, pattern) : nullptr;
}

int replace_substrings(char *out, size_t size, const char *text, const char *pattern, const char *replacement)
{
    if (size == 0)
        return 0;
    const size_t pattern_length = strlen(pattern), replacement_length = strlen(replacement);
    size_t length = 0;
    int replaced = 0;
    const auto append = [&](const char *bytes, size_t count) {
        count = std::min(count, size - 1 - length);
        memcpy(out + length, bytes, count);
        length += count;
    };
    while (*text && length < size - 1) {
        const char *found = pattern_length ? strstr(text, pattern) : nullptr;
        if (!found) {
            append(text, strlen(text));
            break;
        }
        append(text, size_t(found - text));
        append(replacement, replacement_length);
        replaced++;
        text = found + pattern_length;
    }
    out[length] = '\0';
    return replaced;
}

void get_modem_version(char *out, size_t size)
{
    copy_text(modem.version, out, size);
}

void get_cali_info(int index, char *out, size_t size)
{
    if (index >= 0 && index < 3)
        copy_text(modem.cali[index], out, size);
    else if (size > 0)
        out[0] = '\0';
}

void get_modem_imei(int sim, char *out, size_t size)
{
    if (sim >= 0 && sim < MODEM_MAX_SIMS)
        copy_text(modem.imei[sim], out, size);
    else if (size > 0)
        out[0] = '\0';
}

int modem_sim_count()
{
    char value[PROPERTY_VALUE_MAX];
    property_get(sim_count_property(modem_family()), value, "");
    return atoi(value);
}

int modem_sim_channel(int sim)
{
    return sim >= 0 && sim < MODEM_MAX_SIMS ? modem.sim_fds[sim].load() : -1;
}

bool modem_is_ready()
{
    return modem.ready;
}

void modem_lock()
{
    at_mutex.lock();
}

void modem_unlock()
{
    at_mutex.unlock();
}

void *modem_init_func(void *)
{
    const ModemFamily family = modem_family();
    const int sims = modem_sim_count();
    LOGD("zozaviz get %s = %d", sim_count_property(family), sims);
    if (sims != 1 && sims != 2)
        return nullptr;
    for (int sim = 0; sim < sims; sim++)
        modem.sim_fds[sim] = open_channel(modem_sim_channel_path(family, sim));

    std::lock_guard<std::mutex> lock(at_mutex);
    if (!collect_texts(family, sims))
        return nullptr;
    if (family == MODEM_W)
        for (int sim = 0; sim < sims; sim++)
            if (modem_send_at(modem.sim_fds[sim], "AT+SFUN=2", nullptr, 0, kSimOnTimeoutSeconds) < 0)
                LOGE("AT+SFUN=2 open sim card %d failed", sim);
    modem.ready = true;
    LOGD("the modem is ready");
    return nullptr;
}
