// The HAL's pieces on a simulated sensor, called from the test's own thread.
#pragma once

#include <gmock/gmock.h>

#include "hal/tarq_fp_calibration.h"
#include "hal/tarq_fp_control_flow.h"
#include "hal/tarq_fp_control_handler.h"
#include "sim/sensor/sensor.h"
#include "tests/hal/some_finger.h"
#include "tests/support/log_capture.h"
#include "tests/support/shared_data.h"

struct SensorBench {
    sim::TempRoot root;
    LogCapture log;
    sim::Sensor sensor;

    explicit SensorBench(sim::Chip chip = {}) : sensor(std::move(chip))
    {
        LoadParametersFromSettingH();
        initializeParameter_tarq_fp_control_handler();
    }

    void calibrate()
    {
        ASSERT_EQ(TarqFingerprintInitialize(), 0);
        sensor.take_trace();
        log.clear();
    }

    // The requests since the last call, separated by commas.
    std::string trace()
    {
        std::string joined;
        for (const std::string &line : sensor.take_trace())
            joined += (joined.empty() ? "" : ", ") + line;
        return joined;
    }

    int frames_read()
    {
        const auto lines = sensor.take_trace();
        return int(std::count(lines.begin(), lines.end(), "frame"));
    }
};
