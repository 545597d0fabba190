#include "qz/fusion.h"

#include <stdlib.h>
#include <string.h>

#include "algorithm/formats/card.h"
#include "algorithm/formats/spectral_part.h"

namespace
{

constexpr uint8_t IMAGE_MAGIC[] = {'Q', 'Z', 'I', 'T'};
constexpr uint16_t IMAGE_VERSION = 1;
enum ImageOffset {
    IMAGE_VERSION_AT = 4,
    IMAGE_ROWS_AT = 6,
    IMAGE_COLS_AT = 8,
    IMAGE_VRES_AT = 10,
    IMAGE_HRES_AT = 12,
    IMAGE_IMPRESSION_AT = 14,
    IMAGE_HEADER_SIZE = 15,
};

// The rows and cols of the dimension part are little-endian, unlike everything else.
constexpr uint8_t DIMENSIONS_VERSION = 1;
enum DimensionsOffset {
    DIMENSIONS_ROWS_AT = 1,
    DIMENSIONS_COLS_AT = 3,
    DIMENSIONS_QUALITY_AT = 5,
    DIMENSIONS_SIZE = 6
};

struct WantedPart {
    uint16_t tag;
    tlv_item *item; // may be null
};

// Finds the card and the object whose children are the parts; the latter is zeroed when absent.
bool open_template(const uint8_t *data, uint32_t size, tlv_item *card, tlv_item *parts)
{
    tlv_item root, inner;
    if (size == 0 || tlv_read_validate(data, &root, size) != size)
        return false;
    if (root.tag == QZ_CC_TAG_CARD) {
        tlv_find_tag(root.value, root.length, QZ_CC_TAG_PROPRIETARY_DATA, parts);
        *card = {QZ_CC_TAG_CARD, size, data};
        return true;
    }
    const uint32_t card_size =
        root.tag == QZ_FUSION_TAG_WRAPPER ? card_open(root.value, root.length, &inner) : 0;
    if (card_size == 0)
        return false;
    *parts = root;
    *card = {QZ_CC_TAG_CARD, card_size, root.value};
    return true;
}

qzi_rc split(const uint8_t *data, uint32_t size, tlv_item *card, std::initializer_list<WantedPart> wanted)
{
    tlv_item found_card = {}, parts = {};
    const bool valid = open_template(data, size, &found_card, &parts);
    set_output(card, found_card);
    for (const WantedPart &part : wanted) {
        if (part.item)
            tlv_find_tag(parts.value, parts.length, part.tag, part.item);
    }
    return valid ? QZ_RC_OK : QZI_RC_INVALID_PARAMETER;
}

tlv_node *find_child(const tlv_node *parent, uint16_t tag)
{
    tlv_node *child = tlv_get_first_child(parent);
    while (child && tlv_get_tag(child) != tag)
        child = tlv_get_next_sibling(child);
    return child;
}

// Takes over the card's tree.
qzi_rc write_wrapped(tlv_node *card, const uint8_t *spectral, uint32_t spectral_length, uint8_t **data,
                     uint32_t *size)
{
    tlv_node *root = tlv_create(QZ_FUSION_TAG_WRAPPER, 0, nullptr);
    if (!root) {
        tlv_delete(card);
        return QZ_RC_OUT_OF_MEMORY;
    }
    tlv_append_child(root, card);
    qzi_rc rc = tlv_append_child(root, tlv_create(QZ_FUSION_TAG_SPECTRAL, spectral_length, spectral));
    if (rc == QZ_RC_OK)
        rc = tlv_write_tree(root, data, size);
    tlv_delete(root);
    return rc;
}

qzi_rc write_card_shape(const uint8_t *card, uint32_t card_size, tlv_item spectral, tlv_item image,
                        tlv_item dimensions, uint8_t **data, uint32_t *size)
{
    const auto find = [&](uint16_t tag) { return card_object(card, card_size, tag); };
    const std::initializer_list<tlv_item> objects = {find(QZ_CC_TAG_MINUTIAE_V3), find(QZ_CC_TAG_MINUTIAE_V2),
                                                     find(QZ_CC_TAG_CORES), find(QZ_CC_TAG_DELTAS),
                                                     find(QZ_CC_TAG_CELL_QUALITY)};
    tlv_item proprietary;
    qz_cc_read_extended_data_sized(card, card_size, 0, QZ_CC_TAG_PROPRIETARY, &proprietary);
    return card_write({{QZ_CC_TAG_STANDARD_DATA, objects},
                       {QZ_CC_TAG_PROPRIETARY_DATA, {proprietary, spectral, image, dimensions}}},
                      data, size);
}

} // namespace

