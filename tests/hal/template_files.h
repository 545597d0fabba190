// Template files as the module writes them: the 14-byte header and a template.
#pragma once

#include <stdint.h>

#include <string>

#include "qz/multitemplate.h"

// A group's folder and the file of a slot (0..4), as phone paths.
inline std::string group_folder(int gid)
{
    return "/data/system/users/" + std::to_string(gid) + "/fpdata";
}

inline std::string finger_file(int gid, int slot)
{
    return group_folder(gid) + "/fp" + std::to_string(slot + 1) + ".bin";
}

inline std::string le_bytes(uint32_t value, int count)
{
    std::string bytes;
    for (int i = 0; i < count; i++)
        bytes += char(value >> (8 * i));
    return bytes;
}

inline std::string template_header(int slot, uint32_t data_size,
                                   uint32_t type = QZ_TEMPLATE_TYPE_MULTITEMPLATE, uint8_t version = 2)
{
    return std::string("tq") + char(version) + '\0' + le_bytes(uint32_t(slot), 2) + le_bytes(type, 4) +
           le_bytes(data_size, 4);
}

// A multitemplate that decodes, with one made-up instance: enough for the module to count the finger.
inline std::string some_multitemplate(uint8_t seed = 1)
{
    const std::string bytes(64, char(seed));
    qz_template *instance =
        qz_template_create(QZ_TEMPLATE_TYPE_EHM, reinterpret_cast<const uint8_t *>(bytes.data()), 64);
    qz_multitemplate *container = qz_multitemplate_create();
    qz_multitemplate_add_instance(container, 1, instance);
    qz_template *encoded = nullptr;
    qz_multitemplate_encode(container, &encoded);
    std::string data(reinterpret_cast<const char *>(qz_template_get_data(encoded)),
                     qz_template_get_data_size(encoded));
    qz_template_delete(encoded);
    qz_multitemplate_delete(container);
    qz_template_delete(instance);
    return data;
}

inline std::string template_file_bytes(int slot, const std::string &data = some_multitemplate())
{
    return template_header(slot, uint32_t(data.size())) + data;
}
