// Writes what the minutiae extractor finds in the template format a caller asks for.
#include <stdlib.h>
#include <string.h>

#include "algorithm/core/template_container.h"
#include "algorithm/extract/dummy_image.h"
#include "algorithm/extract/dummy_origin.h"
#include "qz/compact_card.h"
#include "qz/extended_data.h"
#include "qz/extractor.h"
#include "qz/fusion.h"
#include "qz/minutiae_record.h"
#include "qz/tlv.h"
#include "imaging/resample.h"

namespace
{

constexpr int DUMMY_SIDE = 16;

// The dummy image: a fixed pattern that no sensor gives.
uint8_t dummy_pixel(int i)
{
    // i >> 4 is the row in an image 16 pixels wide, so pixel 17 gives 1241 + 29 + 11 = 1281, which
    // is stored as 1.
    return static_cast<uint8_t>((i * 73 + (i >> 4) * 29 + 11) & 0xFF);
}

constexpr uint16_t TAG_CARD = 0x7F2E;
constexpr uint16_t TAG_STANDARD = 0xA1;
constexpr uint16_t TAG_MINUTIAE = 0x90;

// Added to the flags of each entry in REQUESTS by extract; direct callers of bal_extract_template
// do not get them.
constexpr uint16_t PRIMARY_FLAGS = BAL_EXTRACT_CORES | BAL_EXTRACT_PROPRIETARY;

bool valid_impression(uint8_t impression)
{
    return impression <= 3 || impression == 8 || impression == 29;
}

bool valid_order(uint8_t order)
{
    // The low nibble is the sort key and the high nibble the direction, so 0x13 passes while 0x00,
    // 0x06 and 0x20 fail.
    const int key = order & 0x0F;
    return (order >> 4) <= 1 && key >= 1 && key <= 5;
}

// The data pointer must be valid, while the size is optional.
void clear(uint8_t **data, uint32_t *size)
{
    *data = nullptr;
    if (size)
        *size = 0;
}

// Common exit of a failed extraction: releases a half-made output if there is one, then the
// container, and leaves the caller with null and zero.
qzi_rc fail(qzi_rc rc, uint8_t **out, qz_template_container *container, uint8_t **data, uint32_t *size)
{
    if (out)
        free(*out);
    qz_template_container_free(container);
    clear(data, size);
    return rc;
}

// The ISO record of the minutiae, with the extensions the flags ask for.
qzi_rc write_iso(const qz_template_container *c, uint16_t flags, bool fields, uint8_t **record)
{
    const qzi_rc rc = flags & BAL_EXTRACT_VERSION_3 ? qz_minutiastruct_to_iso19794_2_v3(&c->minutiae, record)
                                                     : qz_minutiastruct_to_iso19794_2_v2(&c->minutiae, record);
    if (rc != QZ_RC_OK)
        return rc;
    // Each extension takes the record by address and may replace it. The first failure skips the
    // remaining ones, and the record is then freed below, so a caller gets either a complete
    // record or null.
    qzi_rc step = QZ_RC_OK;
    // One call serves both kinds of reference point; the kind that was not asked for is passed as
    // null.
    if (flags & (BAL_EXTRACT_CORES | BAL_EXTRACT_DELTAS))
        step = qz_iso19794_2_extend_ref_points(record, flags & BAL_EXTRACT_CORES ? &c->cores : nullptr,
                                               flags & BAL_EXTRACT_DELTAS ? &c->deltas : nullptr);
    if (step == QZ_RC_OK && (flags & BAL_EXTRACT_ZONAL_QUALITY))
        step = qz_iso19794_2_extend_zonal_quality(record, &c->zonal_quality, 2);
    // write_card passes fields as false and gives the two fields to its own converters instead, so
    // only the ISO format carries them as record extensions.
    if (step == QZ_RC_OK && fields && (flags & BAL_EXTRACT_ORIENTATION))
        step = qz_iso19794_2_extend_orientation_field(record, &c->orientation);
    if (step == QZ_RC_OK && fields && (flags & BAL_EXTRACT_FREQUENCY))
        step = qz_iso19794_2_extend_frequency_field(record, &c->frequency);
    if (step != QZ_RC_OK) {
        free(*record);
        *record = nullptr;
    }
    return step;
}

// The range is that of a signed byte, and both axes have to keep to it.
bool origin_fits(const qz_field_block &field)
{
    return field.x_origin >= -128 && field.x_origin <= 127 && field.y_origin >= -128 && field.y_origin <= 127;
}

// Empty blocks to put in front of a field so that its origin fits a spectral part.
int leading_blocks(int origin, int block_size)
{
    // Rounds the excess up to whole blocks: an origin of 150 with blocks of 16 is 23 too far,
    // giving (23 + 15) / 16 = 2 blocks and a new origin of 118.
    return origin > 127 ? (origin - 127 + block_size - 1) / block_size : 0;
}

// The two fields of a print so large that they start beyond what a spectral part can say, grown by empty
// blocks above and to the left until their origin fits; every measured block keeps its place in the
// image. False when they need no growing or cannot grow (the grid would exceed 255 blocks a side, or no
// memory): the caller then uses the fields as they are.
bool grow_to_fitting_origin(const qz_field_block &orientation, const qz_field_block &frequency,
                            qz_field_block *grown_orientation, qz_field_block *grown_frequency, uint8_t **cells)
{
    *cells = nullptr;
    // Both grids must have the same shape, because one shift and one buffer layout serve them
    // both. An origin below -128 is turned away, since blocks in front can only lower it further.
    // The block size is a divisor further down and must not be zero.
    if (origin_fits(orientation) || !orientation.cells || !frequency.cells || orientation.block_size == 0 ||
        orientation.x_origin < -128 || orientation.y_origin < -128 || frequency.rows != orientation.rows ||
        frequency.cols != orientation.cols)
        return false;
    const int top = leading_blocks(orientation.y_origin, orientation.block_size);
    const int left = leading_blocks(orientation.x_origin, orientation.block_size);
    const int rows = orientation.rows + top, cols = orientation.cols + left;
    if (rows > UINT8_MAX || cols > UINT8_MAX)
        return false;
    // One zeroed allocation holds both grids back to back, so the added blocks read as zero and
    // the caller has a single pointer to free.
    const size_t area = static_cast<size_t>(rows) * static_cast<size_t>(cols);
    *cells = static_cast<uint8_t *>(calloc(2, area));
    if (!*cells)
        return false;
    const qz_field_block *sources[2] = {&orientation, &frequency};
    qz_field_block *grown[2] = {grown_orientation, grown_frequency};
    for (int f = 0; f < 2; f++) {
        *grown[f] = *sources[f];
        grown[f]->cells = *cells + f * area;
        // The fine data does not get the added blocks, so the grown copy goes without it.
        grown[f]->fine = nullptr;
        grown[f]->rows = static_cast<uint8_t>(rows);
        grown[f]->cols = static_cast<uint8_t>(cols);
        // The origin moves back by exactly the blocks added, so cell (r + top, left) of the new
        // grid covers the same pixels as cell (r, 0) of the old one. Both copies take the origin
        // of the orientation field.
        grown[f]->y_origin = static_cast<int16_t>(orientation.y_origin - top * orientation.block_size);
        grown[f]->x_origin = static_cast<int16_t>(orientation.x_origin - left * orientation.block_size);
        for (int r = 0; r < orientation.rows; r++)
            memcpy(&grown[f]->cells[(r + top) * cols + left], &sources[f]->cells[r * orientation.cols],
                   orientation.cols);
    }
    return true;
}

// Works in stages: container to ISO record, record to compact card, then on to the ehm or fusion
// form where format and flags call for it. Each intermediate buffer is freed once the next one
// exists, and the outputs are set only on success.
qzi_rc write_card(qz_template_container *c, uint16_t flags, uint8_t format, const uint8_t *pixels, uint8_t **out,
                  uint32_t *out_size)
{
    qz_normalize_for_isocc(c);
    uint8_t *record = nullptr;
    qzi_rc rc = write_iso(c, flags, false, &record);
    if (rc != QZ_RC_OK)
        return rc;
    uint8_t *card = nullptr;
    uint32_t card_size = 0;
    rc = qz_convert_iso_standard_to_compactcard(record, c->minutiae.max_minutiae, &card, &card_size);
    // Released before rc is looked at, so that neither outcome has to deal with the record again.
    free(record);
    if (rc == QZ_RC_OK && (flags & BAL_EXTRACT_PROPRIETARY))
        rc = qz_iso_compactcard_extend_proprietary_data(&card, &c->minutiae, &card_size);
    if (rc != QZ_RC_OK) {
        free(card);
        return rc;
    }

    // Fusion needs both fields: with only one of the two flags, a compact card request ends with
    // the plain card.
    const bool fusion = format == BAL_FORMAT_COMPACT_CARD && (flags & BAL_EXTRACT_ORIENTATION) &&
                        (flags & BAL_EXTRACT_FREQUENCY);
    if (format != BAL_FORMAT_EHM && !fusion) {
        *out = card;
        *out_size = card_size;
        return QZ_RC_OK;
    }
    uint8_t *made = nullptr;
    uint32_t made_size = 0;
    if (format == BAL_FORMAT_EHM) {
        // An ehm template cannot go without its fields, so a print whose fields start too far in keeps
        // them with empty blocks in front.
        qz_field_block orientation, frequency;
        uint8_t *grown = nullptr;
        // If nothing was moved, grown stays null, the two local blocks stay unset and the
        // container's own fields are passed on instead. The buffer has to live until the
        // conversion is done.
        const bool moved = grow_to_fitting_origin(c->orientation, c->frequency, &orientation, &frequency, &grown);
        rc = qz_iso_compactcard_to_ehm(card, card_size, moved ? &orientation : &c->orientation,
                                       moved ? &frequency : &c->frequency, &made, &made_size);
        free(grown);
    } else {
        // A print so large that its ridge fields start beyond what the spectral part can say keeps its
        // minutiae: the template goes without the fields.
        const bool fields = origin_fits(c->orientation) && origin_fits(c->frequency);
        qz_field_block none = {};
        // The pixels are read here when the image is asked for, which is why bal_extract_template
        // holds back their release until write_card has returned.
        rc = qz_iso_compactcard_to_iso_fusion(card, card_size, fields ? &c->orientation : &none,
                                              fields ? &c->frequency : nullptr,
                                              flags & BAL_EXTRACT_IMAGE ? pixels : nullptr, c->minutiae.rows,
                                              c->minutiae.cols, c->minutiae.impression_type,
                                              c->minutiae.finger_quality, &made, &made_size);
    }
    free(card);
    if (rc != QZ_RC_OK) {
        free(made);
        return rc;
    }
    *out = made;
    *out_size = made_size;
    return QZ_RC_OK;
}

} // namespace

