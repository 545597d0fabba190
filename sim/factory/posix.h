#pragma once

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>

#include "sim/step_deadline.h"

namespace sim
{

using Deadline = std::chrono::steady_clock::time_point;

// For one step: each wait takes a deadline of its own.
inline Deadline generous_deadline()
{
    return std::chrono::steady_clock::now() + kStepTime;
}

// Passes on the result of a system call, or throws its error.
template <typename Result>
Result checked(Result result, const std::string &what)
{
    if (result < 0)
        throw std::system_error(errno, std::generic_category(), what);
    return result;
}

// For a simulated request that fails.
inline int refuse(int error)
{
    errno = error;
    return -1;
}

inline void wait_until_ready(int fd, short events, Deadline deadline, const std::string &what)
{
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd request = {fd, events, 0};
    if (left.count() <= 0 || checked(poll(&request, 1, int(left.count())), what) == 0)
        throw std::system_error(ETIMEDOUT, std::generic_category(), what);
}

} // namespace sim
