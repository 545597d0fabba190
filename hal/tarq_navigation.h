// Navigation: while the HAL is idle, touches become key codes. Work thread only.
#pragma once

#include <stdint.h>

// What a frame amounts to.
enum navigation_result {
    NAVIGATION_NONE = -1,
    NAVIGATION_RIGHT = 4, // towards lower rows
    NAVIGATION_LEFT = 5,
    NAVIGATION_TAP = 6,
    NAVIGATION_LONGPRESS = 8,
};

enum { GESTURE_CAPTURE_FAILED = -1, GESTURE_NOT_FINISHED = 0, GESTURE_FINISHED = 1 };

// Forgets every earlier touch.
void ResetGestureFlag();
void IniNavigationVariable();

// Takes one frame and sends the key it completes. GESTURE_FINISHED after a tap or five empty frames
// (GESTURE_CAPTURE_FAILED when the last could not be read); a stroke or a long press answers its
// navigation_result, as the finger may still be there.
int isGestureFinished();

// The mean level of the pixels that are clearly covered.
int NavigationFingerDetect(const uint16_t *raw);
// Feeds a raw frame, which it overwrites, to the state machine; answers a navigation_result.
int NavigationProcessing(uint16_t *raw);
// Stretches the levels above the base to 1..255 between two rank fractions; false for a flat frame.
bool Normalization(uint16_t *image, const uint16_t *base, float low, float high);
// Binarises the image and records the centroid of what the finger newly covers.
void CalculateGravity(uint16_t *image, int threshold);
int CalculateNavigation(bool finger_on);
