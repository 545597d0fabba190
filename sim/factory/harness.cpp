#include "sim/factory/harness.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "plantcheck/config.h"
#include "sim/factory/posix.h"

namespace sim
{
namespace
{
constexpr char kErrorFile[] = "/stderr.log";
constexpr size_t kReportedLogLines = 20;
constexpr int kMostMenuPages = 48;

std::vector<char *> pointers_to(std::vector<std::string> &texts)
{
    std::vector<char *> pointers;
    for (std::string &text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

pid_t spawn(const std::string &program, int link, const std::string &error_file)
{
    const std::string preload = "LD_PRELOAD=" SIMULATOR_LIBRARY;
    // The address sanitizer objects to any library loaded before its own; a report of the thread
    // sanitizer would go unnoticed in a program that is killed in the end.
    std::vector<std::string> variables = {"ASAN_OPTIONS=verify_asan_link_order=0",
                                          "TSAN_OPTIONS=halt_on_error=1"};
    std::vector<std::string> arguments = {program};
    if (std::string(EMULATOR).empty())
        variables.push_back(preload);
    else
        arguments.insert(arguments.begin(), {EMULATOR, "-E", preload});
    for (char **variable = environ; *variable; variable++) {
        const std::string text = *variable, name = text.substr(0, text.find('=') + 1);
        if (name != "ASAN_OPTIONS=" && name != "TSAN_OPTIONS=" && name != "LD_PRELOAD=")
            variables.push_back(text);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, link, kLinkDescriptor);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, error_file.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t child;
    errno = posix_spawnp(&child, arguments[0].c_str(), &actions, nullptr, pointers_to(arguments).data(),
                         pointers_to(variables).data());
    const bool started = errno == 0;
    posix_spawn_file_actions_destroy(&actions);
    return checked(started ? child : -1, "starting " + arguments[0]);
}

bool contains(const std::string &line, const std::string &text)
{
    return line.find(text) != std::string::npos;
}
} // namespace

std::string case_lines(const std::vector<int> &enabled)
{
    std::string lines;
    for (int id = 0; id < CASE_TABLE_SIZE; id++)
        lines +=
            std::to_string(id) + (std::count(enabled.begin(), enabled.end(), id) ? "\t1\t\n" : "\t0\t\n");
    return lines;
}

Harness::Harness(const TempRoot &root, const Board &board)
    : root_(root), fingers_(board.inputs.at(Board::kTouchPanel), board.display.width, board.display.height)
{
    int ends[2];
    checked(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), "socketpair");
    link_ = std::make_unique<Link>(ends[0]);
    const Link childs_end(ends[1]);
    child_ = spawn(board.program, childs_end.fd(), root.host_path(kErrorFile));
    link_->send(MessageKind::Board,
                pack(&board.display) + pack(&board.clock) + pack(board.inputs.data(), board.inputs.size()));
}

Harness::~Harness()
{
    if (running()) {
        kill(child_, SIGKILL);
        waitpid(child_, nullptr, 0);
    }
}

void Harness::inject(size_t device, const Events &events)
{
    link_->send(MessageKind::Events, pack(&device) + pack(events.data(), events.size()));
}

void Harness::tap(const std::string &text)
{
    const Text *found = screen_.find(text);
    if (!found)
        throw std::runtime_error("no \"" + text + "\" to tap\n" + report());
    // A little way in: the label of a button may begin outside it.
    tap(Point{found->x + 40, found->baseline - 15});
}

void Harness::choose(const std::string &text)
{
    for (int page = 0; page < kMostMenuPages && !screen_.find(text); page++) {
        tap("下一页");
        wait_for_menu();
    }
    tap(text);
    wait_for_match("the menu to close", [](const Screen &screen) { return screen.texts.empty(); });
}

const Screen &Harness::wait_for_screen(const std::string &text)
{
    wait_for_match("a screen with \"" + text + "\"", [&](const Screen &screen) { return screen.find(text); });
    return screen_;
}

const Screen &Harness::wait_for_picture(const std::string &what,
                                        const std::function<bool(const Screen &)> &matches)
{
    wait_for_match(what, matches);
    return screen_;
}

const Screen &Harness::wait_for_question(const std::string &text)
{
    wait_for_screen(text);
    wait_for_log("waite key");
    return screen_;
}

void Harness::wait_for_log(const std::string &text)
{
    wait_until("the log line \"" + text + "\"", [&] {
        while (log_position_ < log_.size())
            if (contains(log_[log_position_++], text))
                return true;
        return false;
    });
}

int Harness::wait_for_exit()
{
    const Deadline deadline = std::chrono::steady_clock::now() + step_timeout_;
    do
        wait_until_ready(link_->fd(), POLLIN, deadline, "waiting for the program to end");
    while (receive());
    return *status_;
}

bool Harness::has_logged(const std::string &text) const
{
    return std::any_of(log_.begin(), log_.end(),
                       [&](const std::string &line) { return contains(line, text); });
}

bool Harness::running()
{
    int status;
    if (!status_ && waitpid(child_, &status, WNOHANG) == child_)
        status_ = status;
    return !status_;
}

std::string Harness::report() const
{
    std::string text = "screen: " + (screens_.empty() ? screen_ : screens_.back()).summary() + "\nlog:\n";
    for (size_t line = log_.size() - std::min(log_.size(), kReportedLogLines); line < log_.size(); line++)
        text += "  " + log_[line];
    return text + "standard error:\n" + root_.read(kErrorFile);
}

void Harness::wait_for_match(const std::string &what, const std::function<bool(const Screen &)> &matches)
{
    wait_until(what, [&] {
        while (!screens_.empty()) {
            screen_ = std::move(screens_.front());
            screens_.pop_front();
            if (matches(screen_))
                return true;
        }
        return false;
    });
}

void Harness::wait_until(const std::string &what, const std::function<bool()> &done)
{
    const Deadline deadline = std::chrono::steady_clock::now() + step_timeout_;
    try {
        while (!done()) {
            wait_until_ready(link_->fd(), POLLIN, deadline, "the program did not get there");
            if (!receive())
                throw std::runtime_error("the program ended with status " + std::to_string(*status_));
        }
    } catch (const std::runtime_error &error) {
        throw std::runtime_error("waiting for " + what + ": " + error.what() + "\n" + report());
    }
}

// False, with the status known, when the program has ended.
bool Harness::receive()
{
    std::optional<Message> message = link_->receive();
    if (!message && !status_)
        waitpid(child_, &status_.emplace(), 0);
    else if (message && message->kind == MessageKind::Log)
        log_.push_back(std::move(message->body));
    else if (message)
        screens_.push_back(unpack_screen(message->body));
    return message.has_value();
}

} // namespace sim
