// Hand-built bytes and records for the format tests.
#pragma once

#include <cstdlib>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "qz/minutiae_record.h"
#include "qz/tlv.h"
#include "tests/support/exact_buffer.h"

namespace fixtures
{

using Bytes = std::vector<uint8_t>;

// Pairs of hex digits; blanks between them are ignored.
inline Bytes hex(const std::string &text)
{
    Bytes bytes;
    std::istringstream words(text);
    for (std::string word; words >> word;) {
        for (size_t i = 0; i < word.size(); i += 2)
            bytes.push_back(std::stoi(word.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

inline Bytes operator+(Bytes a, const Bytes &b)
{
    for (uint8_t byte : b)
        a.push_back(byte);
    return a;
}

inline Bytes be16(size_t value)
{
    return {uint8_t(value >> 8), uint8_t(value)};
}

inline Bytes be32(size_t value)
{
    return be16(value >> 16) + be16(value);
}

inline Bytes tlv(const std::string &tag, const Bytes &value)
{
    const size_t n = value.size();
    const Bytes length = n < 128     ? Bytes{uint8_t(n)}
                         : n < 256   ? Bytes{0x81, uint8_t(n)}
                         : n < 65536 ? hex("82") + be16(n)
                                     : Bytes{0x83, uint8_t(n >> 16)} + be16(n);
    return hex(tag) + length + value;
}

inline Bytes patched(Bytes bytes, size_t at, const Bytes &patch)
{
    for (uint8_t byte : patch)
        bytes.at(at++) = byte;
    return bytes;
}

inline Bytes first(Bytes bytes, size_t count)
{
    bytes.resize(count);
    return bytes;
}

inline Bytes value_of(const tlv_item &item)
{
    return {item.value, item.value + item.length};
}

// Receives a buffer from the library and frees it.
struct Output {
    uint8_t *data = nullptr;
    uint32_t size = 0;

    Output() = default;
    explicit Output(const Bytes &bytes)
        : data(static_cast<uint8_t *>(malloc(bytes.size()))), size(bytes.size())
    {
        std::copy(bytes.begin(), bytes.end(), data);
    }
    Output(const Output &) = delete;
    ~Output() { free(data); }

    Bytes bytes() const { return {data, data + size}; }
    // The ISO writers give no size.
    Bytes iso() const { return {data, data + (data ? qz_iso19794_2_get_length(data) : 0)}; }
};

inline minutiastruct print_of(const std::vector<qz_minutia> &minutiae, uint16_t rows = 400,
                              uint16_t cols = 300)
{
    minutiastruct print = {};
    std::copy(minutiae.begin(), minutiae.end(), print.minutiae);
    print.count = minutiae.size();
    print.rows = rows;
    print.cols = cols;
    print.resolution = QZ_MINUTIAE_RESOLUTION;
    return print;
}

// x, y, angle, type and quality of each minutia.
using Listing = std::vector<std::tuple<int, int, int, int, int>>;

inline Listing listing(const minutiastruct &print)
{
    Listing result;
    for (int i = 0; i < print.count; i++) {
        const qz_minutia &m = print.minutiae[i];
        result.emplace_back(m.x, m.y, m.angle, m.type, m.quality);
    }
    return result;
}

// An ISO record of version 2 or 3 with any bytes as its extended data and lengths to match.
inline Bytes iso_record(int version, const minutiastruct &print, const Bytes &extended = {})
{
    Output out;
    const auto write = version == 2 ? qz_minutiastruct_to_iso19794_2_v2 : qz_minutiastruct_to_iso19794_2_v3;
    EXPECT_EQ(write(&print, &out.data), 0u);
    Bytes record = first(out.iso(), out.iso().size() - 2) + be16(extended.size()) + extended;
    record = patched(record, 8, be32(record.size()));
    return version == 2 ? record : patched(record, 15, be32(record.size() - 15));
}

inline Bytes block(const std::string &type, const Bytes &data)
{
    return hex(type) + be16(data.size()) + data;
}

inline Bytes zonal_block(int version, const Bytes &data)
{
    return block("0003", version == 2 ? data : be16(QZ_QUALITY_VENDOR_ID) + hex("0000") + data);
}

} // namespace fixtures
