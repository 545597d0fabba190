/*
 * Stands in for the modem with a Unix socket for control messages and pseudo-terminals for AT
 * channels. AtModem gives each channel a thread in serve, which cuts the input into commands and
 * passes them to reply_to; that logs the command, looks up its reply and writes it back. mutex_
 * guards the replies and the log, which the test's thread uses as well, and arrived_ wakes those
 * waiting for a command. Closing the write end of the stop_ pipe ends all the threads.
 */
#include "sim/factory/modem.h"

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "platform/path.h"
#include "platform/sockets.h"
#include "sim/factory/posix.h"

namespace sim
{

ModemControl::ModemControl() : listener_(checked(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0), "socket"))
{
    sockaddr_un address;
    const socklen_t length = platform_socket_address("control_modem", &address);
    checked(bind(listener_, reinterpret_cast<sockaddr *>(&address), length), "binding control_modem");
    checked(listen(listener_, 1), "listening on control_modem");
}

ModemControl::~ModemControl()
{
    drop();
    close(listener_);
}

void ModemControl::accept()
{
    drop();
    // Waiting first puts a deadline on the accept, which by itself would block until a client
    // came.
    wait_until_ready(listener_, POLLIN, generous_deadline(), "waiting for a client of control_modem");
    client_ = checked(accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC), "accept");
}

void ModemControl::send(const std::string &text)
{
    checked(::send(client_, text.data(), text.size(), MSG_NOSIGNAL), "writing to control_modem");
}

void ModemControl::drop()
{
    if (client_ >= 0)
        close(client_);
    // Marks the client as gone, so that accept and the destructor may drop again without closing a
    // reused descriptor number.
    client_ = -1;
}

ModemChannel::ModemChannel(const std::string &path) : link_(platform_path(path.c_str()).text)
{
    termios raw = {};
    cfmakeraw(&raw);
    char name[PATH_MAX];
    checked(openpty(&master_, &slave_, name, &raw, nullptr), "openpty");
    // Only the master is non-blocking: a full terminal then gives EAGAIN in send, which can keep
    // to its deadline. The program's end keeps its usual blocking reads.
    fcntl(master_, F_SETFL, O_NONBLOCK);
    for (const int fd : {master_, slave_})
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    checked(platform_make_folders("/dev", 0755), "making /dev");
    // The kernel picks the terminal's name, so the device name is a link to it. An existing entry
    // at that path makes this throw.
    checked(symlink(name, link_.c_str()), path);
}

ModemChannel::~ModemChannel()
{
    unlink(link_.c_str());
    // Holding this end open throughout keeps the terminal connected while the program closes and
    // reopens its own; without it, reads from the master would fail in between.
    close(slave_);
    close(master_);
}

void ModemChannel::send(const std::string &bytes)
{
    // One deadline covers the whole text, however many writes it takes.
    const Deadline deadline = generous_deadline();
    for (size_t sent = 0; sent < bytes.size();) {
        wait_until_ready(master_, POLLOUT, deadline, "waiting for room in a modem channel");
        const ssize_t count = write(master_, bytes.data() + sent, bytes.size() - sent);
        // On EAGAIN the loop waits for room again; other errors throw through checked.
        if (count >= 0 || errno != EAGAIN)
            sent += checked(count, "writing to a modem channel");
    }
}

void ModemChannel::wait_until_readable()
{
    // Polls without reading, so the bytes stay there for the program.
    wait_until_ready(slave_, POLLIN, std::chrono::steady_clock::now() + kStepTime,
                     "waiting for text to reach the program's end of a modem channel");
}

AtReply at_ok(std::vector<std::string> lines)
{
    AtReply reply;
    reply.lines = std::move(lines);
    return reply;
}

AtReply at_error(std::vector<std::string> lines)
{
    AtReply reply = at_ok(std::move(lines));
    reply.final = "ERROR";
    return reply;
}

AtReply at_silence()
{
    AtReply reply;
    reply.silent = true;
    return reply;
}

// Held by pointer in lines_, so its address stays the same for the thread that serves it.
struct AtModem::Line {
    std::string path;
    ModemChannel channel;
    std::thread server;

    explicit Line(const std::string &device) : path(device), channel(device) {}
};

namespace
{
std::vector<std::string> family_paths(const std::string &family)
{
    if (family != "lte" && family != "w")
        throw std::invalid_argument("no modem family " + family);
    const std::string prefix = "/dev/stty_" + family;
    return {prefix + "1", prefix + "4", prefix + "2"};
}
} // namespace

AtModem::AtModem(const std::string &family) : AtModem(family_paths(family)) {}

AtModem::AtModem(const std::vector<std::string> &paths)
{
    // Nothing is ever written to this pipe. Closing its write end makes the read end report a
    // hang-up to every thread that polls it, however many there are.
    checked(pipe2(stop_, O_CLOEXEC), "pipe");
    for (const std::string &path : paths)
        lines_.push_back(std::make_unique<Line>(path));
    // Starts the threads once lines_ is complete; it does not change afterwards, so send can walk
    // it without the lock.
    for (const auto &line : lines_)
        line->server = std::thread(&AtModem::serve, this, line.get());
}

