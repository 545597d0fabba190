#include "qz/session.h"

#include <stdlib.h>
#include <string.h>

#include "algorithm/core/list.h"

namespace
{

constexpr uint32_t KIND_INTEGER = 0;

struct qz_property {
    qz_property *next;
    qz_property *previous;
    uint32_t kind;
    char *name; // lies behind the record, in the same allocation
    int32_t value;
};

struct property_list {
    qz_property *first;
    qz_property *last;
    uint32_t count;
};

property_list *process_properties;

property_list *list_of(const qz_session *session)
{
    if (!session)
        return process_properties;
    return static_cast<property_list *>(qz_session_get_context(session, QZ_CONTEXT_PROPERTIES));
}

qz_property *find_property(const property_list *list, const char *key)
{
    qz_property *property = list ? list->first : nullptr;
    while (property && strcmp(property->name, key) != 0)
        property = property->next;
    return property;
}

qz_property *create_property(const char *key, int32_t value)
{
    const size_t key_size = strlen(key) + 1;
    auto *property = static_cast<qz_property *>(malloc(sizeof(qz_property) + key_size));
    if (!property)
        return nullptr;
    *property = {nullptr, nullptr, KIND_INTEGER, reinterpret_cast<char *>(property + 1), value};
    memcpy(property->name, key, key_size);
    return property;
}

void remove_property(property_list *list, qz_property *property)
{
    list_unlink(list, property);
    free(property);
}

void qz_session_properties_destroy(void *data)
{
    auto *list = static_cast<property_list *>(data);
    while (list->first)
        remove_property(list, list->first);
    free(list);
}

property_list *find_or_create_list(qz_session *session)
{
    if (property_list *existing = list_of(session))
        return existing;
    auto *list = static_cast<property_list *>(calloc(1, sizeof(property_list)));
    if (!list)
        return nullptr;
    if (!session) {
        process_properties = list;
    } else if (!qz_session_set_context(session, list, QZ_CONTEXT_PROPERTIES, qz_session_properties_destroy)) {
        free(list);
        return nullptr;
    }
    return list;
}

} // namespace

qz_rc qz_session_set_int(qz_session *session, const char *key, int32_t value)
{
    if (qz_property *existing = find_property(list_of(session), key)) {
        if (existing->kind != KIND_INTEGER)
            return QZ_RC_INVALID_DATA;
        existing->value = value;
        return QZ_RC_OK;
    }
    qz_property *property = create_property(key, value);
    property_list *list = property ? find_or_create_list(session) : nullptr;
    if (!list) {
        free(property);
        return QZ_RC_OUT_OF_MEMORY;
    }
    list_push_front(list, property);
    return QZ_RC_OK;
}

int32_t qz_session_get_int(const qz_session *session, const char *key, int32_t default_value)
{
    const qz_property *property = find_property(list_of(session), key);
    if (!property && session)
        property = find_property(process_properties, key);
    return property && property->kind == KIND_INTEGER ? property->value : default_value;
}

void qz_session_clear_property(qz_session *session, const char *key)
{
    property_list *list = list_of(session);
    if (qz_property *property = find_property(list, key))
        remove_property(list, property);
}

void qz_session_clear_properties(qz_session *session)
{
    if (session) {
        qz_session_remove_context(session, QZ_CONTEXT_PROPERTIES);
    } else if (process_properties) {
        qz_session_properties_destroy(process_properties);
        process_properties = nullptr;
    }
}

qz_rc qz_session_set_sensor_type(qz_session *session, int32_t value)
{
    return qz_session_set_int(session, QZ_PROPERTY_SENSOR_TYPE, value);
}

int32_t qz_session_get_sensor_type(const qz_session *session)
{
    return qz_session_get_int(session, QZ_PROPERTY_SENSOR_TYPE, QZ_DEFAULT_SENSOR_TYPE);
}

qz_rc qz_session_set_sensor_size(qz_session *session, int32_t value)
{
    return qz_session_set_int(session, QZ_PROPERTY_SENSOR_SIZE, value);
}

int32_t qz_session_get_sensor_size(const qz_session *session)
{
    return qz_session_get_int(session, QZ_PROPERTY_SENSOR_SIZE, QZ_DEFAULT_SENSOR_SIZE);
}

qz_rc qz_session_set_360_state(qz_session *session, int32_t value)
{
    return qz_session_set_int(session, QZ_PROPERTY_360_STATE, value);
}

int32_t qz_session_get_360_state(const qz_session *session)
{
    return qz_session_get_int(session, QZ_PROPERTY_360_STATE, QZ_DEFAULT_360_STATE);
}

qz_rc qz_session_set_slice_rows(qz_session *session, int32_t value)
{
    return qz_session_set_int(session, QZ_PROPERTY_SLICE_ROWS, value);
}

int32_t qz_session_get_slice_rows(const qz_session *session)
{
    return qz_session_get_int(session, QZ_PROPERTY_SLICE_ROWS, QZ_DEFAULT_SLICE_ROWS);
}
