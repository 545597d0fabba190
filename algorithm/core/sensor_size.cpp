// Classifies an image's geometry as one of the sensor sizes that the matchers are tuned for.
#include <algorithm>

#include "algorithm/core/image.h"

namespace
{

constexpr uint16_t kReferenceDpi = 500;
constexpr uint32_t kMaxElongatedAspectPercent = 60;
constexpr uint32_t kUnknownSize = 0;

struct ReferenceSensor {
    uint32_t area; // square pixels at kReferenceDpi
    uint32_t code;
};

// Of two entries equally near, the earlier wins.
constexpr ReferenceSensor kSquarish[] = {{87320, 1}, {38809, 2}, {24838, 3},
                                         {16397, 4}, {13055, 5}, {9702, 6}};
constexpr ReferenceSensor kElongated[] = {{87320, 1}, {0, kUnknownSize}, {15524, 7}, {11643, 8}};

template <size_t N>
uint32_t nearest_code(const ReferenceSensor (&sensors)[N], uint32_t area)
{
    const auto distance = [area](const ReferenceSensor &sensor) {
        return std::max(sensor.area, area) - std::min(sensor.area, area);
    };
    const ReferenceSensor *nearest = sensors;
    for (const ReferenceSensor &sensor : sensors)
        if (distance(sensor) < distance(*nearest))
            nearest = &sensor;
    return nearest->code;
}

} // namespace

uint32_t qz_image_size_to_sensor_size(uint16_t rows, uint16_t cols, uint16_t vres, uint16_t hres)
{
    const uint32_t height = image_scale_dimension(rows, kReferenceDpi, vres);
    const uint32_t width = image_scale_dimension(cols, kReferenceDpi, hres);
    if (height == 0 || width == 0)
        return kUnknownSize;
    const uint32_t aspect_percent = 100 * std::min(height, width) / std::max(height, width);
    const uint32_t area = height * width;
    return aspect_percent > kMaxElongatedAspectPercent ? nearest_code(kSquarish, area)
                                                       : nearest_code(kElongated, area);
}

uint32_t qz_image_get_sensor_size(const qz_image *image)
{
    return qz_image_size_to_sensor_size(image->rows, image->cols, image->vres, image->hres);
}
