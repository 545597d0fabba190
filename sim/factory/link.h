// The stream between the harness and the simulators inside the program it started.
#pragma once

#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>

#include "sim/factory/screen.h"

namespace sim
{

// The program's end.
constexpr int kLinkDescriptor = 100;

enum class MessageKind : uint32_t {
    // To the program.
    Board,  // DisplayMode, ClockSetting, then an InputDescription for each device
    Events, // device number, then input events
    // From the program.
    Log,
    Screen,
};

struct Message {
    MessageKind kind;
    std::string body;
};

// Both ends are of one build, so plain data travels as it is.
template <typename Plain>
std::string pack(const Plain *values, size_t count = 1)
{
    return {reinterpret_cast<const char *>(values), count * sizeof *values};
}

template <typename Plain>
Plain unpack(std::string_view &bytes)
{
    Plain value;
    memcpy(&value, bytes.data(), sizeof value);
    bytes.remove_prefix(sizeof value);
    return value;
}

template <typename Plain>
std::vector<Plain> unpack_rest(std::string_view bytes)
{
    std::vector<Plain> values;
    while (!bytes.empty())
        values.push_back(unpack<Plain>(bytes));
    return values;
}

std::string pack_screen(const Screen &screen);
Screen unpack_screen(std::string_view bytes);

class Link
{
public:
    explicit Link(int fd) : fd_(fd) {}
    ~Link();

    int fd() const { return fd_; }
    // From any thread. Lost when the other end is gone, which receive reports.
    void send(MessageKind kind, const std::string &body);
    // Waits; nothing when the other end is gone.
    std::optional<Message> receive();

private:
    int fd_;
    std::mutex send_mutex_;
};

} // namespace sim
