#include "qz/quality_value.h"

#include "algorithm/core/object.h"

struct qz_quality_value {
    uint32_t refs;
    uint8_t image_quality;
    uint16_t area;
    uint8_t condition;
    void (*destroy)(qz_quality_value *);
};

qz_quality_value *qz_quality_create(uint8_t image_quality, uint16_t area, uint8_t condition)
{
    auto *quality = object_create<qz_quality_value>();
    if (!quality)
        return nullptr;
    quality->image_quality = image_quality;
    quality->area = area;
    quality->condition = condition;
    return quality;
}

qz_quality_value *qz_quality_retain(qz_quality_value *quality)
{
    return object_retain(quality);
}

void qz_quality_delete(qz_quality_value *quality)
{
    object_delete(quality);
}

qz_quality_value *qz_quality_copy(const qz_quality_value *quality)
{
    return qz_quality_create(quality->image_quality, quality->area, quality->condition);
}

uint8_t qz_quality_get_image_quality(const qz_quality_value *quality)
{
    return quality->image_quality;
}

uint16_t qz_quality_get_area(const qz_quality_value *quality)
{
    return quality->area;
}

uint8_t qz_quality_get_condition(const qz_quality_value *quality)
{
    return quality->condition;
}
