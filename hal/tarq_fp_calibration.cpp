#include "hal/tarq_fp_calibration.h"

#include <limits.h>
#include <stdlib.h>

#include <algorithm>

#include "hal/common.h"
#include "hal/tarq_env_settings.h"
#include "hal/tarq_fp_control_flow.h"
#include "hal/tarq_fp_control_handler.h"

namespace
{

enum : uint8_t {
    REG_DAC = 0x06,
    REG_BIAS = 0x0A,
    REG_VCM = 0x0B,
    REG_VRH = 0x0C,
    REG_VCOM_STATUS = 0x27,
    REG_SETTLE = 0x28,
    REG_TRIM = 0x3D,
};

struct vcom_pair {
    uint8_t vcm;
    uint8_t vrh;
};

constexpr vcom_pair kVcom13 = {0x72, 0x69};
constexpr vcom_pair kVcom12 = {0x71, 0x49};
constexpr uint8_t kVcomUnset = 0xFF;
constexpr uint8_t kSettleBusy = 0x40;
// Each read pauses 200 microseconds: about a second in all.
constexpr int kMaxSettleReads = 5000;

constexpr int kDacFirst = 0x80;
constexpr int kDacCount = 64;
constexpr int kDacStart = 0xA0;
constexpr int kBiasDefault = 0x97;
constexpr int kNoiseLimit = 2100;
// Each Vcom is tried with four settings: bit 1 nudges the DAC, bit 0 lowers the bias.
constexpr int kSettings = 4;

// One calibration. After the first failure its steps do nothing, so they need no checks in between.
struct calibration {
    int error = CALIBRATION_OK;
    bool measured[kDacCount] = {};
    uint16_t means[kDacCount] = {};
    int search_dac = kDacStart;
    int last_mean = 0;
    int best_dac = kDacStart;
    int best_distance = INT_MAX;
};

void write_register(calibration *run, uint8_t address, int value)
{
    const uint8_t pair[2] = {address, uint8_t(value)};
    if (!run->error && SPI_Write_fingerprint_REG_Vector(pair, sizeof pair) < 0)
        run->error = CALIBRATION_REGISTER_FAILED;
}

uint8_t read_register(calibration *run, uint8_t address)
{
    uint8_t request[4] = {2, address, 0, 0};
    if (!run->error && SPI_Read_fingerprint_REG_Vector(request, sizeof request) < 0)
        run->error = CALIBRATION_REGISTER_FAILED;
    return request[2];
}

void write_vcom(calibration *run, vcom_pair vcom)
{
    write_register(run, REG_VCM, vcom.vcm);
    write_register(run, REG_VRH, vcom.vrh);
}

// Also refreshes the base image.
int measure_noise(calibration *run)
{
    if (run->error)
        return 0;
    const int noise = getAveragedBase(get_BaseAverageTimes());
    if (noise < 0)
        run->error = CALIBRATION_CAPTURE_FAILED;
    return noise;
}

void measure_level(calibration *run, uint16_t *frame)
{
    write_register(run, REG_DAC, run->search_dac);
    if (!run->error && RawCapture(frame) < 0)
        run->error = CALIBRATION_CAPTURE_FAILED;
    if (run->error)
        return;
    uint16_t max, min, mean;
    Calibration_FindMaxMinMean(&max, &min, &mean, frame);
    HAL_LOG("[tarq_fp_control_handler] DAC = 0x%2x, Max = %5d, Min = %5d, Mean = %5d\n", run->search_dac, max,
            min, mean);
    run->measured[run->search_dac - kDacFirst] = true;
    run->means[run->search_dac - kDacFirst] = mean;
    run->last_mean = mean;
}

// A binary search (the level falls as the DAC rises) that leaves the best measured value in the chip.
void search_dac(calibration *run, uint16_t *frame)
{
    for (const int step : {16, 8, 4, 2, 1, 0}) {
        measure_level(run, frame);
        const int direction =
            (run->last_mean > get_CalibrationTarget()) - (run->last_mean < get_CalibrationTarget());
        // A search that starts off centre could step out of the DAC's range.
        run->search_dac =
            std::clamp(run->search_dac + direction * step, kDacFirst, kDacFirst + kDacCount - 1);
    }
    for (int i = 0; i < kDacCount; i++) {
        const int distance = abs(run->means[i] - get_CalibrationTarget());
        if (run->measured[i] && distance < run->best_distance) {
            run->best_distance = distance;
            run->best_dac = kDacFirst + i;
        }
    }
    write_register(run, REG_DAC, run->best_dac);
}

int dac_of(const calibration *run, int setting)
{
    const int nudge = run->last_mean > get_CalibrationTarget() ? 1 : -1;
    return setting & 2 ? run->best_dac + nudge : run->best_dac;
}

int bias_of(int setting)
{
    return kBiasDefault - (setting & 1);
}

void choose_bias(calibration *run)
{
    int noises[kSettings];
    for (int setting = 0; setting < kSettings; setting++) {
        if (setting == 2)
            write_register(run, REG_DAC, dac_of(run, setting));
        if (setting > 0)
            write_register(run, REG_BIAS, bias_of(setting));
        noises[setting] = measure_noise(run);
        if (run->error || noises[setting] <= kNoiseLimit)
            return;
    }
    const int quietest = int(std::min_element(noises, noises + kSettings) - noises);
    if (quietest < 2)
        write_register(run, REG_DAC, run->best_dac);
    write_register(run, REG_BIAS, bias_of(quietest));
    HAL_LOG("VX_Test_BIAS = %d %d %d", noises[quietest], bias_of(quietest), run->last_mean);
    measure_noise(run);
}

// For a chip that is noisy with every setting at both Vcom levels.
void apply_quietest(calibration *run, const int (&noises)[2 * kSettings])
{
    int quietest = 0;
    for (int i = 0; i < 2 * kSettings; i++) {
        if (i == 0 || noises[i] < noises[quietest]) {
            quietest = i;
            HAL_LOG("min i = %d , std = %d", i, noises[i]);
        }
    }
    if (quietest < kSettings) {
        write_vcom(run, kVcom13);
        HAL_LOG("last select VCM1.3 = 0x%X VRH = 0x%X", kVcom13.vcm, kVcom13.vrh);
    } else {
        HAL_LOG("last select VCM1.2 = 0x%X VRH = 0x%X", kVcom12.vcm, kVcom12.vrh);
    }
    const int setting = quietest % kSettings;
    if (setting < 2) {
        write_register(run, REG_DAC, run->best_dac);
        HAL_LOG("Calibration again");
    }
    write_register(run, REG_BIAS, bias_of(setting));
    HAL_LOG("last select dac = 0x%x bias = 0x%X", dac_of(run, setting), bias_of(setting));
    measure_noise(run);
    HAL_LOG("getAveragedBase = %d", measure_noise(run));
}

void choose_vcom_and_bias(calibration *run, uint16_t *frame)
{
    int noises[2 * kSettings];
    for (int pass = 0; pass < 2; pass++) {
        search_dac(run, frame);
        for (int setting = 0; setting < kSettings; setting++) {
            if (run->error)
                return;
            HAL_LOG("select Best DAC =  0x%X bias = 0x%X", dac_of(run, setting), bias_of(setting));
            write_register(run, REG_DAC, dac_of(run, setting));
            write_register(run, REG_BIAS, bias_of(setting));
            const int noise = noises[pass * kSettings + setting] = measure_noise(run);
            if (run->error || noise < kNoiseLimit)
                return;
        }
        write_vcom(run, kVcom12);
        HAL_LOG("select VCM = 0x%X VRH = 0x%X, tw 222 start ! \n", kVcom12.vcm, kVcom12.vrh);
    }
    apply_quietest(run, noises);
}

int finish(const calibration *run)
{
    if (run->error)
        HAL_LOG("[tarq_fp_control_handler] Calibration Error Code : %d\n", run->error);
    else
        HAL_LOG("[tarq_fp_control_handler] Calibration Finished\n"
                "[tarq_fp_control_handler] Best DAC = 0x%x, MinToTargetDistance = %d\n",
                run->best_dac, run->best_distance);
    return run->error;
}

void wait_until_settled(calibration *run)
{
    write_register(run, REG_TRIM, read_register(run, REG_TRIM) & 0x3F);
    write_register(run, REG_SETTLE, 0x40);
    write_register(run, REG_SETTLE, 0x78);
    for (int reads = 0; reads < kMaxSettleReads; reads++)
        if (!(read_register(run, REG_SETTLE) & kSettleBusy))
            return;
    HAL_LOG("[tarq_fp_control_flow] the sensor stays busy");
    run->error = CALIBRATION_START_FAILED;
}

int initialize_and_calibrate()
{
    if (RegisterInitialization() < 0)
        return CALIBRATION_START_FAILED;
    calibration run;
    wait_until_settled(&run);
    const uint8_t vcom_status = read_register(&run, REG_VCOM_STATUS);
    if (run.error)
        return run.error;

    uint16_t frame[kPixels];
    if (vcom_status == kVcomUnset)
        return Calibration_find_12or13volt(frame);
    if (vcom_status & 1) {
        HAL_LOG("[tarq_fp_control_flow] this ic Vcom has been set to 1.3 volt in initial ");
    } else {
        write_vcom(&run, kVcom12);
        HAL_LOG("[tarq_fp_control_flow] this ic Vcom is be set to 1.2 volt.");
    }
    return run.error ? run.error : Calibration(frame);
}

} // namespace