// The size is checked before any pixel is read, so the loop stays within 256 bytes. A single
// differing pixel makes the image an ordinary print.
extern "C" int bal_origin_is_dummy(const uint8_t *pixels, int32_t rows, int32_t cols)
{
    if (!pixels || rows != DUMMY_SIDE || cols != DUMMY_SIDE)
        return 0;
    for (int i = 0; i < DUMMY_SIDE * DUMMY_SIDE; i++) {
        if (pixels[i] != dummy_pixel(i))
            return 0;
    }
    return 1;
}

// Builds the tree from the inside out, the minutiae under the standard node and that under the
// card node, and then serialises it from the root.
extern "C" qzi_rc bal_origin_get_dummy_template(uint8_t **data, uint32_t *size)
{
    tlv_node *card = tlv_create(TAG_CARD, 0, nullptr);
    tlv_node *standard = tlv_create(TAG_STANDARD, 0, nullptr);
    tlv_node *minutiae = tlv_create(TAG_MINUTIAE, sizeof DUMMY_ORIGIN_MINUTIAE, DUMMY_ORIGIN_MINUTIAE);
    qzi_rc rc = QZ_RC_OUT_OF_MEMORY;
    if (card && standard && minutiae) {
        rc = tlv_append_child(standard, minutiae);
        if (rc == QZ_RC_OK) {
            // Once a node has a parent it is released with that parent. Clearing the pointer keeps
            // the deletes at the end from freeing it a second time, while a node whose append
            // failed is still freed there.
            minutiae = nullptr;
            rc = tlv_append_child(card, standard);
        }
        if (rc == QZ_RC_OK) {
            standard = nullptr;
            rc = tlv_write_tree(card, data, size);
        }
    }
    tlv_delete(minutiae);
    tlv_delete(standard);
    tlv_delete(card);
    return rc;
}

