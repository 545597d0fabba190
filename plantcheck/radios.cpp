#include "plantcheck/radios.h"

#include <string.h>

#include <algorithm>
#include <chrono>

#include "plantcheck/font.h"
#include "plantcheck/ui.h"

namespace
{
constexpr int kFirstTextBaseline = 79;
constexpr size_t kLongestCharacter = 4;
} // namespace

void radio_signal_post(RadioSignal *signal)
{
    std::lock_guard<std::mutex> lock(signal->mutex);
    signal->count++;
    signal->posted.notify_all();
}

void radio_signal_reset(RadioSignal *signal)
{
    std::lock_guard<std::mutex> lock(signal->mutex);
    signal->count = 0;
}

bool radio_signal_wait(RadioSignal *signal, int64_t micros)
{
    std::unique_lock<std::mutex> lock(signal->mutex);
    if (!signal->posted.wait_for(lock, std::chrono::microseconds(micros), [&] { return signal->count > 0; }))
        return false;
    signal->count--;
    return true;
}

void radio_clean_text(char *copy, size_t size, const char *text, size_t length, int columns)
{
    if (size == 0)
        return;
    length = strnlen(text, length);
    size_t used = 0;
    int cells = 0;
    for (size_t at = 0; at < length;) {
        uint32_t code = 0;
        const int decoded = utf8_decode_char(&code, text + at, std::min(length - at, kLongestCharacter));
        const bool valid = decoded > 0 && code >= 0x20 && code != 0x7F && code <= 0x10FFFF &&
                           (code < 0xD800 || code > 0xDFFF);
        const size_t bytes = valid ? size_t(decoded) : 1;
        const int width = valid && code >= 0x80 ? 2 : 1;
        if (cells + width > columns || used + (valid ? bytes : 1) >= size)
            break;
        if (valid)
            memcpy(copy + used, text + at, bytes);
        else
            copy[used] = '?';
        used += valid ? bytes : 1;
        cells += width;
        at += bytes;
    }
    copy[used] = '\0';
}

int radio_last_text_row()
{
    const Layout layout = ui_layout();
    return std::max(2, (layout.height - layout.button_side - kFirstTextBaseline) / UI_TEXT_ROW_HEIGHT + 1);
}

int radio_columns_from(int column)
{
    return std::max(1, ui_layout().text_columns - column - 1);
}
