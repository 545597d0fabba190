#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

// A heap copy of some bytes with no slack behind it, so that AddressSanitizer sees any over-read.
class ExactBuffer
{
public:
    ExactBuffer(const void *bytes, size_t size) : bytes_(new uint8_t[size]), size_(size)
    {
        std::copy_n(static_cast<const uint8_t *>(bytes), size, bytes_.get());
    }
    ExactBuffer(const std::vector<uint8_t> &bytes) : ExactBuffer(bytes.data(), bytes.size()) {}
    ExactBuffer(std::initializer_list<uint8_t> bytes) : ExactBuffer(bytes.begin(), bytes.size()) {}

    uint8_t *data() const { return bytes_.get(); }
    size_t size() const { return size_; }
    std::vector<uint8_t> bytes() const { return {data(), data() + size_}; }

private:
    std::unique_ptr<uint8_t[]> bytes_;
    size_t size_;
};