// The caller provides room for 256 bytes. The pattern comes from the function that
// bal_origin_is_dummy compares with, so an image filled here is recognised there.
void bal_origin_fill_dummy_image(uint8_t *pixels)
{
    for (int i = 0; i < DUMMY_SIDE * DUMMY_SIDE; i++)
        pixels[i] = dummy_pixel(i);
}

namespace
{

// Every output sits behind a header that says what it is, since a container owns further buffers.
struct output_header {
    uint32_t kind;
    uint32_t size;
    uint64_t align; // keeps the output aligned for the container's pointers
};
constexpr uint32_t OUTPUT_BYTES = 1;
// Tells bal_free_template that the output owns further blocks, which must be freed before the
// output itself.
constexpr uint32_t OUTPUT_CONTAINER = 2;

// Copies the bytes and leaves the source to the caller. For a container the copy is shallow: both
// structs then point to the same buffers, and only one of them may release those.
uint8_t *wrap_output(const void *bytes, uint32_t size, uint32_t kind)
{
    auto *header = static_cast<output_header *>(malloc(sizeof(output_header) + size));
    if (!header)
        return nullptr;
    *header = {kind, size, 0};
    // header + 1 is the first byte behind the header; bal_free_template goes back by the same step
    // to find it.
    memcpy(header + 1, bytes, size);
    return reinterpret_cast<uint8_t *>(header + 1);
}

// Takes the bytes, which come from malloc, behind a header; frees them whatever happens.
qzi_rc hand_out(uint8_t *bytes, uint32_t size, uint8_t **data, uint32_t *out_size)
{
    uint8_t *out = wrap_output(bytes, size, OUTPUT_BYTES);
    free(bytes);
    if (!out)
        return QZ_RC_OUT_OF_MEMORY;
    *data = out;
    if (out_size)
        *out_size = size;
    return QZ_RC_OK;
}

} // namespace

