// The shared test data (real prints and a peer's records), which lives outside the repository.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include "sim/temp_root.h"

#define SKIP_WITHOUT_SHARED_FINGERS()                                                                        \
    if (access(TARQ_DATA_DIR "/fingers", R_OK) != 0)                                                         \
    GTEST_SKIP() << "the real prints are absent: " TARQ_DATA_DIR "/fingers"

inline std::string shared_finger_path(const std::string &name)
{
    return TARQ_DATA_DIR "/fingers/" + name;
}
