#include "algorithm/match/ehm_verifier.h"

namespace
{

// The model of sensor size 8, this phone's, by feature index.
constexpr qz_ml_model_row SIZE_8_MODEL[QZ_VERIFIER_FEATURE_COUNT] = {
    {0, 2618, 853872, 9836099, -2978, -427}, // 0
    {0, 174, 40762, 462314, -3504, 319}, // 1
    {0, 14, 16065, 133274, 2063, -2559}, // 2
    {0, 64, 36087, 327397, 3212, -454}, // 3
    {0, 124, 684658, 5248631, 4182, -9773}, // 4
    {0, 30, 61845, 517682, -5135, 1400}, // 5
    {0, 16, 8644, 119674, 2580, -451}, // 6
    {0, 15, 18469, 155580, -2861, 1300}, // 7
    {0, 39, 69787, 589096, 1174, -649}, // 8
    {0, 18, 11830, 150260, 1271, -265}, // 9
    {0, 15, 19325, 164760, 747, 530}, // 10
    {0, 19950, 525717757, 398763446, -18826, -18724}, // 11
    {0, 1124, 25465814, 22882040, 8399, -3836}, // 12
    {0, 369, 11776762, 9170926, -8373, -15098}, // 13
    {0, 38, 1647353, 787492, -9063, 32764}, // 14
    {0, 3568, 13101320, 30887502, 11467, 1809}, // 15
    {0, 77, 714823, 1213406, -28217, 11064}, // 16
    {0, 56, 683153, 823198, -29199, 20864}, // 17
    {0, 475, 17801839, 11950003, -10685, -4347}, // 18
    {0, 473, 18346979, 11014962, -7954, 1670}, // 19
    {0, 295, 7836398, 9762536, 3531, -2121}, // 20
    {0, 295, 8397375, 8948074, -3647, 1428}, // 21
    {0, 429, 24021132, 6697599, 30539, -13312}, // 22
    {0, 429, 23593413, 5369355, 14366, -4201}, // 23
    {0, 432, 24166197, 8416804, -26888, 17284}, // 24
    {0, 20, 594247, 1531389, -3586, 14051}, // 25
    {0, 20, 739080, 1535887, -1608, -11061}, // 26
    {0, 20, 210253, 925062, 3438, -7320}, // 27
    {0, 255, 7897620, 11313475, 5844, -9435}, // 28
    {0, 253, 3324656, 6594017, 4535, -1763}, // 29
    {1, 100, 5879844, 1933244, 5488, 555}, // 30
    {1, 100, 5564389, 2301184, 2530, 3145}, // 31
};

// No data to fit the models of the other sizes was at hand, so every size uses the model of size 8: as the
// linear-only model where a size asks for one (its second weights then count for nothing).
const qz_ml_model_row *model_of_size(int32_t)
{
    return SIZE_8_MODEL;
}

} // namespace

bool ehmhr_score_model(int32_t sensor_size, ehm_model *model)
{
    if (sensor_size < 4 || sensor_size > 8)
        return false;
    *model = {nullptr, model_of_size(sensor_size)};
    return true;
}

bool ehm_score_model(int32_t sensor_size, ehm_model *model)
{
    switch (sensor_size) {
    case 1:
    case 2:
    case 3:
        *model = {model_of_size(sensor_size), nullptr};
        return true;
    case 5:
    case 7:
        *model = {nullptr, model_of_size(sensor_size)};
        return true;
    default:
        return false;
    }
}
