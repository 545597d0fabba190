#include "hal/tarq_navigation.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "hal/common.h"
#include "hal/tarq_fp_control_flow.h"
#include "hal/tarq_fp_control_handler.h"
#include "hal/tarq_image_process.h"

namespace
{

constexpr int FingerUpFlag_Length = 5;
constexpr int kFingerLevel = 800;
constexpr int kMinFingerPixels = 200;
constexpr int kTrackedFrames = 100;

// Tuning; times are in frames, distances in rows.
constexpr int iRealLongPressTimeout = 16;
constexpr int iRealTapTimeout = 3;
constexpr int iRealDoubleTapTimeout = 1;
constexpr int PositiveYTHD = 15;
constexpr int NagitiveYTHD = -40;
constexpr int Sortmin = 1000;
constexpr int kLongestTap = iRealLongPressTimeout - 6;

enum pending_result {
    PENDING_NONE = 0,
    PENDING_DOWN = 3,
    PENDING_UP = 4,
    PENDING_HOLD = 111,
    PENDING_TAP = 999
};

// What IniNavigationVariable clears.
struct gesture_state {
    uint8_t positionY[kTrackedFrames];
    int iTapImageCounter;
    bool iStartTouch;
    bool iIsSendEventAndReadyToInitVariable;
    bool long_press_flag;
    pending_result NaviReturn;
    // Double taps are counted, but no key is assigned to them.
    bool iIsTap;
    bool iIsStartCoutDoubleTapImage;
    bool iIsDoubleTapTimeout;
    int iDoubleTapCounter;
    int iDoubleTapMinTimeCounter;
};

// What must survive it while the finger is tracked.
struct finger_state {
    bool iFirstTouch = true;
    bool iFingerOn = false;
    bool iIsWaitingFingerOff = false;
    bool ResultReported = false;
    int CurrentPositiveX = 0, CurrentPositiveY = 0;
    int FirstPositiveX = 0, FirstPositiveY = 0;
};

struct gesture_key {
    navigation_result result;
    const char *name;
    int code;
};

constexpr gesture_key kGestureKeys[] = {
    {NAVIGATION_RIGHT, "NAVIGATION_RIGHT", 183},
    {NAVIGATION_LEFT, "NAVIGATION_LEFT", 88},
    {NAVIGATION_TAP, "NAVIGATION_TAP", 172},
    {NAVIGATION_LONGPRESS, "NAVIGATION_LONGPRESS", 87},
};

gesture_state gesture;
finger_state finger;
bool FingerUpFlag[FingerUpFlag_Length]; // newest first
uint16_t BinImgBK[kPixels];             // the first frame of the touch, binarised

int track_finger()
{
    if (finger.iFirstTouch) {
        finger.FirstPositiveX = finger.FirstPositiveY = 0;
        finger.iFirstTouch = false;
        finger.ResultReported = false;
    }
    gesture.iStartTouch = true;
    finger.iFingerOn = true;
    if (gesture.iTapImageCounter == 0) {
        finger.FirstPositiveX = finger.CurrentPositiveX;
        finger.FirstPositiveY = finger.CurrentPositiveY;
    }
    if (++gesture.iTapImageCounter <= iRealLongPressTimeout + 6 || finger.iIsWaitingFingerOff)
        return NAVIGATION_NONE;

    finger.iIsWaitingFingerOff = true;
    finger.iFirstTouch = true;
    finger.iFingerOn = false;
    gesture.iIsSendEventAndReadyToInitVariable = true;
    gesture.long_press_flag = true;
    return NAVIGATION_LONGPRESS;
}

// The centroid jumps while the finger lands and lifts; a jump at either end is no movement.
int without_end_jumps(int dy)
{
    const int n = gesture.iTapImageCounter;
    if (n < 1 || n >= kTrackedFrames)
        return dy;
    const uint8_t *p = gesture.positionY;
    const int first_drop = p[0] - p[1];
    const int last_step = n >= 3 ? p[n - 1] - p[n - 2] : 0;
    if (first_drop >= -25 && (last_step >= 21 || last_step < -25))
        dy = p[n - 2] - p[0];
    else if (first_drop < -25 || first_drop > 30)
        dy = p[n - 1] - p[1];
    else
        return dy;
    HAL_LOG("[varlix] DiffPositiveY corrected to %d", dy);
    return dy;
}

void evaluate_touch()
{
    HAL_LOG("[tarq_navigation] iFingerOn = %d", finger.iFingerOn);
    const int DiffPositiveX = finger.CurrentPositiveX - finger.FirstPositiveX;
    const int DiffPositiveY = finger.CurrentPositiveY - finger.FirstPositiveY;
    HAL_LOG("[tarq_navigation] DiffPositiveX=%d, DiffPositiveY=%d", DiffPositiveX, DiffPositiveY);

    const int n = gesture.iTapImageCounter;
    const int dy = without_end_jumps(DiffPositiveY);
    const pending_result stroke = dy >= PositiveYTHD   ? PENDING_UP
                                  : dy <= NagitiveYTHD ? PENDING_DOWN
                                                       : PENDING_NONE;
    if (n > kLongestTap) {
        if (stroke != PENDING_NONE)
            gesture.NaviReturn = stroke;
        else if (n != kLongestTap + 1)
            gesture.NaviReturn = PENDING_HOLD;
        finger.ResultReported = true;
    } else if (dy >= -29 && dy <= 7 && n >= iRealTapTimeout - 2) {
        gesture.NaviReturn = PENDING_TAP;
    } else if (stroke != PENDING_NONE && abs(DiffPositiveX) < abs(dy) && !finger.ResultReported) {
        gesture.NaviReturn = stroke;
        finger.ResultReported = true;
    }
    finger.iFingerOn = false;
}

int result_of(pending_result pending)
{
    switch (pending) {
    case PENDING_DOWN:
        return NAVIGATION_RIGHT;
    case PENDING_UP:
        return NAVIGATION_LEFT;
    case PENDING_TAP:
        return NAVIGATION_TAP;
    case PENDING_HOLD:
        return NAVIGATION_LONGPRESS;
    default:
        return NAVIGATION_NONE;
    }
}

int track_absence()
{
    if (gesture.iIsSendEventAndReadyToInitVariable)
        IniNavigationVariable();
    finger.iIsWaitingFingerOff = false;
    if (gesture.iIsTap)
        gesture.iDoubleTapMinTimeCounter++;
    if (finger.iFingerOn)
        evaluate_touch();

    int result = NAVIGATION_NONE;
    if (gesture.iStartTouch && gesture.iTapImageCounter < iRealTapTimeout - 1) {
        gesture.iIsTap = gesture.iIsStartCoutDoubleTapImage = true;
    } else if (gesture.iStartTouch) {
        HAL_LOG("[tarq_navigation] NaviReturn = %d, SupMove = %d", gesture.NaviReturn, finger.ResultReported);
        gesture.iIsSendEventAndReadyToInitVariable = true;
        result = result_of(gesture.NaviReturn);
    }
    if (result == NAVIGATION_NONE && gesture.iIsStartCoutDoubleTapImage)
        gesture.iIsDoubleTapTimeout = ++gesture.iDoubleTapCounter > iRealDoubleTapTimeout;

    // Whatever this touch was, the next one starts from its own first frame and earns its own result.
    gesture.iTapImageCounter = 0;
    gesture.iStartTouch = false;
    gesture.NaviReturn = PENDING_NONE;
    finger.iFirstTouch = true;
    return result;
}

void send_key(int result)
{
    for (const gesture_key &key : kGestureKeys) {
        if (key.result == result) {
            HAL_LOG("[tarq_fp_control_flow] Tarq GestureResult = %s", key.name);
            Tarq_InputKeyCode(key.code);
        }
    }
    if (result == NAVIGATION_LONGPRESS)
        HAL_LOG("ret = %d", result);
}

} // namespace

