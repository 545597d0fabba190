#include "qz/sort.h"

#include <string.h>

#include <algorithm>

namespace
{

// The Incerpi-Sedgewick sequence. It decides the order of ties, so it must not change.
constexpr uint32_t GAPS[] = {1391376, 463792, 198768, 86961, 33936, 13776, 4592, 1968,
                             861,     336,    112,    48,    21,    7,     3,    1};

void swap_elements(uint8_t *a, uint8_t *b, size_t size)
{
    uint32_t word;
    for (; size >= sizeof word; size -= sizeof word, a += sizeof word, b += sizeof word) {
        memcpy(&word, a, sizeof word);
        memcpy(a, b, sizeof word);
        memcpy(b, &word, sizeof word);
    }
    std::swap_ranges(a, a + size, b);
}

} // namespace

void qz_sort(void *base, size_t count, size_t element_size, int (*compare)(const void *, const void *))
{
    const auto element = [=](size_t index) { return static_cast<uint8_t *>(base) + index * element_size; };
    for (const size_t gap : GAPS) {
        for (size_t i = gap; i < count; i++) {
            for (size_t j = i; j >= gap && compare(element(j - gap), element(j)) > 0; j -= gap)
                swap_elements(element(j - gap), element(j), element_size);
        }
    }
}
