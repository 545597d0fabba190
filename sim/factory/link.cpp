/*
 * Carries messages over a stream, which has no boundaries of its own: a MessageHead tells the kind
 * and the body's size, and receive reads the head first to know how much follows. Screens are
 * packed in the same manner inside a body, with a TextHead ahead of each text.
 */
#include "sim/factory/link.h"

#include <sys/socket.h>
#include <unistd.h>

namespace sim
{
namespace
{
struct MessageHead {
    MessageKind kind;
    uint32_t size;
};

struct TextHead {
    int x, baseline;
    Rgb colour;
    uint32_t size;
};

// Repeats a send or a receive until all bytes have passed.
template <typename Step>
bool transfer(size_t size, Step step)
{
    // One call may pass only part of the bytes, so step gets the offset reached and the count
    // left. A size of 0 succeeds without a call, which lets empty bodies through.
    for (size_t done = 0; done < size;) {
        const ssize_t count = TEMP_FAILURE_RETRY(step(done, size - done));
        if (count <= 0)
            return false;
        done += count;
    }
    return true;
}

bool receive_all(int fd, void *bytes, size_t size)
{
    return transfer(size,
                    [=](size_t at, size_t left) { return read(fd, static_cast<char *>(bytes) + at, left); });
}
} // namespace

std::string pack_screen(const Screen &screen)
{
    std::string bytes = pack(&screen.mode) + screen.bytes;
    for (const Text &text : screen.texts) {
        const TextHead head = {text.x, text.baseline, text.colour, uint32_t(text.text.size())};
        bytes += pack(&head) + text.text;
    }
    return bytes;
}

Screen unpack_screen(std::string_view bytes)
{
    // Shares the view with unpack, so both advance the same position and the calls must follow the
    // order of pack_screen.
    const auto take = [&bytes](size_t size) {
        const std::string taken(bytes.substr(0, size));
        bytes.remove_prefix(size);
        return taken;
    };
    Screen screen;
    screen.mode = unpack<DisplayMode>(bytes);
    // The size is not sent: it comes from the mode, which must therefore be unpacked first.
    screen.bytes = take(screen.mode.page_bytes());
    // No count of texts is sent either; they run to the end of the body.
    while (!bytes.empty()) {
        const auto head = unpack<TextHead>(bytes);
        screen.texts.push_back({take(head.size), head.x, head.baseline, head.colour});
    }
    return screen;
}

Link::~Link()
{
    close(fd_);
}

void Link::send(MessageKind kind, const std::string &body)
{
    const MessageHead head = {kind, uint32_t(body.size())};
    const std::string bytes = pack(&head) + body;
    // Held for the whole message, so that another thread's bytes cannot fall between a head and
    // its body.
    std::lock_guard<std::mutex> lock(send_mutex_);
    transfer(bytes.size(),
             [&](size_t at, size_t left) { return ::send(fd_, &bytes[at], left, MSG_NOSIGNAL); });
}

std::optional<Message> Link::receive()
{
    MessageHead head;
    if (!receive_all(fd_, &head, sizeof head))
        return {};
    Message message = {head.kind, std::string(head.size, '\0')};
    if (!receive_all(fd_, message.body.data(), head.size))
        return {};
    return message;
}

} // namespace sim
