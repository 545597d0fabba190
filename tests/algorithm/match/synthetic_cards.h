// Compact cards for the matcher's tests and benchmark. Integer arithmetic only, so that a seed gives the
// same card on every machine.
#pragma once

#include <algorithm>
#include <random>
#include <vector>

#include "qz/compact_card.h"
#include "qz/math.h"
#include "qz/moc.h"

using Bytes = std::vector<uint8_t>;
using Minutiae = std::vector<lc_minutia>;

inline Bytes operator+(Bytes left, const Bytes &right)
{
    for (uint8_t byte : right)
        left.push_back(byte);
    return left;
}

inline Bytes element(uint16_t tag, const Bytes &value)
{
    Bytes header(6);
    const uint32_t tag_size = tlv_write_tag(header.data(), tag);
    header.resize(tag_size + tlv_write_length(header.data() + tag_size, value.size()));
    return header + value;
}

// Angles are rounded to the card's 1/64 of a turn.
inline Bytes packed(const Minutiae &minutiae)
{
    Bytes bytes;
    for (const lc_minutia &m : minutiae)
        bytes = std::move(bytes) + Bytes{m.x, m.y, uint8_t(0x80 | uint8_t(m.angle + 2) >> 2)};
    return bytes;
}

inline Bytes marked_qualities(const Minutiae &minutiae)
{
    Bytes bytes = {0x98, 0xEC, 0x15, 0xE1};
    for (const lc_minutia &m : minutiae)
        bytes.push_back(m.quality);
    return bytes;
}

inline Bytes plain_card(const Minutiae &minutiae)
{
    return element(0x7F2E, element(0x81, packed(minutiae)));
}

inline Bytes card_with_qualities(const Minutiae &minutiae)
{
    return element(0x7F2E, element(0x81, packed(minutiae)) + element(0x82, marked_qualities(minutiae)));
}

inline int random_offset(std::mt19937 &random, int limit)
{
    return int(random() % (2 * limit + 1)) - limit;
}

// Within 9 mm of the card's centre, so that it stays on the card however it is turned.
inline lc_minutia random_minutia(std::mt19937 &random)
{
    for (;;) {
        const int x = random_offset(random, 90);
        const int y = random_offset(random, 90);
        if (x * x + y * y <= 90 * 90)
            return {uint8_t(128 + x), uint8_t(128 + y), uint8_t(random() % 64 * 4), 0xF0};
    }
}

inline Minutiae random_finger(uint32_t seed, size_t count)
{
    std::mt19937 random(seed);
    Minutiae minutiae(count);
    std::generate(minutiae.begin(), minutiae.end(), [&] { return random_minutia(random); });
    return minutiae;
}

// How a second touch differs from the first.
struct Touch {
    int turn = 0; // counter-clockwise about the card's centre
    int dx = 0;
    int dy = 0;
    int jitter = 0; // in card units, of position and of angle
    int dropped_percent = 0;
    int spurious_percent = 0;
};

// The minutiae come in another order; those that leave the card are lost.
inline Minutiae touch_again(const Minutiae &finger, const Touch &touch, uint32_t seed)
{
    std::mt19937 random(seed);
    Minutiae result;
    const auto add_anywhere = [&](lc_minutia m) {
        result.push_back(m);
        std::swap(result.back(), result[random() % result.size()]);
    };
    const int c = cos_(uint8_t(touch.turn));
    const int s = sin_(uint8_t(touch.turn));
    for (const lc_minutia &m : finger) {
        const int u = m.x - 128;
        const int v = m.y - 128;
        const int x = 128 + ((c * u + s * v + 8192) >> 14) + touch.dx + random_offset(random, touch.jitter);
        const int y = 128 + ((c * v - s * u + 8192) >> 14) + touch.dy + random_offset(random, touch.jitter);
        const int angle = m.angle + touch.turn + 4 * random_offset(random, touch.jitter);
        if (x == uint8_t(x) && y == uint8_t(y))
            add_anywhere({uint8_t(x), uint8_t(y), uint8_t(angle), m.quality});
    }
    result.resize(result.size() - result.size() * touch.dropped_percent / 100);
    for (size_t i = 0; i < finger.size() * touch.spurious_percent / 100; i++)
        add_anywhere(random_minutia(random));
    return result;
}
