#include "hal/tarq_fp_control_flow.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <numeric>

#include "hal/common.h"
#include "hal/tarq_fp_adaptor.h"
#include "hal/tarq_fp_control_handler.h"
#include "hal/tarq_image_process.h"

constexpr int kStabilityLimit = 100;
// Mains noise shows as frames that differ and rows whose levels scatter.
constexpr int kAcBlockDifference = 500;
constexpr double kAcRowVariance = 130000.0;
// Once a first image was too small, an authentication waits a few captures for this much finger.
constexpr int kRecaptureArea = 20;
constexpr int kMaxRecaptures = 8;

struct capture_buffers {
    uint16_t frames[get_MaxFrame_Recv()][kPixels];
    uint16_t work[kPixels];
};

image_info imageInfo;
static uint16_t backup_2nd_frame[kPixels];
static std::atomic<uint32_t> sessionID_HAL;

void initializeParameter_fp_control_flow()
{
    sessionID_HAL = 0;
}

void setSessionID(uint32_t id)
{
    sessionID_HAL = id;
}

uint32_t getSessionID()
{
    return sessionID_HAL;
}

const uint8_t *getCurrentImage()
{
    return imageInfo.current;
}

uint16_t getImageArea()
{
    return imageInfo.area;
}

static int mean_above_base(const uint16_t *frame)
{
    int sum = 0;
    for (int p = 0; p < kPixels; p++)
        sum += frame[p] - imageInfo.base[p];
    return sum / kPixels;
}

static int mean_absolute_difference(const uint16_t *a, const uint16_t *b, int cols, int rows, int stride)
{
    int sum = 0;
    for (int r = 0; r < rows; r++)
        for (int c = 0; c < cols; c++)
            sum += abs(a[r * stride + c] - b[r * stride + c]);
    return sum / (cols * rows);
}

int getAveragedBase(int count)
{
    if (count < 1)
        return -1;
    uint32_t sums[kPixels] = {};
    uint16_t *frame = imageInfo.raw;
    for (int i = 0; i < count; i++) {
        if (RawCapture(frame) < 0)
            return -1;
        for (int p = 0; p < kPixels; p++)
            sums[p] += frame[p];
    }
    uint64_t squares = 0;
    for (int p = 0; p < kPixels; p++) {
        imageInfo.base[p] = uint16_t(sums[p] / count);
        const uint32_t deviation = abs(frame[p] - imageInfo.base[p]);
        squares += deviation * deviation;
    }
    return int(std::min<uint64_t>(squares / kPixels, INT_MAX));
}

int FineTuneBase()
{
    if (const int result = RawCapture(imageInfo.raw))
        return result;
    const int drift = mean_above_base(imageInfo.raw);
    for (int p = 0; p < kPixels; p++)
        imageInfo.base[p] = uint16_t((15 * imageInfo.base[p] + imageInfo.raw[p]) / 16);
    HAL_LOG("diffdV_Mean_Temp = %d \n", drift);
    return 0;
}

int isFingerReleased()
{
    if (RawCapture(imageInfo.raw) < 0) {
        HAL_LOG("[tarq_fp_control_flow] isFingerReleased Error Code : %d\n", -1);
        return -1;
    }
    const int level = mean_above_base(imageInfo.raw);
    if (level > get_FingerDownTHD()) {
        HAL_LOG("[tarq_fp_control_flow] Finger On Diff= %d\n", level);
        return 0;
    }
    HAL_LOG("[tarq_fp_control_flow] Finger Released\n");
    return 1;
}

