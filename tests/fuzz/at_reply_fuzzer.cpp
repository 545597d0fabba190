// Modem answers arrive in pieces of any size: every line taken is whole, bounded and free of line
// ends, and the token helpers always come to an end inside it.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plantcheck/modem.h"

static void parse(const char *line)
{
    std::string copy = line;
    char *cursor = copy.data();
    const char *end = copy.data() + copy.size();
    if (at_skip_prefix(&cursor) < 0) {
        if (cursor)
            abort();
        return;
    }
    // Each step takes at least one byte, or finds the end.
    for (size_t step = 0; step <= copy.size() + 1; step++) {
        const char *before = cursor;
        char *token = nullptr;
        int value;
        if (step % 2)
            at_next_int(&cursor, &value);
        else
            at_next_token(&cursor, &token);
        if (!cursor || cursor < before || cursor > end || (token && (token < copy.data() || token > end)))
            abort();
        if (cursor == before)
            return;
    }
    abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    AtReader reader;
    at_reader_reset(&reader);
    char answer[64];
    size_t collected = 0;
    // Each piece starts with its length.
    for (size_t at = 0; at < size;) {
        const size_t length = data[at++] + 1u;
        const size_t piece = std::min(length, size - at);
        size_t taken = 0;
        while (taken < piece) {
            const size_t count =
                at_reader_append(&reader, reinterpret_cast<const char *>(data) + at + taken, piece - taken);
            taken += count;
            while (const char *line = at_take_line(&reader)) {
                const size_t line_length = strlen(line);
                if (line_length > AT_LINE_BUFFER_SIZE || strpbrk(line, "\r\n"))
                    abort();
                parse(line);
                char replaced[64];
                if (replace_substrings(replaced, sizeof replaced, line, "BAND", "WCDMA BAND") < 0 ||
                    strlen(replaced) >= sizeof replaced)
                    abort();
                if (at_final_result(line) == AT_NOT_FINAL && collected + line_length < sizeof answer) {
                    memcpy(answer + collected, line, line_length + 1);
                    collected += line_length;
                }
            }
            if (count == 0 && taken < piece)
                abort(); // a reader that took nothing must have had a line to give
        }
        at += piece;
    }
    if (collected >= sizeof answer || (collected > 0 && strlen(answer) != collected))
        abort();
    return 0;
}
