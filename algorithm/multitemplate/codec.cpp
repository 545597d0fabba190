// The binary form of a multitemplate. All numbers are big-endian.
//
//   header    "QZMT", 0, version, instance count, number of global metadata entries
//   entry     type (1), size (2), bytes
//   instance  tag (4), number of entries (1), template type (1), size (4; 2 in version 1), bytes, entries
//
//   version 3         header, global entries, instances, any number of fill bytes
//   versions 1 and 2  header, instances, global entries, anything
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "algorithm/core/bytes.h"
#include "algorithm/multitemplate/container.h"

namespace
{

// Turns a qz_multitemplate into one flat block of bytes and back. Encoding runs in two passes: the
// first adds up the size, the second writes into a block of that size without bounds checks, so
// both must change together. Decoding checks the header, then moves a Decoder through the data by
// way of take, which refuses to go beyond the end, and adds what it finds to a new container. That
// container reaches the caller once the whole input has been accepted and is deleted otherwise.
constexpr uint8_t kMagic[] = {'Q', 'Z', 'M', 'T'};
constexpr uint8_t kOldestVersion = 1;
constexpr uint8_t kCurrentVersion = 3;
constexpr uint8_t kCountNotGiven = 255;
constexpr uint8_t kFillByte = 0xFF;

// Fill reads as this tag, so an instance that has it is stored under the tag that no instance has.
constexpr uint32_t kFillTag = 0xFFFFFFFF;
constexpr uint32_t kStoredFillTag = QZ_MULTITEMPLATE_TAG_GLOBAL;

// Field offsets and sizes of the three headers.
enum : uint32_t { kReservedAt = 4, kVersionAt, kInstanceCountAt, kGlobalCountAt, kHeaderSize };
// The header size is given by hand because the size field at offset 1 takes two bytes; counting on
// would give 2.
enum : uint32_t { kEntryTypeAt, kEntrySizeAt, kEntryHeaderSize = 3 };
// The template size sits at offset 6, so the header ends at 8 with a two-byte size and at 10 with
// a four-byte one.
enum : uint32_t {
    kEntryCountAt = 4,
    kTemplateTypeAt,
    kTemplateSizeAt,
    kOldestInstanceHeaderSize = 8,
    kInstanceHeaderSize = 10,
};

uint64_t encoded_size(const multitemplate_metadata *entry)
{
    // Summed in 64 bits so that a long list cannot wrap before qz_multitemplate_encode_size caps
    // the total. An entry with 5 data bytes adds 8.
    uint64_t size = 0;
    for (; entry; entry = entry->next)
        size += kEntryHeaderSize + entry->size;
    return size;
}

// The writers answer the position behind what they wrote.

uint8_t *write_metadata(uint8_t *out, const multitemplate_metadata *entry)
{
    for (; entry; entry = entry->next) {
        out[kEntryTypeAt] = entry->type;
        store_be16(out + kEntrySizeAt, entry->size);
        out = std::copy_n(entry->data, entry->size, out + kEntryHeaderSize);
    }
    return out;
}

uint8_t *write_instance(uint8_t *out, const multitemplate_instance *instance)
{
    const uint32_t size = qz_template_get_data_size(instance->templ);
    store_be32(out, instance->tag == kFillTag ? kStoredFillTag : instance->tag);
    // The count stands before the template bytes although the entries follow them; decode_instance
    // keeps the header at hand for that reason.
    out[kEntryCountAt] = multitemplate_count_metadata(instance->metadata);
    out[kTemplateTypeAt] = qz_template_get_type(instance->templ);
    store_be32(out + kTemplateSizeAt, size);
    out = std::copy_n(qz_template_get_data(instance->templ), size, out + kInstanceHeaderSize);
    return write_metadata(out, instance->metadata);
}

void write_container(uint8_t *out, const qz_multitemplate *multitemplate)
{
    memcpy(out, kMagic, sizeof kMagic);
    out[kReservedAt] = 0;
    out[kVersionAt] = kCurrentVersion;
    // The decoder then finds the end of the instances by the fill tag or the end of the data, not
    // by a count.
    out[kInstanceCountAt] = kCountNotGiven;
    out[kGlobalCountAt] = multitemplate_count_metadata(multitemplate->metadata);
    out = write_metadata(out + kHeaderSize, multitemplate->metadata);
    for (const auto *instance = multitemplate->instances; instance; instance = instance->next)
        out = write_instance(out, instance);
}

// Reading state for one decode. The source is borrowed; position and remaining change together in
// take, and their sum stays at the end of the source data.
struct Decoder {
    qz_template *source;
    const uint8_t *position;
    uint32_t remaining;
    uint8_t version;
    qz_multitemplate *result;
};

// Consumes the next bytes; null when there are not that many.
const uint8_t *take(Decoder &decoder, uint32_t size)
{
    // The size comes from the input, so it is compared with what is left before the pointer moves:
    // 0xFFFFFFFF with 20 bytes left gives null. Size 0 succeeds and consumes nothing.
    if (size > decoder.remaining)
        return nullptr;
    const uint8_t *bytes = decoder.position;
    decoder.position += size;
    decoder.remaining -= size;
    return bytes;
}

// Reads count entries and attaches them to the given tag. An instance must already have been added
// under its tag when this runs for it.
qz_rc multitemplate_decode_metadata(Decoder &decoder, uint32_t tag, uint8_t count)
{
    for (; count > 0; count--) {
        const uint8_t *header = take(decoder, kEntryHeaderSize);
        if (!header)
            return QZ_RC_INVALID_DATA;
        const uint16_t size = load_be16(header + kEntrySizeAt);
        const uint8_t *data = take(decoder, size);
        if (!data)
            return QZ_RC_INVALID_DATA;
        if (qz_rc rc = multitemplate_append_metadata(decoder.result, tag, header[kEntryTypeAt], data, size))
            return rc;
    }
    return QZ_RC_OK;
}

qz_rc decode_global_metadata(Decoder &decoder, uint8_t count)
{
    const qz_rc rc = multitemplate_decode_metadata(decoder, QZ_MULTITEMPLATE_TAG_GLOBAL, count);
    return rc == QZ_RC_OK ? QZ_RC_OK : QZ_RC_INVALID_DATA;
}

// Fits the void pointer callback of qz_template_create_mre and gives back the reference taken in
// create_instance_template.
void release_source(void *source)
{
    qz_template_delete(static_cast<qz_template *>(source));
}

// Without an mr_const on the source, the new template is made over the bytes inside the source's
// own buffer, so it holds a reference to the source for as long as it lives. Otherwise it is
// created by the plain call, with no tie to the source.
qz_template *create_instance_template(qz_template *source, uint8_t type, const uint8_t *data, uint32_t size)
{
    if (qz_template_get_mr_const(source))
        return qz_template_create(type, data, size);
    qz_template *templ = qz_template_create_mre(type, data, size, 0, release_source, source);
    if (templ)
        qz_template_retain(source);
    return templ;
}

qz_rc decode_instance(Decoder &decoder)
{
    const bool oldest = decoder.version == kOldestVersion;
    const uint8_t *header = take(decoder, oldest ? kOldestInstanceHeaderSize : kInstanceHeaderSize);
    if (!header)
        return QZ_RC_INVALID_DATA;
    const uint32_t stored_tag = load_be32(header);
    // Undoes the swap made by write_instance. From here on the in-memory tag is used, for the
    // instance and for its metadata alike.
    const uint32_t tag = stored_tag == kStoredFillTag ? kFillTag : stored_tag;
    const uint32_t size = oldest ? load_be16(header + kTemplateSizeAt) : load_be32(header + kTemplateSizeAt);
    const uint8_t *data = take(decoder, size);
    if (!data)
        return QZ_RC_INVALID_DATA;

    qz_template *templ = create_instance_template(decoder.source, header[kTemplateTypeAt], data, size);
    if (!templ)
        return QZ_RC_OUT_OF_MEMORY;
    const qz_rc rc = qz_multitemplate_add_instance(decoder.result, tag, templ);
    // Gives up the local reference whether or not the instance was added, so no path below has to
    // release it.
    qz_template_delete(templ);
    if (rc != QZ_RC_OK) // short of memory, or the tag occurs twice
        return rc == QZ_RC_OUT_OF_MEMORY ? rc : QZ_RC_INVALID_DATA;
    return multitemplate_decode_metadata(decoder, tag, header[kEntryCountAt]);
}

qz_rc decode_old_layout(Decoder &decoder, uint8_t instances, uint8_t globals)
{
    // The count is exact in the old versions, so 255 here means 255 instances. The loop relies on
    // a successful decode_instance raising the count of the result by one. Bytes behind the global
    // entries are not looked at.
    while (decoder.result->count < instances)
        if (qz_rc rc = decode_instance(decoder))
            return rc;
    return decode_global_metadata(decoder, globals);
}

bool instance_follows(const Decoder &decoder)
{
    // The length test must come first, as it keeps load_be32 inside the data. A rest of fewer than
    // 10 bytes cannot hold an instance and is left to the fill check.
    return decoder.remaining >= kInstanceHeaderSize && load_be32(decoder.position) != kFillTag;
}

qz_rc decode_current_layout(Decoder &decoder, uint8_t instances, uint8_t globals)
{
    if (qz_rc rc = decode_global_metadata(decoder, globals))
        return rc;
    while (decoder.result->count < instances && instance_follows(decoder))
        if (qz_rc rc = decode_instance(decoder))
            return rc;
    // Whatever the loop left unread must be fill; an empty rest passes too. This also rejects a
    // cut-off instance header and instances beyond a stated count.
    const bool only_fill_left = std::all_of(decoder.position, decoder.position + decoder.remaining,
                                            [](uint8_t byte) { return byte == kFillByte; });
    // A stated count must be met exactly: with 3 in the header and fill after two instances, the
    // loop stops at 2 and the data is rejected.
    const bool count_agrees = instances == kCountNotGiven || instances == decoder.result->count;
    return only_fill_left && count_agrees ? QZ_RC_OK : QZ_RC_INVALID_DATA;
}

} // namespace

