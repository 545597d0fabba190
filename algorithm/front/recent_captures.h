// The recent acceptable captures of one qz_capture_image round, newest first.
#pragma once

#include "qz/image.h"
#include "qz/quality_value.h"
#include "qz/timestamp.h"

struct recent_capture {
    recent_capture *next;
    recent_capture *previous;
    qz_image *image;           // retained
    qz_timestamp stamp;        // when the image arrived
    qz_quality_value *quality; // retained
};

struct recent_list {
    recent_capture *first; // the newest
    recent_capture *last;
    uint32_t count;
};

// At most this many are kept.
constexpr uint32_t kRecentWindow = 3;
// A capture this much older than the newest one shows whether the finger has settled.
constexpr int32_t kStableGapMs = 32;

// The capture to compare the newest one with for stability: the newest that is more than kStableGapMs
// older, else the oldest of a full window; null when there is none.
const recent_capture *recent_stable_partner(const recent_list *list);
