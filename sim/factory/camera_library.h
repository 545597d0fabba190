// What a test needs to know of the simulated camera library (camera_library.cpp).
#pragma once

#include "sim/factory/screen.h"

namespace sim
{

// Phone paths of its journal and of the answer of its init call.
constexpr char kCameraJournal[] = "/sim/camera.journal";
constexpr char kCameraAnswer[] = "/sim/camera.answer";
constexpr int kCameraBars = 4;

// The colours of the preview's bars, for the back (0) and the front (1) camera.
constexpr Rgb kCameraBarColours[2][kCameraBars] = {
    {0x00FFFF, 0xFF00FF, 0x000000, 0xFFFFFF},
    {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00},
};

} // namespace sim
