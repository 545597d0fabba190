// What the GPS, Wi-Fi and Bluetooth tests share: a semaphore that every wait leaves by a deadline,
// and outside text made safe for the screen and the log.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <condition_variable>
#include <mutex>

// Lives as long as the program, so no thread ever uses it destroyed.
struct RadioSignal {
    std::mutex mutex;
    std::condition_variable posted;
    int count;
};

void radio_signal_post(RadioSignal *signal);
// Forgets what was posted so far.
void radio_signal_reset(RadioSignal *signal);
// Takes one post; false when none came within the time.
bool radio_signal_wait(RadioSignal *signal, int64_t micros);

// Copies text of the given length (up to a zero byte) that a radio reported: each byte that is not
// part of valid UTF-8, and each control character, becomes '?', and the copy ends where it would
// no longer fit in the columns (ASCII cells) or in size bytes.
void radio_clean_text(char *copy, size_t size, const char *text, size_t length, int columns);

// The last text row whose text stays above the button bar.
int radio_last_text_row();
// The ASCII cells left in a text row from the column on.
int radio_columns_from(int column);