int ImageStability(const uint16_t *frame_a, const uint16_t *frame_b, int cols, int rows, int block_cols,
                   int block_rows, int *max, int *min, int *mean, int limit)
{
    const int across = block_cols > 0 ? cols / block_cols : 0;
    const int down = block_rows > 0 ? rows / block_rows : 0;
    const int blocks = across * down;
    int sum = 0;
    *max = 0;
    *min = 5000;
    for (int block = 0; block < blocks; block++) {
        const int start = block / across * block_rows * cols + block % across * block_cols;
        const int value =
            mean_absolute_difference(frame_a + start, frame_b + start, block_cols, block_rows, cols);
        *max = std::max(*max, value);
        *min = std::min(*min, value);
        sum += value;
    }
    *mean = blocks > 0 ? sum / blocks : 0;
    return limit > *max - *min ? 0 : -1;
}

static bool finger_is_on(const uint16_t *frame)
{
    const int level = mean_above_base(frame);
    HAL_LOG("[tarq_fp_control_flow]++++++++ mean = %d ,diff_dV_mean = %d ",
            mean_absolute_difference(frame, imageInfo.base, kCols, kRows, kCols), level);
    if (level < get_FingerOnTHD())
        HAL_LOG(" diff_dV_mean < finger_threthold");
    return level >= get_FingerOnTHD();
}

// Takes two frames with a finger on them and measures how much they differ.
static int capture_pair(capture_buffers *buffers, int *block_difference)
{
    uint16_t *first = buffers->frames[0], *second = buffers->frames[1];
    if (RawCapture(first) < 0)
        return CAPTURE_FAILED;
    if (!finger_is_on(first))
        return CAPTURE_NO_FINGER;
    if (RawCapture(second) < 0)
        return CAPTURE_FAILED;
    int max, min;
    ImageStability(first, second, kCols, kRows, kCols / 4, kRows / 4, &max, &min, block_difference,
                   kStabilityLimit);
    HAL_LOG("Diff_Mean  = %d", *block_difference);
    if (!finger_is_on(second))
        return CAPTURE_NO_FINGER;

    HAL_LOG("FRAME_COUNT  = %d", 1);
    HAL_LOG(" ++Diff_MeanArray = %d ,FrameBlockDiffMeanMax = %d ", *block_difference, 0);
    if (*block_difference > 0)
        HAL_LOG(" -----Diff_MeanArray = %d ,FrameBlockDiffMeanMax = %d ", *block_difference,
                *block_difference);
    memcpy(backup_2nd_frame, second, sizeof backup_2nd_frame);
    HAL_LOG("Dovek back up  second image.");
    return CAPTURE_OK;
}

static bool has_ac_noise(const uint16_t *frame, int block_difference)
{
    // The middle half only: the ends of the sensor are often uncovered.
    constexpr int kFirst = kRows / 4, kCount = 3 * kRows / 4 - kFirst;
    const uint16_t *rows = frame + kFirst * kCols;
    const int overall_mean = std::accumulate(rows, rows + kCount * kCols, 0) / (kCount * kCols);
    int64_t squares = 0;
    for (int r = 0; r < kCount; r++) {
        const int64_t deviation =
            std::accumulate(rows + r * kCols, rows + (r + 1) * kCols, 0) / kCols - overall_mean;
        squares += deviation * deviation;
    }
    const auto variance = double(squares / kCount);
    HAL_LOG("++++ ADCStdevDouble = %f +++++ FrameBlockDiffMeanMax = %d ,limit = %d", variance,
            block_difference, kAcBlockDifference);
    return block_difference >= kAcBlockDifference && variance >= kAcRowVariance;
}

// The noise hits other rows in each frame, so a few more frames supply a clean copy of most.
static bool merge_ac_frames(uint16_t *merged, uint16_t *scratch)
{
    for (int i = 0; i < get_MaxFrame_AC(); i++) {
        if (RawCapture(scratch) < 0) {
            HAL_LOG("AC mode cann't get image");
            return false;
        }
        HAL_LOG(" pre ImageACProcessing_Single %d ", i);
        const int clean_rows = ImageACProcessing_Single(merged, scratch, imageInfo.base, kCols, kRows);
        HAL_LOG(" after ImageACProcessing_Single %d ", clean_rows);
        if (clean_rows == kRows)
            break;
    }
    return true;
}

