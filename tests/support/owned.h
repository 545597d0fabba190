#pragma once

#include <memory>

template <auto Delete>
struct DeleteWith {
    template <typename Object>
    void operator()(Object *object) const
    {
        Delete(object);
    }
};

// One reference to an object of the library, as in Owned<qz_image, qz_image_delete>.
template <typename Object, void (*Delete)(Object *)>
using Owned = std::unique_ptr<Object, DeleteWith<Delete>>;
