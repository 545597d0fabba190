#include "tests/support/log_capture.h"

#include <algorithm>

#include "platform/log.h"

LogCapture::LogCapture()
{
    platform_set_log_hook(
        [](void *context, int priority, const char *tag, const char *message) {
            auto *self = static_cast<LogCapture *>(context);
            std::lock_guard<std::mutex> lock(self->mutex_);
            self->lines_.push_back({priority, tag, message});
        },
        this);
}

LogCapture::~LogCapture()
{
    platform_set_log_hook(nullptr, nullptr);
}

std::vector<LogCapture::Line> LogCapture::lines() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

int LogCapture::count(const std::string &text) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return int(std::count_if(lines_.begin(), lines_.end(),
                             [&](const Line &line) { return line.message.find(text) != std::string::npos; }));
}

void LogCapture::clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
}