void IniNavigationVariable()
{
    gesture = {};
}

void ResetGestureFlag()
{
    std::fill_n(FingerUpFlag, FingerUpFlag_Length, false);
    IniNavigationVariable();
    // A request can end navigation in mid-touch.
    finger = {};
}

int isGestureFinished()
{
    std::copy_backward(FingerUpFlag, FingerUpFlag + FingerUpFlag_Length - 1,
                       FingerUpFlag + FingerUpFlag_Length);
    const bool captured = RawCapture(imageInfo.raw) == 0;
    FingerUpFlag[0] = !captured || NavigationFingerDetect(imageInfo.raw) <= kFingerLevel;

    // A frame that could not be read is not a lift, which would send a key.
    if (captured) {
        HAL_LOG("NavigationProcessing123");
        const int result = NavigationProcessing(imageInfo.raw);
        if (result != NAVIGATION_NONE) {
            send_key(result);
            return result == NAVIGATION_TAP ? GESTURE_FINISHED : result;
        }
    }
    if (std::count(FingerUpFlag, FingerUpFlag + FingerUpFlag_Length, true) < FingerUpFlag_Length) {
        HAL_LOG("[tarq_fp_control_flow] Tarq Gesture Not Finished");
        return GESTURE_NOT_FINISHED;
    }
    if (!captured)
        return GESTURE_CAPTURE_FAILED;
    HAL_LOG("[tarq_fp_control_flow] Tarq Gesture Finished");
    return GESTURE_FINISHED;
}