static void rate_current_image()
{
    HAL_LOG("QZ check Q ,A & C start.");
    image_info &info = imageInfo;
    // The last image's rating must not decide about this one.
    if (Image_infomation(info.current, kCols, kRows, &info.quality, &info.area, &info.condition) != 0)
        info.quality = info.condition = 0, info.area = 0;
    HAL_LOG("QZ check Q ,A & C end.");
}

// One attempt, up to the rated image. CAPTURE_OK or CAPTURE_AC_MERGED when there is one.
static int capture_image(capture_buffers *buffers, bool retry)
{
    uint16_t *frame = buffers->frames[0];
    int block_difference = 0;
    if (retry) {
        memcpy(frame, backup_2nd_frame, sizeof backup_2nd_frame);
        HAL_LOG("Dovek retry use back up image to verify.");
    } else if (const int result = capture_pair(buffers, &block_difference)) {
        return result;
    }

    const bool ac_noise = has_ac_noise(frame, block_difference);
    if (ac_noise && !merge_ac_frames(frame, buffers->work))
        return CAPTURE_AC_FRAME_FAILED;

    memcpy(buffers->work, frame, sizeof buffers->work);
    if (Image_Processing(buffers->work, imageInfo.base, ac_noise) != 0)
        return CAPTURE_NO_FINGER;
    for (int p = 0; p < kPixels; p++)
        imageInfo.current[p] = uint8_t(255 - buffers->work[p]);

    if (!ac_noise) {
        HAL_LOG("no clean_bk");
        HAL_LOG("QZ enhance start");
        // An image that cannot be enhanced is still worth rating.
        Image_enhance_qulity(imageInfo.current, kCols, kRows, 0);
        HAL_LOG("QZ enhance end");
    }
    rate_current_image();
    return ac_noise ? CAPTURE_AC_MERGED : CAPTURE_OK;
}

static int capture_enough_area(capture_buffers *buffers, bool authenticating, bool retry)
{
    int wanted_area = get_MinVerifyArea();
    for (int recaptures = 0;; recaptures++) {
        const int result = capture_image(buffers, retry);
        if (result != CAPTURE_OK && result != CAPTURE_AC_MERGED)
            return result;
        const int area = imageInfo.area;
        if (!authenticating)
            return area >= get_MinEnrollArea() ? CAPTURE_OK : CAPTURE_AREA_TOO_SMALL;

        if (result == CAPTURE_OK && !retry) {
            if (area < wanted_area && recaptures < kMaxRecaptures) {
                HAL_LOG("Area not enough!! .....%d dovek \n", area);
                wanted_area = kRecaptureArea;
                continue;
            }
            if (area > get_MinVerifyArea())
                HAL_LOG("jorv verify return 0 ..3");
        }
        return area >= get_MinVerifyArea() ? result : CAPTURE_AREA_TOO_SMALL;
    }
}

static const char *describe(int result)
{
    switch (result) {
    case CAPTURE_OK:
        return "Image Stable and Quality Good\n";
    case CAPTURE_AC_MERGED:
        return "for AC case";
    case CAPTURE_AC_FRAME_FAILED:
        return "Image Unstable or Quality NG\n";
    case CAPTURE_NO_FINGER:
        return "Finger move";
    case CAPTURE_AREA_TOO_SMALL:
        return "Area isn't enough.\n";
    default:
        return "Image Capture Error\n";
    }
}

int getProcessedImage(uint32_t authenticating, bool retry)
{
    auto *buffers = static_cast<capture_buffers *>(malloc(sizeof(capture_buffers)));
    const int result = buffers ? capture_enough_area(buffers, authenticating == 1, retry) : CAPTURE_FAILED;
    free(buffers);
    HAL_LOG("[tarq_fp_control_flow] %s", describe(result));
    return result;
}