uint32_t qz_multitemplate_encode_size(const qz_multitemplate *multitemplate)
{
    uint64_t size = kHeaderSize + encoded_size(multitemplate->metadata);
    for (const auto *instance = multitemplate->instances; instance; instance = instance->next)
        size += encoded_size(instance->metadata) + kInstanceHeaderSize +
                qz_template_get_data_size(instance->templ);
    // One instance with a 100-byte template and no metadata gives 8 + 10 + 100 = 118. A total that
    // does not fit is capped, and UINT32_MAX then serves as the mark for too large.
    return std::min<uint64_t>(size, UINT32_MAX);
}

qz_rc qz_multitemplate_encode(const qz_multitemplate *multitemplate, qz_template **encoded)
{
    *encoded = nullptr;
    const uint32_t size = qz_multitemplate_encode_size(multitemplate);
    // A capped size does not tell the real length, so nothing is allocated for it and the call
    // ends as out of memory.
    auto *bytes = static_cast<uint8_t *>(size < UINT32_MAX ? malloc(size) : nullptr);
    if (!bytes)
        return QZ_RC_OUT_OF_MEMORY;
    write_container(bytes, multitemplate);
    *encoded = qz_template_create_mre(QZ_TEMPLATE_TYPE_MULTITEMPLATE, bytes, size, 1, free, bytes);
    if (!*encoded) {
        // Once created, the template owns the block and releases it through free. When creation
        // fails, the block still belongs to this function.
        free(bytes);
        return QZ_RC_OUT_OF_MEMORY;
    }
    return QZ_RC_OK;
}