AtModem::~AtModem()
{
    close(stop_[1]);
    for (const auto &line : lines_)
        line->server.join();
    // Closed only after the joins, because the threads poll it until they end.
    close(stop_[0]);
}

void AtModem::answer(const std::string &command, AtReply reply, const std::string &path)
{
    std::lock_guard<std::mutex> lock(mutex_);
    replies_[{path, command}] = std::move(reply);
}

void AtModem::answer_others(AtReply reply)
{
    std::lock_guard<std::mutex> lock(mutex_);
    others_ = std::move(reply);
}

std::vector<std::string> AtModem::log() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> lines;
    for (const auto &[path, command] : log_)
        lines.push_back(path + " " + command);
    return lines;
}

std::vector<std::string> AtModem::commands(const std::string &path) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> commands;
    for (const auto &[from, command] : log_)
        if (from == path)
            commands.push_back(command);
    return commands;
}

void AtModem::wait_for_commands(size_t count) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Counts the commands of all channels since the start, not since this call, and returns at
    // once when enough have come.
    if (!arrived_.wait_for(lock, kStepTime, [&] { return log_.size() >= count; }))
        throw std::runtime_error("the modem got " + std::to_string(log_.size()) + " commands, not " +
                                 std::to_string(count));
}

void AtModem::wait_for_command(const std::string &path, const std::string &command) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    const std::pair<std::string, std::string> wanted = {path, command};
    // Searches the whole log, so a command that came before this call counts too.
    if (!arrived_.wait_for(lock, kStepTime, [&] { return std::count(log_.begin(), log_.end(), wanted); }))
        throw std::runtime_error("the modem never got " + command + " on " + path);
}

void AtModem::send(const std::string &path, const std::string &text)
{
    for (const auto &line : lines_)
        if (line->path == path) {
            line->channel.send(text);
            line->channel.wait_until_readable();
            return;
        }
    throw std::invalid_argument("no modem channel " + path);
}

// The caller must hold mutex_, and copy the result before letting go, because answer may replace
// the entry. The channel's own reply is tried first, then the one stored under the empty path,
// then others_.
const AtReply &AtModem::reply_for(const std::string &path, const std::string &command) const
{
    for (const std::string &from : {path, std::string()}) {
        const auto found = replies_.find({from, command});
        if (found != replies_.end())
            return found->second;
    }
    return others_;
}

void AtModem::serve(Line *line)
{
    std::string received;
    for (;;) {
        pollfd requests[] = {{line->channel.master(), POLLIN, 0}, {stop_[0], POLLIN, 0}};
        if (poll(requests, 2, -1) < 0 && errno != EINTR)
            return;
        if (requests[1].revents)
            return;
        if (!(requests[0].revents & POLLIN))
            continue;
        char bytes[512];
        const ssize_t count = read(line->channel.master(), bytes, sizeof bytes);
        if (count <= 0)
            continue;
        received.append(bytes, size_t(count));
        // One read may bring several commands or part of one. From "AT\r\nATI\rAT+" this takes
        // "AT" and "ATI" and leaves "AT+" for the next read.
        for (size_t end; (end = received.find('\r')) != std::string::npos;) {
            std::string command = received.substr(0, end);
            received.erase(0, end + 1);
            // Drops the line feed left by a program that ends its commands with "\r\n". When
            // nothing else remains, the command becomes empty and is skipped.
            command.erase(0, command.find_first_not_of('\n'));
            if (!command.empty())
                reply_to(line, command);
        }
    }
}

void AtModem::reply_to(Line *line, const std::string &command)
{
    AtReply reply;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        log_.emplace_back(line->path, command);
        reply = reply_for(line->path, command);
    }
    // Comes before the delay and the answer, so waiting tests learn of silent and slow commands as
    // well.
    arrived_.notify_all();
    if (reply.silent)
        return;
    if (reply.delay.count() > 0) {
        pollfd stop = {stop_[0], POLLIN, 0};
        // The poll serves as the delay: 0 means that the time has passed, anything else that the
        // modem is stopping, so the destructor need not sit out a long delay.
        if (poll(&stop, 1, int(reply.delay.count())) != 0)
            return;
    }
    std::string text = reply.before;
    // Each line gets its own breaks on both sides: at_ok({"1"}) goes out as "\r\n1\r\n\r\nOK\r\n".
    for (const std::string &answer_line : reply.lines)
        text += "\r\n" + answer_line + "\r\n";
    if (!reply.final.empty())
        text += "\r\n" + reply.final + "\r\n";
    text += reply.after;
    // Without a piece size the text goes in one send. With piece 4, ten bytes go as 4, 4 and 2. An
    // empty text makes the step 0, but then the loop does not run.
    const size_t piece = reply.piece ? reply.piece : text.size();
    for (size_t at = 0; at < text.size(); at += piece) {
        line->channel.send(text.substr(at, piece));
        // Gives the reader a chance to see each piece on its own.
        if (reply.piece)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

} // namespace sim
