// Error rates of two score distributions.
#pragma once

#include <stdint.h>

#include <vector>

namespace accuracy
{

// At a threshold t, a score of t or more accepts.
struct RatePoint {
    uint32_t threshold;
    double far, frr;
};

// One point per distinct score, thresholds rising (and one above the highest score, where nothing is
// accepted): FAR falls and FRR rises along it.
std::vector<RatePoint> det_curve(std::vector<uint16_t> genuine, std::vector<uint16_t> impostor);

// Where FAR and FRR cross: the point of the curve where they are closest, their mean there. 0 without
// genuine or impostor scores.
struct EqualError {
    double rate;
    uint32_t threshold;
};
EqualError equal_error_rate(const std::vector<RatePoint> &curve);

} // namespace accuracy
