// The pattern of every counted object: a record whose first field is `uint32_t refs` and whose last is
// `void (*destroy)(Object *)`. An object without a destroy function is static and is not counted.
#pragma once

#include <stdlib.h>

template <typename Object>
void object_free(Object *object)
{
    free(object);
}

// A zeroed record with one reference, or null. `destroy` releases what it owns and frees it.
template <typename Object>
Object *object_create(void (*destroy)(Object *) = object_free<Object>)
{
    auto *object = static_cast<Object *>(calloc(1, sizeof(Object)));
    if (object) {
        object->refs = 1;
        object->destroy = destroy;
    }
    return object;
}

template <typename Object>
Object *object_retain(Object *object)
{
    if (object && object->destroy)
        object->refs++;
    return object;
}

template <typename Object>
void object_delete(Object *object)
{
    if (object && object->destroy && --object->refs == 0)
        object->destroy(object);
}
