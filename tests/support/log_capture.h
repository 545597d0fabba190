#pragma once

#include <mutex>
#include <string>
#include <vector>

// Records the log instead of printing it while the object lives.
class LogCapture
{
public:
    struct Line {
        int priority;
        std::string tag;
        std::string message;
    };

    LogCapture();
    ~LogCapture();

    std::vector<Line> lines() const;
    // How many messages contain text.
    int count(const std::string &text) const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
};
