// The modem as the phone's programs meet it. Both classes need a path root and work across processes.
#pragma once

#include <string>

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

// A serial channel: a raw pseudo-terminal under its device name.
class ModemChannel
{
public:
    explicit ModemChannel(const std::string &path);
    ~ModemChannel();
    ModemChannel(const ModemChannel &) = delete;

    // Waits while the terminal is full.
    void send(const std::string &bytes);

private:
    int master_;
    int slave_;
};

} // namespace sim