qzi_rc qz_fusion_to_parts(const uint8_t *data, uint32_t size, tlv_item *card, tlv_item *spectral,
                          tlv_item *image, tlv_item *dimensions)
{
    return split(data, size, card,
                 {{QZ_FUSION_TAG_SPECTRAL, spectral},
                  {QZ_FUSION_TAG_IMAGE, image},
                  {QZ_FUSION_TAG_DIMENSIONS, dimensions}});
}

qzi_rc qz_hmoc_to_parts(const uint8_t *data, uint32_t size, tlv_item *card, tlv_item *image, tlv_item *c4,
                        tlv_item *c5)
{
    return split(data, size, card,
                 {{QZ_FUSION_TAG_IMAGE, image}, {QZ_HMOC_TAG_C4, c4}, {QZ_HMOC_TAG_C5, c5}});
}

qzi_rc qz_fusion_to_minutiastruct(const uint8_t *data, uint32_t size, minutiastruct *minutiae)
{
    tlv_item card;
    if (const qzi_rc rc = split(data, size, &card, {}))
        return rc;
    return qz_convert_iso_compactcard_to_minutiastruct(card.value, card.length, minutiae);
}

qzi_rc qz_ehm_to_minutiastruct(const uint8_t *data, uint32_t size, minutiastruct *minutiae)
{
    return qz_fusion_to_minutiastruct(data, size, minutiae);
}

qzi_rc qz_iso_compactcard_to_ehm(const uint8_t *card, uint32_t card_size, const qz_field_block *orientation,
                                 const qz_field_block *frequency, uint8_t **data, uint32_t *size)
{
    clear_output(data, size);
    tlv_item root;
    if (!card_open(card, card_size, &root))
        return QZI_RC_INVALID_PARAMETER;
    tlv_node *tree;
    uint8_t *spectral = nullptr;
    uint32_t length;
    qzi_rc rc = tlv_parse_buffer(card, card_size, &tree);
    if (rc == QZ_RC_OK)
        rc = fields_match(*orientation, frequency)
                 ? spectral_part_encode(*orientation, *frequency, false, &spectral, &length)
                 : QZI_RC_CONVERSION_FAILED;
    if (rc == QZ_RC_OK)
        rc = write_wrapped(tree, spectral, length, data, size);
    else
        tlv_delete(tree);
    free(spectral);
    return rc == QZ_RC_OUT_OF_MEMORY ? QZI_RC_CONVERSION_FAILED : rc;
}

qzi_rc qz_iso_compactcard_to_iso_fusion(const uint8_t *card, uint32_t card_size,
                                        const qz_field_block *orientation, const qz_field_block *frequency,
                                        const uint8_t *pixels, uint16_t rows, uint16_t cols,
                                        uint8_t impression_type, uint8_t finger_quality, uint8_t **data,
                                        uint32_t *size)
{
    clear_output(data, size);
    tlv_item root;
    if (!card_open(card, card_size, &root))
        return QZI_RC_INVALID_PARAMETER;

    uint8_t *spectral = nullptr, *image = nullptr;
    uint32_t spectral_length = 0, image_length = 0;
    if (fields_match(*orientation, frequency)) {
        const bool with_fine = orientation->fine && frequency->fine;
        if (const qzi_rc rc =
                spectral_part_encode(*orientation, *frequency, with_fine, &spectral, &spectral_length))
            return rc;
    }
    const bool has_size = rows && cols;
    // The template still matches without its image, so a lack of memory for that is no failure.
    if (pixels && has_size)
        qz_fusion_qzimage_encode(pixels, rows, cols, TEMPLATE_DPI, TEMPLATE_DPI, impression_type, &image,
                                 &image_length);
    uint8_t dimensions[DIMENSIONS_SIZE] = {DIMENSIONS_VERSION};
    store_le16(dimensions + DIMENSIONS_ROWS_AT, rows);
    store_le16(dimensions + DIMENSIONS_COLS_AT, cols);
    dimensions[DIMENSIONS_QUALITY_AT] = finger_quality;

    const qzi_rc rc = write_card_shape(
        card, card_size, optional_object(QZ_FUSION_TAG_SPECTRAL, spectral_length, spectral),
        optional_object(QZ_FUSION_TAG_IMAGE, image_length, image),
        optional_object(QZ_FUSION_TAG_DIMENSIONS, DIMENSIONS_SIZE, has_size ? dimensions : nullptr), data,
        size);
    free(spectral);
    free(image);
    return rc;
}

