// The thread that does all the sensor work.
#pragma once

// Starts the thread unless this process has started it before. Answers 0 or an errno value.
int start_work_thread();

constexpr float getVersion_HAL()
{
    return 2.03f;
}

void TARQ_show_version();

// Places for a breakpoint or a vendor's trace.
inline void Debug_fingerprint_c_01(int /*capture_result*/) {}
inline void Debug_fingerprint_c_02() {}
inline void Debug_fingerprint_c_03() {}
inline int Debug_fingerprint_c_04(int value)
{
    return value;
}
inline void Debug_fingerprint_c_05() {}
