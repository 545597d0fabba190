// Whatever parses must write, no longer than it was, and what was written must reproduce itself.
#include <cstdlib>
#include <vector>

#include "qz/tlv.h"

// Empty when the bytes do not parse.
static std::vector<uint8_t> rewritten(const uint8_t *data, size_t size)
{
    tlv_node *root;
    if (tlv_parse_buffer(data, size, &root) != QZ_RC_OK)
        return {};
    std::vector<uint8_t> bytes(tlv_get_encoded_size(root));
    if (bytes.size() > size || tlv_write_tlv(bytes.data(), root) != bytes.size())
        abort();
    tlv_delete(root);
    return bytes;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    tlv_validate(data, size);
    const uint16_t path[] = {0x7F2E, 0xA1, 0x90};
    tlv_item item;
    if (tlv_find_nested_tag(data, size, path, 3, &item) && item.value + item.length > data + size)
        abort();
    const std::vector<uint8_t> once = rewritten(data, size);
    if (rewritten(once.data(), once.size()) != once)
        abort();
    return 0;
}