qzi_rc qz_iso_compactcard_to_iso_ehm(const uint8_t *card, uint32_t card_size,
                                     const qz_field_block *orientation, const qz_field_block *frequency,
                                     uint16_t rows, uint16_t cols, uint8_t finger_quality, uint8_t **data,
                                     uint32_t *size)
{
    return qz_iso_compactcard_to_iso_fusion(card, card_size, orientation, frequency, nullptr, rows, cols, 0,
                                            finger_quality, data, size);
}

qzi_rc qz_fusion_to_ehm(const uint8_t *fusion, uint32_t fusion_size, uint8_t **data, uint32_t *size)
{
    clear_output(data, size);
    tlv_item image;
    split(fusion, fusion_size, nullptr, {{QZ_FUSION_TAG_IMAGE, &image}});
    if (!image.tag)
        return QZI_RC_INVALID_PARAMETER;
    tlv_node *root;
    if (const qzi_rc rc = tlv_parse_buffer(fusion, fusion_size, &root))
        return rc;
    const tlv_node *parts =
        tlv_get_tag(root) == QZ_CC_TAG_CARD ? find_child(root, QZ_CC_TAG_PROPRIETARY_DATA) : root;
    tlv_delete(find_child(parts, QZ_FUSION_TAG_IMAGE));
    const qzi_rc rc = tlv_write_tree(root, data, size);
    tlv_delete(root);
    return rc;
}

qzi_rc qz_fusion_to_hmoc(const uint8_t *, uint32_t, uint8_t **data, uint32_t *size)
{
    clear_output(data, size);
    return QZI_RC_UNSUPPORTED;
}

void qz_hmoc_template_free(uint8_t *data)
{
    free(data);
}

qzi_rc qz_fusion_qzimage_encode(const uint8_t *pixels, uint16_t rows, uint16_t cols, uint16_t hres,
                                uint16_t vres, uint8_t impression_type, uint8_t **data, uint32_t *size)
{
    clear_output(data, size);
    const uint32_t pixel_count = uint32_t{rows} * cols;
    auto *block = static_cast<uint8_t *>(malloc(IMAGE_HEADER_SIZE + pixel_count));
    if (!block)
        return QZ_RC_OUT_OF_MEMORY;
    memcpy(block, IMAGE_MAGIC, sizeof IMAGE_MAGIC);
    store_be16(block + IMAGE_VERSION_AT, IMAGE_VERSION);
    store_be16(block + IMAGE_ROWS_AT, rows);
    store_be16(block + IMAGE_COLS_AT, cols);
    store_be16(block + IMAGE_VRES_AT, vres);
    store_be16(block + IMAGE_HRES_AT, hres);
    block[IMAGE_IMPRESSION_AT] = impression_type;
    if (pixel_count)
        memcpy(block + IMAGE_HEADER_SIZE, pixels, pixel_count);
    *data = block;
    set_output(size, IMAGE_HEADER_SIZE + pixel_count);
    return QZ_RC_OK;
}

qzi_rc qz_fusion_qzimage_to_parts(const uint8_t *block, uint32_t size, const uint8_t **pixels, uint16_t *rows,
                                  uint16_t *cols, uint16_t *hres, uint16_t *vres, uint8_t *impression_type)
{
    if (size < IMAGE_HEADER_SIZE || memcmp(block, IMAGE_MAGIC, sizeof IMAGE_MAGIC) != 0 ||
        load_be16(block + IMAGE_VERSION_AT) != IMAGE_VERSION ||
        size - IMAGE_HEADER_SIZE !=
            uint32_t{load_be16(block + IMAGE_ROWS_AT)} * load_be16(block + IMAGE_COLS_AT))
        return QZI_RC_INVALID_PARAMETER;
    *pixels = block + IMAGE_HEADER_SIZE;
    *rows = load_be16(block + IMAGE_ROWS_AT);
    *cols = load_be16(block + IMAGE_COLS_AT);
    set_output(hres, load_be16(block + IMAGE_HRES_AT));
    set_output(vres, load_be16(block + IMAGE_VRES_AT));
    set_output(impression_type, block[IMAGE_IMPRESSION_AT]);
    return QZ_RC_OK;
}

qzi_rc qz_fusion_idim_to_parts(const uint8_t *part, uint32_t length, uint16_t *rows, uint16_t *cols,
                               uint8_t *finger_quality)
{
    if (length < DIMENSIONS_QUALITY_AT || part[0] != DIMENSIONS_VERSION)
        return QZI_RC_INVALID_PARAMETER;
    if (rows && cols) {
        *rows = load_le16(part + DIMENSIONS_ROWS_AT);
        *cols = load_le16(part + DIMENSIONS_COLS_AT);
    }
    if (length > DIMENSIONS_QUALITY_AT)
        set_output(finger_quality, part[DIMENSIONS_QUALITY_AT]);
    return QZ_RC_OK;
}