// Takes null or a pointer that came from wrap_output. Any other pointer has no header in front of
// it, and the kind read there would be meaningless.
extern "C" qzi_rc bal_free_template(uint8_t *data)
{
    if (!data)
        return QZ_RC_OK;
    // Outputs come from wrap_output, which aligns them for the header and the container.
    auto *header = static_cast<output_header *>(static_cast<void *>(data)) - 1;
    if (header->kind == OUTPUT_CONTAINER) {
        // The container struct lies inside the header's allocation, so only the blocks it points
        // to are freed here and the struct goes with the header.
        template_container_free_blocks(static_cast<qz_template_container *>(static_cast<void *>(data)));
    }
    free(header);
    return QZ_RC_OK;
}

// Checks the arguments, answers the dummy image, notes the requested blocks in a container, runs
// the extractor, converts to the format and hands the result out behind a header. With
// BAL_EXTRACT_HANDED_OVER the pixels belong to this function from the start, even when it fails.
extern "C" qzi_rc bal_extract_template(const uint8_t *pixels, int32_t rows, int32_t cols, uint8_t finger_position,
                                       uint8_t impression_type, uint32_t reserved, uint8_t min_minutiae,
                                       uint8_t max_minutiae, uint8_t order, uint16_t flags, uint8_t format,
                                       uint8_t **data, uint32_t *size)
{
    (void)reserved;
    // The pixel buffer that this call has to release, or null when the caller keeps it, in which
    // case the free(own) calls below do nothing.
    uint8_t *own = flags & BAL_EXTRACT_HANDED_OVER ? const_cast<uint8_t *>(pixels) : nullptr;
    if (!data) {
        free(own);
        return QZI_RC_INVALID_ARGUMENT;
    }
    clear(data, size);
    // Arguments first, so that no failure leaves the dummy template behind.
    if (!pixels || rows <= 0 || cols <= 0 || finger_position > 10 || !valid_impression(impression_type) ||
        !valid_order(order)) {
        free(own);
        return QZI_RC_INVALID_ARGUMENT;
    }
    // Answered before a container exists, so this path has only the pixels and the dummy bytes to
    // release.
    if (bal_origin_is_dummy(pixels, rows, cols)) {
        free(own);
        uint8_t *dummy = nullptr;
        uint32_t dummy_size = 0;
        qzi_rc rc = bal_origin_get_dummy_template(&dummy, &dummy_size);
        if (rc == QZ_RC_OK)
            rc = hand_out(dummy, dummy_size, data, size);
        if (rc != QZ_RC_OK) {
            clear(data, size);
            return rc;
        }
        return QZI_RC_INVALID_PARAMETER; // the dummy answer: its template comes with it
    }

    qz_template_container *c = qz_template_container_alloc();
    if (!c) {
        free(own);
        return QZ_RC_OUT_OF_MEMORY;
    }
    c->flags = flags;
    // A fusion template that carries the image needs the pixels after extraction: they are freed here.
    const bool keep_pixels = own && (flags & BAL_EXTRACT_IMAGE) && format == BAL_FORMAT_COMPACT_CARD;
    // With the bit cleared, the extractor leaves the pixels alone, and own stays set until the
    // switch below is done with them.
    if (keep_pixels)
        c->flags &= ~BAL_EXTRACT_HANDED_OVER;
    c->minutiae.max_minutiae = max_minutiae;
    c->minutiae.order = order;
    c->minutiae.finger_position = finger_position;
    c->minutiae.impression_type = impression_type;
    c->minutiae.finger_quality = 0;
    c->minutiae.product_id = QZ_EXTRACTOR_PRODUCT_ID;
    if (flags & BAL_EXTRACT_CORES)
        c->cores.flags |= QZ_BLOCK_REQUESTED;
    if (flags & BAL_EXTRACT_DELTAS)
        c->deltas.flags |= QZ_BLOCK_REQUESTED;
    if (flags & BAL_EXTRACT_ZONAL_QUALITY)
        c->zonal_quality.flags |= QZ_BLOCK_REQUESTED;
    // The ehm format gets both fields whatever the flags say, because write_card passes them on
    // for it without looking at the flags.
    if ((flags & BAL_EXTRACT_ORIENTATION) || format == BAL_FORMAT_EHM)
        c->orientation.flags |= QZ_BLOCK_REQUESTED;
    if ((flags & BAL_EXTRACT_FREQUENCY) || format == BAL_FORMAT_EHM)
        c->frequency.flags |= QZ_BLOCK_REQUESTED;
    if (flags & BAL_EXTRACT_FINE_FIELDS) {
        c->orientation.flags |= QZ_BLOCK_FINE_REQUESTED;
        c->frequency.flags |= QZ_BLOCK_FINE_REQUESTED;
    }
    if (flags & BAL_EXTRACT_DEBUG_IMAGE)
        c->debug_image.flags |= QZ_BLOCK_REQUESTED;

    qzi_rc rc = bal_extract(const_cast<uint8_t *>(pixels), rows, cols, c);
    if (!keep_pixels)
        own = nullptr; // the extractor has freed it
    // A minimum of 0 turns this check off, as no count lies below it.
    if (rc == QZ_RC_OK && c->minutiae.count < min_minutiae)
        rc = QZI_RC_TOO_FEW_MINUTIAE;
    if (rc != QZ_RC_OK) {
        free(own);
        return fail(rc, nullptr, c, data, size);
    }

    uint8_t *out = nullptr;
    uint32_t out_size = 0;
    switch (format) {
    case BAL_FORMAT_CONTAINER:
        // This case returns from inside the switch and does not reach the common free(own) below,
        // so it releases the pixels itself.
        free(own);
        // The copy takes over the container's buffers.
        *data = wrap_output(c, sizeof *c, OUTPUT_CONTAINER);
        if (!*data)
            return fail(QZ_RC_OUT_OF_MEMORY, nullptr, c, data, size);
        // A plain free drops just the struct. Releasing the container as a whole would take away
        // the buffers that the copy now points to.
        free(c);
        if (size)
            *size = sizeof(qz_template_container);
        return QZ_RC_OK;
    case BAL_FORMAT_ISO:
        rc = write_iso(c, flags, true, &out);
        if (rc == QZ_RC_OK)
            out_size = qz_iso19794_2_get_length(out);
        break;
    case BAL_FORMAT_COMPACT_CARD:
    case BAL_FORMAT_EHM:
        rc = write_card(c, flags, format, pixels, &out, &out_size);
        break;
    case BAL_FORMAT_ANSI:
        rc = flags & BAL_EXTRACT_VERSION_3 ? qz_minutiastruct_to_ansi378_v3(&c->minutiae, &out, &out_size)
                                            : qz_minutiastruct_to_ansi378_v2(&c->minutiae, &out, &out_size);
        break;
    // rc is still QZ_RC_OK here, so an unknown format ends in success with null data and a size of
    // 0.
    default:
        break;
    }
    // write_card was the last reader of the pixels, so a buffer held back for the fusion image can
    // go now.
    free(own);
    if (rc != QZ_RC_OK)
        return fail(rc, &out, c, data, size);
    qz_template_container_free(c);
    if (!out)
        return QZ_RC_OK; // a format without output
    rc = hand_out(out, out_size, data, size);
    if (rc != QZ_RC_OK)
        clear(data, size);
    return rc;
}