int NavigationFingerDetect(const uint16_t *raw)
{
    int sum = 0, count = 0;
    for (int p = 0; p < kPixels; p++) {
        const int level = raw[p] - imageInfo.base[p];
        if (level > kFingerLevel) {
            sum += level;
            count++;
        }
    }
    const int level = sum / std::max(count, kMinFingerPixels);
    HAL_LOG("[tarq_navigation]----------NavigationFingerDetect----------=%d", level);
    return level;
}

int NavigationProcessing(uint16_t *raw)
{
    const int level = NavigationFingerDetect(raw);
    bool finger_on = level > kFingerLevel;
    if (finger_on) {
        HAL_LOG("[tarq_navigation]===NavigationFingerDetect plus res= %d----------", level);
        finger_on = Normalization(raw, imageInfo.base, 0.02f, 0.98f);
    }
    if (finger_on)
        CalculateGravity(raw, 128);
    const int NavigationRes = CalculateNavigation(finger_on);
    HAL_LOG("[NAVI] NavigationRes: %d", NavigationRes);
    return NavigationRes;
}

bool Normalization(uint16_t *image, const uint16_t *base, float low, float high)
{
    int covered = 0;
    for (int p = 0; p < kPixels; p++) {
        image[p] = uint16_t(std::max(image[p] - base[p], 0));
        covered += image[p] > Sortmin;
    }
    uint16_t levels[kPixels];
    memcpy(levels, image, sizeof levels);
    const auto level_at = [&](float rank) -> int {
        return value_at_rank(levels, kPixels, std::clamp(int(rank), 0, kPixels - 1));
    };
    const int hi = level_at(kPixels * low - 1);
    int lo = level_at(kPixels * high - 1);
    // Under a partial contact, stretch the finger and not the empty sensor around it.
    if (lo <= Sortmin)
        lo = level_at(covered * high);
    if (hi == lo)
        return false;

    for (int p = 0; p < kPixels; p++) {
        const int level = image[p];
        image[p] = level < lo ? 1 : level > hi ? 255 : uint16_t(float(level - lo) * 254 / float(hi - lo) + 1);
    }
    return true;
}

void CalculateGravity(uint16_t *image, int threshold)
{
    for (int p = 0; p < kPixels; p++)
        image[p] = image[p] < threshold ? 0 : 255;
    if (finger.iFirstTouch)
        memcpy(BinImgBK, image, sizeof BinImgBK);

    int sum_x = 0, sum_y = 0, count = 0;
    for (int p = 0; p < kPixels; p++) {
        if (image[p] && (finger.iFirstTouch || !BinImgBK[p])) {
            sum_x += p % kCols;
            sum_y += p / kCols;
            count++;
        }
    }
    finger.CurrentPositiveX = count > 0 ? sum_x / count : 0;
    finger.CurrentPositiveY = count > 0 ? sum_y / count : 0;

    const int n = gesture.iTapImageCounter;
    HAL_LOG("[varlix]+++iTapImageCounter %d +++++", n);
    if (n < kTrackedFrames) {
        gesture.positionY[n] = uint8_t(finger.CurrentPositiveY);
        HAL_LOG("[varlix] positionY[%d] = %d ", n, gesture.positionY[n]);
    }
    HAL_LOG("[tarq_navigation] CurrentPositive(X,Y) = (%2d,%2d)", finger.CurrentPositiveX,
            finger.CurrentPositiveY);
}

int CalculateNavigation(bool finger_on)
{
    return finger_on ? track_finger() : track_absence();
}
