// How long a test waits for one step of a simulated device or of the program that drives it.
#pragma once

#include <chrono>

namespace sim
{

// Far beyond what a working step needs, also under a sanitizer or an emulator on a busy machine, yet
// short enough that a fault is reported soon and in the step where it happened.
#if defined(__arm__)
constexpr std::chrono::seconds kStepTime{30};
#else
constexpr std::chrono::seconds kStepTime{10};
#endif

} // namespace sim
