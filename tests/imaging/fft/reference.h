// The transforms as plain loops, sharing nothing with the generator or the product code.
// The product must match them bit for bit.
#pragma once

#include <cstdint>
#include <vector>

namespace reference
{

using Words = std::vector<int32_t>;

// A complex sequence or a half spectrum.
struct Parts {
    explicit Parts(int count) : re(count), im(count) {}
    Words re, im;
};

Parts kernel(const Parts &x);
Parts forward(int n, const Words &image);
Words inverse(int n, const Parts &spectrum);

} // namespace reference