qz_rc qz_multitemplate_decode(qz_template *encoded, qz_multitemplate **multitemplate)
{
    *multitemplate = nullptr;
    if (!encoded)
        return QZ_RC_INVALID_ARGUMENT;
    if (qz_template_get_type(encoded) != QZ_TEMPLATE_TYPE_MULTITEMPLATE)
        return QZ_RC_NOT_SUPPORTED;

    // Version 0 and the null result are placeholders until the header has been checked; taking the
    // header needs neither.
    Decoder decoder = {encoded, qz_template_get_data(encoded), qz_template_get_data_size(encoded), 0,
                       nullptr};
    const uint8_t *header = take(decoder, kHeaderSize);
    if (!header || memcmp(header, kMagic, sizeof kMagic) != 0)
        return QZ_RC_INVALID_DATA;
    decoder.version = header[kVersionAt];
    if (decoder.version < kOldestVersion || decoder.version > kCurrentVersion)
        return QZ_RC_INVALID_DATA;

    decoder.result = qz_multitemplate_create();
    if (!decoder.result)
        return QZ_RC_OUT_OF_MEMORY;
    // Versions 1 and 2 share the order of their parts and differ in the instance header, which
    // decode_instance handles.
    const auto decode_layout = decoder.version == kCurrentVersion ? decode_current_layout : decode_old_layout;
    const qz_rc rc = decode_layout(decoder, header[kInstanceCountAt], header[kGlobalCountAt]);
    // Ownership passes to the caller here; on failure the partly filled container is deleted and
    // the caller's pointer stays null.
    if (rc == QZ_RC_OK)
        *multitemplate = decoder.result;
    else
        qz_multitemplate_delete(decoder.result);
    return rc;
}
