// Input spans and optional outputs of the format converters.
#pragma once

#include <stdint.h>

struct ByteSpan {
    const uint8_t *data;
    uint32_t size;
};

template <typename Output, typename Value>
void set_output(Output *output, Value value)
{
    if (output)
        *output = value;
}

inline void clear_output(uint8_t **data, uint32_t *size)
{
    set_output(data, nullptr);
    set_output(size, 0);
}
