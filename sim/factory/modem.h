// The modem as the phone's programs meet it. Both classes need a path root and work across processes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sim
{

// The control service's socket, driven step by step.
class ModemControl
{
public:
    ModemControl();
    ~ModemControl();
    ModemControl(const ModemControl &) = delete;

    // Waits for the next client.
    void accept();
    void send(const std::string &text);
    void drop();

private:
    int listener_;
    int client_ = -1;
};

// A serial channel: a raw pseudo-terminal under its device name while the object lives.
class ModemChannel
{
public:
    explicit ModemChannel(const std::string &path);
    ~ModemChannel();
    ModemChannel(const ModemChannel &) = delete;

    // Waits while the terminal is full.
    void send(const std::string &bytes);
    // Waits, a step's time at most, until the program's end has something to read.
    void wait_until_readable();
    int master() const { return master_; }

private:
    std::string link_;
    int master_;
    int slave_;
};

// How the modem answers one command: lines, then the final result.
struct AtReply {
    std::vector<std::string> lines;
    std::string final = "OK"; // empty: the answer never ends
    bool silent = false;      // no answer at all
    std::chrono::milliseconds delay{0};
    size_t piece = 0;       // bytes per write; 0: all at once
    std::string before;     // unasked text ahead of the answer
    std::string after;      // left behind the final result
};

AtReply at_ok(std::vector<std::string> lines = {});
AtReply at_error(std::vector<std::string> lines = {});
AtReply at_silence();

// The modem's AT channels: pseudo-terminals at their device names, each answered by a thread of its
// own from a reply table, with every command logged. Commands end with a carriage return.
class AtModem
{
public:
    // The two SIM channels and the call channel of a family: "lte" or "w".
    explicit AtModem(const std::string &family);
    explicit AtModem(const std::vector<std::string> &paths);
    ~AtModem();
    AtModem(const AtModem &) = delete;

    // The reply to a command on one channel, or on every channel when path is empty. Later
    // replies replace earlier ones; a channel's own comes before the common one.
    void answer(const std::string &command, AtReply reply, const std::string &path = "");
    // For commands without a reply of their own; "OK" at first.
    void answer_others(AtReply reply);

    // "<path> <command>", in the order the commands came.
    std::vector<std::string> log() const;
    std::vector<std::string> commands(const std::string &path) const;
    // Throws when they do not come within a step.
    void wait_for_commands(size_t count) const;
    void wait_for_command(const std::string &path, const std::string &command) const;

    // Unasked text; returns once the program could read it.
    void send(const std::string &path, const std::string &text);

private:
    struct Line;
    void serve(Line *line);
    void reply_to(Line *line, const std::string &command);
    const AtReply &reply_for(const std::string &path, const std::string &command) const;

    int stop_[2];
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::map<std::pair<std::string, std::string>, AtReply> replies_;
    AtReply others_;
    std::vector<std::pair<std::string, std::string>> log_;
    std::vector<std::unique_ptr<Line>> lines_;
};

} // namespace sim
