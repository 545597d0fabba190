#include "qz/template.h"

#include <string.h>

#include "algorithm/core/object.h"

struct qz_template {
    uint32_t refs;
    const uint8_t *data;
    uint32_t size;
    uint32_t type;
    uint8_t not_owned;
    uint32_t mr_writable;
    void (*release)(void *);
    void *release_ctx;
    void (*destroy)(qz_template *);
};

static void qz_template_destroy(qz_template *templ)
{
    if (templ->release)
        templ->release(templ->release_ctx);
    if (!templ->not_owned)
        free(const_cast<uint8_t *>(templ->data));
    free(templ);
}

qz_template *qz_template_create(uint32_t type, const uint8_t *data, uint32_t size)
{
    if (!data && size)
        return nullptr;
    // malloc(0) may answer null, which would read as a failure.
    auto *copy = static_cast<uint8_t *>(malloc(size ? size : 1));
    if (!copy)
        return nullptr;
    if (size)
        memcpy(copy, data, size);
    qz_template *templ = qz_template_create_mre(type, copy, size, 1, nullptr, nullptr);
    if (!templ) {
        free(copy);
        return nullptr;
    }
    templ->not_owned = 0;
    return templ;
}

qz_template *qz_template_create_mre(uint32_t type, const uint8_t *data, uint32_t size, int is_const,
                                    void (*release)(void *), void *release_ctx)
{
    qz_template *templ = object_create(qz_template_destroy);
    if (!templ)
        return nullptr;
    templ->data = data;
    templ->size = size;
    templ->type = type;
    templ->not_owned = 1;
    templ->mr_writable = !is_const;
    templ->release = release;
    templ->release_ctx = release_ctx;
    return templ;
}

qz_template *qz_template_create_mr(uint32_t type, const uint8_t *data, uint32_t size)
{
    return qz_template_create_mre(type, data, size, 0, nullptr, nullptr);
}

qz_template *qz_template_retain(qz_template *templ)
{
    return object_retain(templ);
}

void qz_template_delete(qz_template *templ)
{
    object_delete(templ);
}

uint32_t qz_template_get_num_refs(const qz_template *templ)
{
    return templ ? templ->refs : 0;
}

qz_template *qz_template_copy(const qz_template *templ)
{
    return qz_template_create(templ->type, templ->data, templ->size);
}

int qz_template_is_copy(const qz_template *a, const qz_template *b)
{
    return a->type == b->type && a->size == b->size &&
           (a->size == 0 || memcmp(a->data, b->data, a->size) == 0);
}

uint32_t qz_template_get_type(const qz_template *templ)
{
    switch (templ->type) {
    case QZ_TEMPLATE_TYPE_ISO_2005:
        return QZ_TEMPLATE_TYPE_ISO;
    case QZ_TEMPLATE_TYPE_COMPACT_CARD_2005:
        return QZ_TEMPLATE_TYPE_COMPACT_CARD;
    case QZ_TEMPLATE_TYPE_ANSI_2004:
        return QZ_TEMPLATE_TYPE_ANSI;
    case QZ_TEMPLATE_TYPE_EHM_VARIANT_1:
    case QZ_TEMPLATE_TYPE_EHM_VARIANT_2:
        return QZ_TEMPLATE_TYPE_EHM;
    default:
        return templ->type;
    }
}

void qz_template_set_type(qz_template *templ, uint32_t type)
{
    templ->type = type;
}

const uint8_t *qz_template_get_data(const qz_template *templ)
{
    return templ->data;
}

uint32_t qz_template_get_data_size(const qz_template *templ)
{
    return templ->size;
}

int qz_template_get_mr_const(const qz_template *templ)
{
    return !templ->mr_writable;
}

void qz_template_set_mr_const(qz_template *templ, int is_const)
{
    templ->mr_writable = !is_const;
}

uint32_t qz_template_type_to_fusion(uint32_t type)
{
    if (type == QZ_TEMPLATE_TYPE_EHM)
        return QZ_TEMPLATE_TYPE_FUSION;
    return type == QZ_TEMPLATE_TYPE_EHM_VARIANT_2 ? QZ_TEMPLATE_TYPE_FUSION_VARIANT_2 : type;
}

uint32_t qz_template_type_from_fusion(uint32_t type)
{
    if (type == QZ_TEMPLATE_TYPE_FUSION)
        return QZ_TEMPLATE_TYPE_EHM;
    return type == QZ_TEMPLATE_TYPE_FUSION_VARIANT_2 ? QZ_TEMPLATE_TYPE_EHM_VARIANT_2 : type;
}

int qz_template_type_is_fusion(uint32_t type)
{
    return type == QZ_TEMPLATE_TYPE_FUSION || type == QZ_TEMPLATE_TYPE_FUSION_VARIANT_2;
}
