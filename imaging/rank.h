// Medians of a few values as minimum/maximum networks: no branches to mispredict, and they vectorise.
#pragma once

#include <array>

#include "imaging/pixels.h"

namespace imaging
{

template <typename Value>
inline Value median_of_3(Value a, Value b, Value c)
{
    return greater(lesser(a, b), lesser(greater(a, b), c));
}

// What is left without the least and the greatest, in either order.
template <typename Value>
inline std::array<Value, 2> middle_two(Value a, Value b, Value c, Value d)
{
    return {greater(lesser(a, b), lesser(c, d)), lesser(greater(a, b), greater(c, d))};
}

template <typename Value>
inline Value median_of_5(Value a, Value b, Value c, Value d, Value e)
{
    const auto [first, second] = middle_two(a, b, c, d);
    return median_of_3(first, second, e);
}

} // namespace imaging