extern "C" qzi_rc BAL_EXTRACT_TEMPLATE_MOC(const uint8_t *pixels, int32_t rows, int32_t cols, uint8_t **data,
                                           uint32_t *size)
{
    // Fixed settings: no minimum count, at most 64 minutiae sorted from the highest quality down,
    // finger position and impression type 0. No field flags are set, so the result is the plain
    // card, never the fusion form.
    return bal_extract_template(pixels, rows, cols, 0, 0, 0, 0, 64, BAL_ORDER_QUALITY | BAL_ORDER_DESCENDING,
                                BAL_EXTRACT_PROPRIETARY, BAL_FORMAT_COMPACT_CARD, data, size);
}

namespace
{

// The settings in which the extractors differ. Resolutions within tolerance of base count as equal
// to it; multiple and half steer the rounding in magnify, and flag is added to the extraction
// flags.
struct record_constants {
    int base;      // dpi
    int tolerance; // dpi
    int multiple;
    int half;
    uint16_t flag;
};

constexpr record_constants FULL = {500, 8, 12, 6, 0};
constexpr record_constants SPEED = {500, 8, 12, 6, BAL_EXTRACT_SPEED};
constexpr record_constants SPEEDMEM = {250, 4, 6, 3, BAL_EXTRACT_HALF_RES};

int distance(int a, int b)
{
    return a > b ? a - b : b - a;
}

int resolution_target(const record_constants &k, int v)
{
    // Tries the value itself, its half and its double before falling back to the base. With FULL,
    // 508 stays 508, 1000 becomes 500, 252 becomes 504 and 700, which matches nothing, becomes
    // 500.
    if (distance(v, k.base) <= k.tolerance)
        return v;
    if (distance(v / 2, k.base) <= k.tolerance)
        return v / 2;
    if (distance(2 * v, k.base) <= k.tolerance)
        return 2 * v;
    return k.base;
}

struct geometry {
    int vres, hres, rows, cols;
};

// The print 30 % larger than it would be at the base resolution, whole blocks along its shorter side.
// False when the geometry stays as it is.
bool magnify(const record_constants &k, const geometry &in, geometry *out)
{
    // The sides as they would be at the base resolution. All four inputs must be non-zero, which
    // both callers check first. For example, 200 x 160 at 500 dpi with FULL stays 200 x 160 here
    // and grows to 260 x 208 below.
    const int64_t r = static_cast<int64_t>(k.base) * in.rows / in.vres;
    const int64_t s = static_cast<int64_t>(k.base) * in.cols / in.hres;
    const int64_t big_r = 130 * r / 100, big_s = 130 * s / 100;
    // Rounds to the nearest multiple, with the middle going up: for blocks of 12, 208 leaves 4 and
    // becomes 204, while 210 leaves 6 and becomes 216.
    auto round_to_blocks = [&](int64_t v) {
        const int64_t rest = v % k.multiple;
        return v - rest + (rest >= k.half ? k.multiple : 0);
    };
    int64_t new_r, new_s;
    // Only the shorter side is rounded; the other follows the input's proportions and need not be
    // whole blocks. In the example the columns become 204 and the rows 204 * 200 / 160 = 255.
    if (big_r <= big_s) {
        new_r = round_to_blocks(big_r);
        new_s = big_r == big_s ? new_r : new_r * in.cols / in.rows;
    } else {
        new_s = round_to_blocks(big_s);
        new_r = new_s * in.rows / in.cols;
    }
    // r or s is 0 when a tiny print has a high resolution, such as one row at 1000 dpi, and both
    // are divisors below. The upper limits keep the sides within the 16 bits that
    // preferred_geometry returns.
    if (r == 0 || s == 0 || new_r <= 0 || new_s <= 0 || new_r > UINT16_MAX || new_s > UINT16_MAX)
        return false;
    // The resolution that the enlarged print stands for: 255 * 500 / 200 = 637 in the example. An
    // input already that close to it on both axes is left alone.
    const int64_t v = new_r * k.base / r, h = new_s * k.base / s;
    if (distance(in.vres, static_cast<int>(v)) <= k.tolerance && distance(in.hres, static_cast<int>(h)) <= k.tolerance)
        return false;
    *out = {static_cast<uint16_t>(v), static_cast<uint16_t>(h), static_cast<int>(new_r), static_cast<int>(new_s)};
    return true;
}

// Asked by both preferred_geometry and extract, so the geometry announced beforehand and the one
// used in extraction follow the same choice.
bool magnifies(const qz_session *session)
{
    const int32_t sensor = qz_session_get_sensor_size(session);
    return qz_session_get_int(session, "qz.embedded_extractor.ignore_scaling", 0) == 0 &&
           (sensor == 5 || sensor == 6 || sensor == 8);
}

void preferred_geometry(const record_constants &k, qz_session *session, uint16_t vres, uint16_t hres, uint16_t rows,
                        uint16_t cols, uint16_t *out_vres, uint16_t *out_hres, uint16_t *out_rows,
                        uint16_t *out_cols)
{
    geometry g = {vres, hres, rows, cols};
    // A zero in any of the four would end up as a divisor or as an empty print, so the input is
    // then returned unchanged.
    if (vres != 0 && hres != 0 && rows != 0 && cols != 0) {
        if (magnifies(session)) {
            geometry m;
            if (magnify(k, g, &m))
                g = m;
        } else {
            const int t = resolution_target(k, vres);
            // The vertical resolution alone picks the target, but each side is scaled by its own
            // resolution. 600 x 400 at 1000 dpi becomes 300 x 200 at 500 dpi with FULL.
            const geometry r = {t, t, t * rows / vres, t * cols / hres};
            // A print that would shrink to nothing keeps its geometry.
            if (r.rows > 0 && r.cols > 0 && r.rows <= UINT16_MAX && r.cols <= UINT16_MAX)
                g = r;
        }
    }
    *out_vres = static_cast<uint16_t>(g.vres);
    *out_hres = static_cast<uint16_t>(g.hres);
    *out_rows = static_cast<uint16_t>(g.rows);
    *out_cols = static_cast<uint16_t>(g.cols);
}

struct request {
    uint32_t type;
    uint16_t flags;
    uint8_t format;
    // The type given to the finished template, which can differ from the one asked for: a request
    // for 73 is stored as 67, and one for 4 as 1.
    uint32_t stored;
};

constexpr request REQUESTS[] = {
    {1, 0x400, 1, 1},   {2, 0x400, 2, 2},   {3, 0x400, 3, 3}, {4, 0, 1, 1},         {5, 0, 2, 2},
    {6, 0, 3, 3},       {67, 0x430, 2, 67}, {72, 0x630, 2, 72}, {73, 0, 4, 67},     {74, 0x4B0, 2, 67},
    {75, 0x6B0, 2, 72},
};

// The result points into the constant table, so it stays valid and is not to be freed.
const request *find_request(uint32_t type)
{
    for (const request &r : REQUESTS) {
        if (r.type == type)
            return &r;
    }
    return nullptr;
}

uint8_t order_from_property(int32_t v)
{
    if (v == 0)
        return BAL_ORDER_QUALITY | BAL_ORDER_DESCENDING;
    // Bits 0 and 1 hold the direction and bits 2 to 4 the key: 10 means key 2, descending, and 4
    // means key 1, ascending. A key outside 1 to 4 falls back to the same order as 0.
    const int key = (v >> 2) & 7;
    const bool descending = (v & 3) == 2;
    if (key < 1 || key > 4)
        return BAL_ORDER_QUALITY | BAL_ORDER_DESCENDING;
    return static_cast<uint8_t>(key + (descending ? BAL_ORDER_DESCENDING : 0));
}

// Chooses the pixels, enlarged, rescaled or as they are, runs bal_extract_template on them and
// turns the result into a template. Along the way it gives up the image's pixels as soon as they
// are no longer read, provided the image allows it.
qz_rc extract(const record_constants &k, qz_session *session, qz_image *image, const qz_finger *finger,
              uint32_t type, qz_template **out)
{
    const request *req = find_request(type);
    if (!req)
        return QZ_RC_NOT_SUPPORTED;
    if (!image || !out)
        return QZ_RC_INVALID_ARGUMENT;
    const geometry in = {qz_image_get_vertical_resolution(image), qz_image_get_horizontal_resolution(image),
                         qz_image_get_rows(image), qz_image_get_cols(image)};
    if (in.vres == 0 || in.hres == 0 || in.rows == 0 || in.cols == 0)
        return QZ_RC_INVALID_ARGUMENT;
    // Only when this holds does the function release the image's pixels or hand them to the
    // extractor.
    const bool writable = qz_image_get_mr_const(image) == 0;
    const uint8_t order = order_from_property(qz_session_get_int(session, "qz.minutiae_order", 0));
    // Only the low eight bits count, so a property of 256 gives 0.
    const uint8_t max = static_cast<uint8_t>(qz_session_get_int(session, "qz.max_minutiae", 64) & 0xFF);
    const uint16_t flags = static_cast<uint16_t>(req->flags | PRIMARY_FLAGS | k.flag);
    const uint8_t position = finger ? static_cast<uint8_t>(qz_finger_get_position(finger)) : 0;
    const uint8_t impression = static_cast<uint8_t>(qz_image_get_impression_type(image));

    const uint8_t *pixels = nullptr;
    int rows = in.rows, cols = in.cols;
    uint16_t handed_over = 0;
    qz_image *copy = nullptr;
    bool chosen = false;

    if (magnifies(session)) {
        geometry m;
        if (!magnify(k, in, &m)) {
            chosen = false; // as it is, without the resolution rule
        } else {
            uint8_t *bigger = static_cast<uint8_t *>(malloc(static_cast<size_t>(m.rows) * static_cast<size_t>(m.cols)));
            const uint8_t *source = qz_image_get_pixels(image);
            if (bigger && source) {
                bal_scale_bilinear(source, in.rows, in.cols, bigger, m.rows, m.cols);
                // The enlarged copy is complete at this point; releasing the source any earlier
                // would take away what the scaling reads.
                if (writable)
                    qz_image_mr_release(image, nullptr);
                pixels = bigger;
                rows = m.rows;
                cols = m.cols;
                // The enlarged buffer now belongs to bal_extract_template, so it is not freed in
                // this function.
                handed_over = BAL_EXTRACT_HANDED_OVER;
                chosen = true;
            } else {
                // Without memory for the enlarged print, chosen stays false and extraction goes on
                // with the image at its own size.
                free(bigger);
            }
        }
    } else {
        const int t = resolution_target(k, in.vres);
        if (t != in.vres) {
            copy = qz_image_scale_res(image, static_cast<uint16_t>(t), static_cast<uint16_t>(t));
            if (!copy)
                return QZ_RC_OUT_OF_MEMORY;
            if (writable)
                qz_image_mr_release(image, nullptr);
            qz_image_mr_weak(copy);
            pixels = qz_image_get_pixels(copy);
            rows = qz_image_get_rows(copy);
            cols = qz_image_get_cols(copy);
            // pixels was fetched before the release and stays in use after it. If the release
            // fails, the buffer remains with the copy, and the extractor is not told to free it.
            if (pixels && qz_image_mr_release(copy, free))
                handed_over = BAL_EXTRACT_HANDED_OVER;
            chosen = true;
        }
    }
    // Reached when the resolution already fits, when magnify declines and when the enlargement
    // found no memory.
    if (!chosen) {
        pixels = qz_image_get_pixels(image);
        if (writable && pixels && qz_image_mr_release(image, free))
            handed_over = BAL_EXTRACT_HANDED_OVER;
    }
    if (!pixels) {
        qz_image_delete(copy);
        return QZ_RC_OUT_OF_MEMORY;
    }

    uint8_t *data = nullptr;
    uint32_t size = 0;
    const qzi_rc rc = bal_extract_template(pixels, rows, cols, position, impression, 0, 0, max, order,
                                           static_cast<uint16_t>(flags | handed_over), req->format, &data, &size);
    // The copy has to outlast the extraction, as pixels may still point into its buffer.
    qz_image_delete(copy);
    if (writable)
        qz_image_mr_release(image, nullptr);
    if (rc != QZ_RC_OK) {
        bal_free_template(data); // the dummy answer comes with a template
        return qz_rc_convert_from_qzi(rc);
    }
    qz_template *made = qz_template_create(req->stored, data, size);
    bal_free_template(data);
    if (!made)
        return QZ_RC_OUT_OF_MEMORY;
    *out = made;
    return QZ_RC_OK;
}

// With the constants as a template argument, each instance has the plain signature that the
// qz_extractor table stores, and no settings travel through the caller.
template <const record_constants &K>
qz_rc extract_with(qz_session *session, qz_image *image, const qz_finger *finger, uint32_t type, qz_template **out)
{
    return extract(K, session, image, finger, type, out);
}

template <const record_constants &K>
void pref_idim_with(qz_session *session, uint16_t vres, uint16_t hres, uint16_t rows, uint16_t cols,
                    uint16_t *out_vres, uint16_t *out_hres, uint16_t *out_rows, uint16_t *out_cols)
{
    preferred_geometry(K, session, vres, hres, rows, cols, out_vres, out_hres, out_rows, out_cols);
}

} // namespace

extern "C" {
// The three tables share all code. FULL and SPEED agree in geometry and differ in one flag, while
// SPEEDMEM works around 250 dpi with blocks of half the size.
const qz_extractor embedded_extractor = {extract_with<FULL>, pref_idim_with<FULL>};
const qz_extractor embedded_speed_extractor = {extract_with<SPEED>, pref_idim_with<SPEED>};
const qz_extractor embedded_speedmem_extractor = {extract_with<SPEEDMEM>, pref_idim_with<SPEEDMEM>};
}