void Calibration_FindMaxMinMean(uint16_t *max, uint16_t *min, uint16_t *mean, const uint16_t *frame)
{
    uint16_t highest = 0, lowest = kRawMax;
    // The count starts at 1, which keeps the division defined.
    uint32_t sum = 0, sum_in_range = 0, count_in_range = 1;
    for (int p = 0; p < kPixels; p++) {
        const uint16_t value = frame[p];
        highest = std::max(highest, value);
        lowest = std::min(lowest, value);
        sum += value;
        if (value >= get_LowBound_ComputeMean() && value <= get_HighBound_ComputeMean()) {
            sum_in_range += value;
            count_in_range++;
        }
    }
    *max = highest;
    *min = lowest;
    *mean = uint16_t(count_in_range < 90 * kPixels / 100 ? sum / kPixels : sum_in_range / count_in_range);
    if (*max < *mean)
        HAL_LOG("[tarq_fp_control_handler] Overflow occurs when Calibration\n");
}

int Calibration(uint16_t *frame)
{
    calibration run;
    search_dac(&run, frame);
    choose_bias(&run);
    return finish(&run);
}

int Calibration_find_12or13volt(uint16_t *frame)
{
    calibration run;
    choose_vcom_and_bias(&run, frame);
    return finish(&run);
}

int TarqFP_ExecuteCalibration()
{
    const int result = initialize_and_calibrate();
    if (result == CALIBRATION_OK)
        HAL_LOG("[tarq_fp_control_flow] Initilaization & Calibration Finished");
    else
        HAL_LOG("[tarq_fp_control_flow] Initilaization & Calibration Error Code : %d", result);
    return result;
}

int TarqFingerprintInitialize()
{
    if (TarqOpenDriver() == 0) {
        // A driver with a fixed clock refuses this; a bus that does not work fails the steps below.
        Tarq_setSPISpeed();
        if (TarqFP_RESETPIN() == 0 && TarqFP_ExecuteCalibration() == CALIBRATION_OK) {
            HAL_LOG("[fingerprint] TarqFingerprintInitialize Success\n");
            return 0;
        }
    }
    HAL_LOG("[fingerprint] TarqFingerprintInitialize Failed\n");
    return -1;
}
