/*
 * Sorts two sets of scores, counts at each threshold how many fall on its wrong side, and reduces
 * the resulting curve to one figure. equal_error_rate takes the points in the order det_curve
 * built them.
 */
#include "tools/accuracy/rates.h"

#include <math.h>

#include <algorithm>

namespace accuracy
{

std::vector<RatePoint> det_curve(std::vector<uint16_t> genuine, std::vector<uint16_t> impostor)
{
    std::vector<RatePoint> curve;
    if (genuine.empty() || impostor.empty())
        return curve;
    std::sort(genuine.begin(), genuine.end());
    std::sort(impostor.begin(), impostor.end());
    std::vector<uint32_t> thresholds(genuine.begin(), genuine.end());
    thresholds.insert(thresholds.end(), impostor.begin(), impostor.end());
    // Held in 32 bits because a highest score of 65535 needs the threshold 65536.
    thresholds.push_back(uint32_t(std::max(genuine.back(), impostor.back())) + 1);
    std::sort(thresholds.begin(), thresholds.end());
    thresholds.erase(std::unique(thresholds.begin(), thresholds.end()), thresholds.end());
    // Genuine {5, 7} and impostor {3, 5} give thresholds 3, 5, 7, 8; at 5 one of two impostors is
    // accepted and no genuine score rejected, so FAR is 0.5 and FRR 0.
    for (const uint32_t t : thresholds) {
        // Scores below t are rejected.
        const size_t rejected = size_t(std::lower_bound(genuine.begin(), genuine.end(), t) - genuine.begin());
        const size_t accepted =
            impostor.size() -
            size_t(std::lower_bound(impostor.begin(), impostor.end(), t) - impostor.begin());
        curve.push_back(
            {t, double(accepted) / double(impostor.size()), double(rejected) / double(genuine.size())});
    }
    return curve;
}

EqualError equal_error_rate(const std::vector<RatePoint> &curve)
{
    EqualError best = {0, 0};
    double gap = INFINITY;
    // The strict comparison keeps the lowest threshold among equal gaps. For the points (1, 0),
    // (0.5, 0), (0, 0.5), (0, 1) the second wins, with a rate of 0.25.
    for (const RatePoint &p : curve)
        if (fabs(p.far - p.frr) < gap) {
            gap = fabs(p.far - p.frr);
            best = {(p.far + p.frr) / 2, p.threshold};
        }
    return best;
}

} // namespace accuracy
