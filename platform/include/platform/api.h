#pragma once

#define PLATFORM_API extern "C" __attribute__((visibility("default")))
