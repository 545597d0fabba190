// The 3x3 means, as filters for separable.h.
#pragma once

#include "imaging/separable.h"

namespace imaging
{

// Weights [1 Centre 1] x [1 Centre 1].
template <typename PixelType, int Centre>
struct Mean {
    using Pixel = PixelType;
    using Total = Sum<Pixel>;
    using Summary = std::array<Total, 1>;
    static constexpr Total kWhole = Centre + 2; // weight of a run
    static constexpr Total kCut = Centre + 1;   // weight of a run that the border cuts

    static Summary summarise(Total before, Total at, Total after)
    {
        return {Total(before + Centre * at + after)};
    }
    static Pixel inner(Summary before, Summary at, Summary after)
    {
        return Pixel(Total(before[0] + Centre * at[0] + after[0]) / (kWhole * kWhole));
    }
    static Pixel edge(Summary outer, Summary next)
    {
        return Pixel(Total(Centre * outer[0] + next[0]) / (kWhole * kCut));
    }
    static Pixel corner(Total at, Total beside, Total below, Total diagonal)
    {
        return Pixel((Centre * (Centre * at + beside + below) + diagonal) / (kCut * kCut));
    }
};

template <typename Pixel>
using BoxMean = Mean<Pixel, 1>;
template <typename Pixel>
using WeightedMean = Mean<Pixel, 2>;

} // namespace imaging
