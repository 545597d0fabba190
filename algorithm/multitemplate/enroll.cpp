/*
 * Builds a multitemplate from a series of finger images. Each run extracts a template, matches it
 * against the captures kept so far, and either drops it as a duplicate or keeps it and places it
 * in the frame of the first capture. Matches live in a square matrix for the final selection and,
 * when accepted, also in a list from which the islands are built. If a background was given,
 * placed captures are drawn on a mosaic that goes to the guide. Finalizing hands the kept
 * templates and their matrix to the selection; it needs the engine alive but does not use it up.
 */
#include "qz/multitemplate_enroll.h"

#include <stdlib.h>
#include <string.h>

#include "algorithm/core/list.h"
#include "algorithm/multitemplate/enroll_engine.h"
#include "algorithm/multitemplate/enroll_guide.h"
#include "algorithm/multitemplate/enroll_selection.h"
#include "imaging/geometry.h"
#include "imaging/utilities.h"
#include "qz/alignment.h"
#include "qz/island.h"
#include "qz/match.h"
#include "qz/math.h"

using Engine = struct qz_multitemplate_enroll;

const enroll_params enroll_params_default = {20, 121, 64, 1, 30000, 20, 1, 0, 0, nullptr};

// The capture count sizes the engine's arrays, so zero is refused. Finger, quality estimator and
// background are not tested here.
bool enroll_arguments_valid(const qz_session *session, const qz_extractor *extractor,
                            const qz_verifier *verifier, const guide *callbacks, const enroll_params *params)
{
    return session && extractor && extractor->extract_template && verifier && verifier->verify_template &&
           guide_usable(callbacks) && params && params->captures > 0;
}

namespace
{

constexpr uint16_t kDpi = 500;
constexpr int32_t kCanvasMargin = 50;
constexpr uint32_t kCanvasBrighten = 75;
constexpr uint32_t kCanvasImpression = 29;
// Fills canvas pixels that lie under a capture but beyond the edge of the background.
constexpr uint8_t kOutsideBackground = 254;
constexpr uint8_t kOutline = 0;
constexpr uint32_t kFarLevel = 6;
constexpr uint32_t kStrictFarLevel = 8;
constexpr uint16_t kRecentreEvery = 5;
constexpr uint32_t kMaxRects = 255;
// Sines and cosines are integers scaled by 2 to the power 14, so each product is shifted right by
// 14 to return to pixels.
constexpr int kSineShift = 14;

// Row j, column i holds the match from capture j to capture i, and the mirrored cell holds its
// inverse. The row stride is the capacity, not the number stored: with 20 captures, row 2 and
// column 3 are index 43.
qz_match *&cell(Engine *engine, uint32_t row, uint32_t col)
{
    return engine->matrix[size_t(row) * engine->params.captures + col];
}

bool is_accepted(const qz_match *match)
{
    return match && qz_match_is_accept(match);
}

void clear_cell(Engine *engine, uint32_t row, uint32_t col)
{
    qz_match_delete(cell(engine, row, col));
    cell(engine, row, col) = nullptr;
}

void clear_capture(enroll_capture *capture)
{
    qz_template_delete(capture->templ);
    // Zeroing the record frees the slot for the next capture and keeps engine_delete from
    // releasing the same template again.
    qz_alignment_delete(capture->alignment);
    *capture = {};
}

// Removes the matches of a template from the list of accepted ones.
void unlist_matches_of(qz_match_list *list, const qz_template *templ)
{
    qz_match_node *node = list->first;
    while (node) {
        // The successor is read first because the node may be freed below.
        qz_match_node *next = node->next;
        if (qz_match_get_template1(node->match) == templ || qz_match_get_template2(node->match) == templ) {
            list_unlink(list, node);
            qz_match_delete(node->match);
            free(node);
        }
        node = next;
    }
}

bool listed_append(Engine *engine, qz_template *templ)
{
    // Room grows from 32 to 64, 128 and so on. A failed realloc leaves the old array valid, so the
    // engine stays intact.
    if (engine->listed_count == engine->listed_capacity) {
        const uint32_t capacity = engine->listed_capacity ? 2 * engine->listed_capacity : 32;
        auto *grown = static_cast<enroll_listed *>(realloc(engine->listed, capacity * sizeof(enroll_listed)));
        if (!grown)
            return false;
        engine->listed = grown;
        engine->listed_capacity = capacity;
    }
    // The list takes its own hold on the template, apart from the capture's. A duplicate therefore
    // stays listed after its capture has been cleared.
    engine->listed[engine->listed_count++] = {qz_template_retain(templ), 0};
    return true;
}

// ---- The mosaic -------------------------------------------------------------------------------------

struct Picture {
    uint8_t *pixels;
    int32_t rows;
    int32_t cols;
};

// The capture's footprint on the canvas: where a canvas pixel falls in the capture's frame.
struct Footprint {
    int32_t dx, dy, cos, sin, width, height, offset_x, offset_y;

    // Shifts a canvas pixel by the mosaic offset, then turns and moves it into the capture's
    // frame. The limits let in one pixel beyond each edge: with dx 0, cos 16384, sin 0, offset 100
    // and width 10, columns 99 to 110 are covered and 98 and 111 are not. The products are taken
    // in 64 bits so that they cannot overflow.
    bool covers(int32_t col, int32_t row) const
    {
        const int64_t u = col - offset_x, v = row - offset_y;
        const int64_t x = dx + ((u * cos - v * sin) >> kSineShift);
        const int64_t y = dy + ((u * sin + v * cos) >> kSineShift);
        return x >= -1 && x <= width && y >= -1 && y <= height;
    }
};

// The offsets are copied, so a footprint taken before the mosaic is recentred no longer fits
// afterwards.
Footprint footprint(const Engine *engine, const qz_alignment *alignment, int32_t width, int32_t height)
{
    const uint8_t rotation = qz_alignment_get_rotation(alignment);
    return {qz_alignment_get_dx(alignment),
            qz_alignment_get_dy(alignment),
            cos_(rotation),
            sin_(rotation),
            width,
            height,
            engine->offset_x,
            engine->offset_y};
}

// Moves a pixel halfway to white: 0 becomes 127, 200 becomes 227, and 255 stays.
uint8_t lightened(uint8_t p)
{
    return uint8_t(p + (255 - p) / 2);
}

// A copy of the canvas's pixels for the caller to free, or null.
bool canvas_pixels(qz_image *canvas, Picture *picture)
{
    const uint8_t *pixels = qz_image_get_pixels(canvas);
    picture->rows = qz_image_get_rows(canvas);
    picture->cols = qz_image_get_cols(canvas);
    const size_t size = size_t(picture->rows) * size_t(picture->cols);
    // At least one byte is requested because malloc may answer null for size 0, which would read
    // as a failure here.
    picture->pixels = pixels ? static_cast<uint8_t *>(malloc(size ? size : 1)) : nullptr;
    if (!picture->pixels)
        return false;
    memcpy(picture->pixels, pixels, size);
    return true;
}

// Callers free the pixels straight after this call, so the image has to hold its own copy. Both
// dimensions fit 16 bits because make_canvas refuses larger ones.
qz_image *picture_image(const Picture &picture)
{
    return qz_image_create(uint16_t(picture.rows), uint16_t(picture.cols), kDpi, kDpi, picture.pixels,
                           kCanvasImpression);
}

// Replaces the canvas by the picture, which is freed. False when the image cannot be made.
bool become_canvas(Engine *engine, Picture *picture)
{
    qz_image *image = picture_image(*picture);
    free(picture->pixels);
    picture->pixels = nullptr;
    if (!image)
        return false;
    // The old canvas goes only once the new image exists, so a failure leaves the last mosaic in
    // place.
    qz_image_delete(engine->canvas);
    engine->canvas = image;
    return true;
}

// A fresh canvas from the background: a margin of 50 pixels all round, the background brightened.
qz_rc make_canvas(Engine *engine)
{
    qz_image *background = engine->background;
    const int32_t rows = qz_image_get_rows(background), cols = qz_image_get_cols(background);
    const int32_t canvas_rows = rows + 2 * kCanvasMargin, canvas_cols = cols + 2 * kCanvasMargin;
    const uint8_t *source = qz_image_get_pixels(background);
    // The bound on both sides is needed because picture_image narrows them to 16 bits.
    if (!source || canvas_rows > UINT16_MAX || canvas_cols > UINT16_MAX)
        return QZ_RC_OUT_OF_MEMORY;
    Picture picture = {static_cast<uint8_t *>(malloc(size_t(canvas_rows) * size_t(canvas_cols))), canvas_rows,
                       canvas_cols};
    if (!picture.pixels)
        return QZ_RC_OUT_OF_MEMORY;
    // The white fill supplies the margin. The rows copied next start 50 pixels in and 50 down, so
    // background pixel (0, 0) lands on canvas pixel (50, 50).
    memset(picture.pixels, 255, size_t(canvas_rows) * size_t(canvas_cols));
    for (int32_t r = 0; r < rows; ++r)
        memcpy(picture.pixels + size_t(r + kCanvasMargin) * size_t(canvas_cols) + kCanvasMargin,
               source + size_t(r) * size_t(cols), size_t(cols));
    bal_image_brighten(picture.pixels, canvas_rows, canvas_cols, kCanvasBrighten, picture.pixels);
    return become_canvas(engine, &picture) ? QZ_RC_OK : QZ_RC_OUT_OF_MEMORY;
}

// Draws a capture into the canvas: its part of the background revealed, then its outline. With `shown`
// the highlighted picture goes to guide slot 2.
qz_rc draw_capture(Engine *engine, const enroll_capture *capture, bool shown)
{
    if (!engine->canvas)
        return QZ_RC_OUT_OF_MEMORY;
    qz_image *background = engine->background;
    const int32_t background_rows = qz_image_get_rows(background);
    const int32_t background_cols = qz_image_get_cols(background);
    const uint8_t *source = qz_image_get_pixels(background);
    Picture picture;
    if (!source || !canvas_pixels(engine->canvas, &picture))
        return QZ_RC_OUT_OF_MEMORY;

    // Walks the canvas rather than the capture, so a turned capture leaves no holes: each canvas
    // pixel asks once whether it is covered.
    const Footprint own = footprint(engine, capture->alignment, capture->width, capture->height);
    for (int32_t r = 0; r < picture.rows; ++r)
        for (int32_t c = 0; c < picture.cols; ++c) {
            if (!own.covers(c, r))
                continue;
            // Takes the margin off again: canvas column 50 is background column 0, and column 49
            // lies outside.
            const int32_t br = r - kCanvasMargin, bc = c - kCanvasMargin;
            const bool inside = br >= 0 && br < background_rows && bc >= 0 && bc < background_cols;
            picture.pixels[size_t(r) * size_t(picture.cols) + size_t(c)] =
                inside ? source[size_t(br) * size_t(background_cols) + size_t(bc)] : kOutsideBackground;
        }
    if (!become_canvas(engine, &picture) || !canvas_pixels(engine->canvas, &picture))
        return QZ_RC_OUT_OF_MEMORY;

    const int32_t width = engine->width, height = engine->height;
    // The outline runs from capture to canvas, the opposite way to covers, so the rotation is
    // negated. In 8 bits a rotation of 10 becomes 246.
    const uint8_t turn = uint8_t(-qz_alignment_get_rotation(capture->alignment));
    const int64_t cos_a = cos_(turn), sin_a = sin_(turn);
    const int32_t x0 = engine->offset_x - qz_alignment_get_dx_prim(capture->alignment);
    const int32_t y0 = engine->offset_y - qz_alignment_get_dy_prim(capture->alignment);
    auto corner = [&](int64_t x, int64_t y, int32_t *cx, int32_t *cy) {
        *cx = x0 + int32_t((x * cos_a - y * sin_a) >> kSineShift);
        *cy = y0 + int32_t((x * sin_a + y * cos_a) >> kSineShift);
    };
    int32_t xs[4], ys[4];
    corner(0, 0, &xs[0], &ys[0]);
    corner(width - 1, 0, &xs[1], &ys[1]);
    corner(width - 1, height - 1, &xs[2], &ys[2]);
    corner(0, height - 1, &xs[3], &ys[3]);
    // The modulo closes the outline by joining corner 3 to corner 0.
    for (int k = 0; k < 4; ++k)
        bal_image_draw_line(picture.pixels, picture.rows, picture.cols, xs[k], ys[k], xs[(k + 1) % 4],
                            ys[(k + 1) % 4], kOutline);
    if (!become_canvas(engine, &picture))
        return QZ_RC_OUT_OF_MEMORY;
    if (!shown)
        return QZ_RC_OK;

    // The highlight is made on a separate copy, so the lightening is seen by the guide but never
    // enters the canvas that later captures are drawn on.
    if (!canvas_pixels(engine->canvas, &picture))
        return QZ_RC_OUT_OF_MEMORY;
    const Footprint latest = footprint(engine, capture->alignment, width, height);
    for (int32_t r = 0; r < picture.rows; ++r)
        for (int32_t c = 0; c < picture.cols; ++c)
            if (!latest.covers(c, r)) {
                uint8_t &p = picture.pixels[size_t(r) * size_t(picture.cols) + size_t(c)];
                p = lightened(p);
            }
    qz_image *shown_image = picture_image(picture);
    free(picture.pixels);
    if (!shown_image)
        return QZ_RC_OUT_OF_MEMORY;
    guide_image(engine->callbacks, engine->session, shown_image);
    qz_image_delete(shown_image);
    return QZ_RC_OK;
}

// Moves the mosaic so that the placed captures sit in its middle, and draws them all again.
qz_rc recentre_canvas(Engine *engine)
{
    // The extremes start inverted so that the first placed capture sets all four. Capture 0 is
    // placed whenever anything is stored, so the start values do not survive.
    int32_t min_x = INT32_MAX, max_x = INT32_MIN, min_y = INT32_MAX, max_y = INT32_MIN;
    for (uint16_t k = 0; k < engine->stored; ++k) {
        const enroll_capture &capture = engine->captures[k];
        if (!capture.placed)
            continue;
        int16_t x0, x1, y0, y1;
        qz_alignment_get_rectangle_extremes(capture.alignment, int16_t(capture.width),
                                            int16_t(capture.height), &x0, &x1, &y0, &y1);
        min_x = x0 < min_x ? x0 : min_x;
        max_x = x1 > max_x ? x1 : max_x;
        min_y = y0 < min_y ? y0 : min_y;
        max_y = y1 > max_y ? y1 : max_y;
    }
    const int32_t cx = (min_x + max_x) / 2, cy = (min_y + max_y) / 2;
    const int32_t w0 = engine->captures[0].width, h0 = engine->captures[0].height;
    // Puts the middle of the placed captures on the middle of the canvas. With a canvas 500 wide,
    // a first capture of 100 and extremes 0 and 300, the middle is 150 and the offset is 200 - 100
    // = 100, so point 150 lands on column 250.
    engine->offset_x = (qz_image_get_cols(engine->background) + 2 * kCanvasMargin - w0) / 2 - (cx - w0 / 2);
    engine->offset_y = (qz_image_get_rows(engine->background) + 2 * kCanvasMargin - h0) / 2 - (cy - h0 / 2);
    // Pixels already drawn cannot be moved, so the mosaic starts again from the bare background
    // and takes the captures in the order they were kept.
    qz_rc rc = make_canvas(engine);
    for (uint16_t k = 0; rc == QZ_RC_OK && k < engine->stored; ++k)
        if (engine->captures[k].placed)
            rc = draw_capture(engine, &engine->captures[k], false);
    return rc;
}

// ---- Matching and placing ---------------------------------------------------------------------------

// Matches capture i against every kept capture. On failure every cell and listed match of capture i made
// so far is gone again.
qz_rc match_against_kept(Engine *engine, uint16_t i)
{
    enroll_capture &capture = engine->captures[i];
    // The best score so far decides which kept capture places the new one; on a tie the earlier
    // capture stays the anchor.
    uint16_t best = 0;
    qz_rc rc = QZ_RC_OK;
    for (uint16_t j = 0; j < i && rc == QZ_RC_OK; ++j) {
        const enroll_capture &kept = engine->captures[j];
        uint16_t score = 0;
        uint32_t decision = QZ_MATCH_REJECT;
        qz_alignment *alignment = nullptr;
        // The kept capture takes the enrolled side, so the alignment leads from it to the new
        // capture, as cell (j, i) expects.
        rc = engine->verifier->verify_template(engine->session, kept.templ, capture.templ, engine->far_level,
                                               &score, &decision, &alignment, nullptr);
        if (rc != QZ_RC_OK) {
            qz_alignment_delete(alignment);
            break;
        }
        // A verifier may answer a reject without an alignment.
        if (!alignment)
            alignment = qz_alignment_create(0, 0, 0);
        qz_match *match =
            alignment ? qz_match_create(kept.templ, capture.templ, score, decision, alignment) : nullptr;
        qz_alignment_delete(alignment);
        qz_match *inverse = match ? qz_match_create_inverse(match) : nullptr;
        // An accepted match enters the list only after its inverse exists. If either step fails,
        // neither match has reached the matrix, so both are released here.
        if (!inverse ||
            (is_accepted(match) && qz_match_sort_into_list(match, &engine->matches) != QZ_RC_OK)) {
            qz_match_delete(match);
            qz_match_delete(inverse);
            rc = QZ_RC_OUT_OF_MEMORY;
            break;
        }
        // Only a placed capture can pass on a position: its own alignment to the first capture's
        // frame is combined with that of the pair.
        if (is_accepted(match) && kept.placed && score > best) {
            qz_alignment *placed = qz_alignment_combine(kept.alignment, qz_match_get_alignment(match));
            if (!placed) {
                // Both matches are stored before leaving, so the clean-up below finds and releases
                // them like the earlier ones.
                cell(engine, j, i) = match;
                cell(engine, i, j) = inverse;
                rc = QZ_RC_OUT_OF_MEMORY;
                break;
            }
            best = score;
            capture.placed = 1;
            qz_alignment_delete(capture.alignment);
            capture.alignment = placed;
        }
        cell(engine, j, i) = match;
        cell(engine, i, j) = inverse;
    }
    if (rc != QZ_RC_OK) {
        // Clearing the cells drops the matrix's hold on the matches, while unlisting drops the
        // list's. Both are needed, since accepted matches sit in both places.
        for (uint16_t j = 0; j < i; ++j) {
            clear_cell(engine, j, i);
            clear_cell(engine, i, j);
        }
        unlist_matches_of(&engine->matches, capture.templ);
    }
    return rc;
}

// Places, depth first, the unplaced kept captures that a placed one reaches through accepted matches.
qz_rc place_from(Engine *engine, uint16_t first)
{
    // The newest capture is the last one stored and is where the walk starts, so only those before
    // it are candidates.
    const uint16_t last = uint16_t(engine->stored - 1);
    // Each frame is a capture and the next candidate to look at from it.
    struct Frame {
        uint16_t from, next;
    };
    // One frame per stored capture is enough: a capture is marked placed before it is pushed, so
    // it cannot be pushed twice.
    auto *stack = static_cast<Frame *>(malloc(sizeof(Frame) * engine->stored));
    if (!stack)
        return QZ_RC_OUT_OF_MEMORY;
    qz_rc rc = QZ_RC_OK;
    uint32_t depth = 0;
    stack[depth++] = {first, 0};
    while (depth > 0) {
        Frame &frame = stack[depth - 1];
        if (frame.next >= last) {
            depth--;
            continue;
        }
        // The position is advanced before any push, so the walk resumes at the next candidate when
        // it comes back to this frame.
        const uint16_t j = frame.next++;
        enroll_capture &other = engine->captures[j];
        const qz_match *match = cell(engine, frame.from, j);
        if (other.placed || !is_accepted(match))
            continue;
        // Positions are chained along the path. If capture 1 was left unplaced and capture 2
        // matches both 0 and 1, then 2 is placed through 0, and 1 now follows through 2.
        qz_alignment *alignment =
            qz_alignment_combine(engine->captures[frame.from].alignment, qz_match_get_alignment(match));
        if (!alignment) {
            rc = QZ_RC_OUT_OF_MEMORY;
            break;
        }
        other.placed = 1;
        other.alignment = alignment;
        if (engine->background) {
            const qz_rc drawn = draw_capture(engine, &other, true);
            // A failed drawing does not stop the placing; the first error is kept and answered at
            // the end.
            rc = rc ? rc : drawn;
        }
        stack[depth++] = {j, 0};
    }
    free(stack);
    return rc;
}

// ---- Islands -----------------------------------------------------------------------------------------

bool in_some_match(const qz_match_list *list, const qz_template *templ)
{
    for (const qz_match_node *node = list->first; node; node = node->next)
        if (qz_match_get_template1(node->match) == templ || qz_match_get_template2(node->match) == templ)
            return true;
    return false;
}

// Wraps a template without accepted matches in an island of its own, since the match list gives no
// island for it.
bool append_single_island(qz_island_list *list, qz_template *templ)
{
    auto *node = static_cast<qz_island_node *>(malloc(sizeof(qz_island_node)));
    qz_island *island = qz_island_create();
    qz_subtemplate *subtemplate = island ? qz_subtemplate_create(templ, island, nullptr) : nullptr;
    const bool ok = node && subtemplate && qz_island_set_top_subtemplate(island, subtemplate) == QZ_RC_OK;
    // The local hold on the subtemplate ends here on both paths; on success the island keeps it.
    qz_subtemplate_delete(subtemplate);
    if (!ok) {
        free(node);
        qz_island_delete(island);
        return false;
    }
    node->island = island;
    list_push_back(list, node);
    return true;
}

// Carries the state of one outline walk through the traversal's context pointer.
struct OutlineWalk {
    const Engine *engine;
    const qz_template *current;
    island_outline *outline;
    bool failed;
};

int write_rect(qz_subtemplate_tree *, qz_subtemplate_leaf *leaf, qz_alignment *frame, void *context)
{
    auto *walk = static_cast<OutlineWalk *>(context);
    // build_outlines allocates no more than 255 rectangles per island, so writing must end at that
    // count.
    if (walk->outline->count == kMaxRects)
        return 1;
    const Engine *engine = walk->engine;
    qz_template *templ = qz_subtemplate_get_template(leaf->subtemplate);
    // The size of the latest image is the fallback for a template that is no longer a kept
    // capture, such as the duplicate just dropped.
    int16_t width = int16_t(engine->width), height = int16_t(engine->height);
    for (uint16_t k = 0; k < engine->stored; ++k)
        if (engine->captures[k].templ == templ) {
            width = int16_t(engine->captures[k].width);
            height = int16_t(engine->captures[k].height);
        }
    // The two flags are independent: the capture just dropped as a duplicate carries both.
    uint8_t flags = templ == walk->current ? QZ_ISLAND_RECT_CURRENT : 0;
    for (uint32_t k = 0; k < engine->listed_count; ++k)
        if (engine->listed[k].templ == templ && engine->listed[k].duplicate)
            flags |= QZ_ISLAND_RECT_DUPLICATE;

    island_rect &rect = walk->outline->rects[walk->outline->count++];
    // Each rectangle holds its template until qz_mte_delete_islands releases it.
    rect.templ = qz_template_retain(templ);
    // The corners run around the capture from its origin and are stored as x, y pairs, so corner 2
    // fills entries 4 and 5.
    const int16_t xs[4] = {0, width, width, 0}, ys[4] = {0, 0, height, height};
    for (int k = 0; k < 4; ++k)
        qz_alignment_transform_point_inverse(frame, xs[k], ys[k], &rect.corners[2 * k],
                                             &rect.corners[2 * k + 1]);
    rect.flags = flags;
    return 0;
}

qz_rc build_outlines(const Engine *engine, qz_island_list *list, const qz_template *current,
                     island_outline **out)
{
    // The zeroed array lets qz_mte_delete_islands clean up after a failure halfway, because
    // outlines not reached yet have count 0 and no rectangles. The list must not be empty, as
    // calloc may answer null for zero elements.
    auto *outlines = static_cast<island_outline *>(calloc(list->count, sizeof(island_outline)));
    if (!outlines)
        return QZ_RC_OUT_OF_MEMORY;
    uint32_t k = 0;
    for (qz_island_node *node = list->first; node; node = node->next, ++k) {
        uint32_t members = qz_island_get_nbr_of_subtemplates(node->island);
        members = members < kMaxRects ? members : kMaxRects;
        outlines[k].rects = static_cast<island_rect *>(calloc(members ? members : 1, sizeof(island_rect)));
        OutlineWalk walk = {engine, current, &outlines[k], false};
        if (!outlines[k].rects || qz_subtemplate_tree_traverse(qz_island_get_subtemplate_tree(node->island),
                                                               write_rect, &walk) != QZ_RC_OK) {
            qz_mte_delete_islands(outlines, int32_t(list->count));
            return QZ_RC_OUT_OF_MEMORY;
        }
    }
    *out = outlines;
    return QZ_RC_OK;
}

// Builds this run's islands, keeps the tops of the previous ones, and shows them through guide slot 1.
qz_rc report_islands(Engine *engine, const qz_template *current)
{
    qz_island_list list = {};
    if (qz_island_list_from_match_list(&engine->matches, &list) != QZ_RC_OK)
        return QZ_RC_OUT_OF_MEMORY;
    qz_island_list_sort(&list);
    // Captures that match nothing still have to be shown, so each gets its own island behind the
    // sorted ones.
    for (uint32_t k = 0; k < engine->listed_count; ++k)
        if (!in_some_match(&engine->matches, engine->listed[k].templ) &&
            !append_single_island(&list, engine->listed[k].templ)) {
            qz_island_list_delete(&list);
            return QZ_RC_OUT_OF_MEMORY;
        }
    // Carries the old tops over so that an island keeps its frame between runs. The walk goes
    // backwards: when two old islands have merged, the top of the one nearer the front is set last
    // and stays.
    for (qz_island_node *old = engine->islands.last; old; old = old->previous) {
        const qz_subtemplate *top = qz_island_get_top_subtemplate(old->island);
        if (!top)
            continue;
        const qz_template *templ = qz_subtemplate_get_template(top);
        for (qz_island_node *node = list.first; node; node = node->next) {
            qz_subtemplate_tree *tree = qz_island_get_subtemplate_tree(node->island);
            if (qz_subtemplate_leaf *leaf = qz_subtemplate_tree_find_leaf_for_template(tree, templ)) {
                if (qz_subtemplate_leaf_make_top_leaf(tree, leaf) != QZ_RC_OK) {
                    qz_island_list_delete(&list);
                    return QZ_RC_OUT_OF_MEMORY;
                }
                break;
            }
        }
    }
    qz_rc rc = QZ_RC_OK;
    if (list.count > 0) {
        island_outline *outlines = nullptr;
        rc = build_outlines(engine, &list, current, &outlines);
        // An answer of 1 leaves the outlines to be deleted here; with any other answer they stay
        // with the guide.
        if (rc == QZ_RC_OK && guide_islands(engine->callbacks, engine->session, outlines, list.count) == 1)
            qz_mte_delete_islands(outlines, int32_t(list.count));
    }
    qz_island_list_delete(&engine->islands);
    // The nodes move into the engine with this copy, so the local list is not deleted. That also
    // happens when the outlines failed.
    engine->islands = list;
    return rc;
}

// ---- Coverage ----------------------------------------------------------------------------------------

qz_rc measure_coverage(const Engine *engine, uint8_t *coverage)
{
    *coverage = 0;
    if (engine->stored == 0)
        return QZ_RC_OK;
    // Four corners for each stored capture is the upper limit; unplaced captures are skipped, and
    // count tells how many points were written.
    auto *points = static_cast<bal_point *>(malloc(sizeof(bal_point) * 4u * engine->stored));
    bal_polygon *hull = bal_polygon_create();
    if (!points || !hull) {
        free(points);
        bal_polygon_delete(hull);
        return QZ_RC_OUT_OF_MEMORY;
    }
    uint32_t count = 0;
    for (uint16_t k = 0; k < engine->stored; ++k) {
        const enroll_capture &capture = engine->captures[k];
        if (!capture.placed)
            continue;
        const int16_t w = int16_t(capture.width), h = int16_t(capture.height);
        const int16_t xs[4] = {0, 0, w, w}, ys[4] = {0, h, 0, h};
        for (int c = 0; c < 4; ++c, ++count)
            qz_alignment_transform_point(capture.alignment, xs[c], ys[c], &points[count].x, &points[count].y);
    }
    bal_convex_hull_from_points(hull, points, count);
    free(points);
    // An empty hull built from at least one point is taken as a lack of memory, not as zero
    // coverage.
    if (count > 0 && hull->count == 0) {
        bal_polygon_delete(hull);
        return QZ_RC_OUT_OF_MEMORY;
    }
    const int64_t area = bal_polygon_area(hull);
    // The percentage is worked out in 64 bits and capped, since an area beyond the full one would
    // otherwise not fit the byte: 300 percent is reported as 100.
    const int64_t percent = 100 * area / QZ_ENROLL_FULL_COVERAGE_AREA;
    *coverage = uint8_t(percent < 100 ? percent : 100);
    bal_polygon_delete(hull);
    return QZ_RC_OK;
}

// ---- The operations ----------------------------------------------------------------------------------

qz_rc engine_run(Engine *engine, qz_image *image, uint8_t *coverage)
{
    if (!image)
        return QZ_RC_INVALID_ARGUMENT;
    const uint32_t vres = qz_image_get_vertical_resolution(image);
    const uint32_t hres = qz_image_get_horizontal_resolution(image);
    // Both resolutions are divisors below, so zero has to be refused first.
    if (vres == 0 || hres == 0)
        return QZ_RC_INVALID_ARGUMENT;
    // Converts the size to 500 dpi: 300 rows at 1000 dpi become 150.
    const uint32_t height = uint32_t(kDpi) * qz_image_get_rows(image) / vres;
    const uint32_t width = uint32_t(kDpi) * qz_image_get_cols(image) / hres;
    // The outline and coverage code passes sizes as int16_t, so larger ones are refused here.
    if (height > INT16_MAX || width > INT16_MAX)
        return QZ_RC_INVALID_ARGUMENT;
    engine->height = uint16_t(height);
    engine->width = uint16_t(width);
    // Slot number stored must exist in the arrays, so a full engine refuses the image before
    // extraction.
    if (engine->stored >= engine->params.captures)
        return QZ_RC_CAPACITY;
    if (coverage)
        *coverage = 0;

    const uint16_t i = engine->stored;
    enroll_capture &capture = engine->captures[i];
    qz_template *templ = nullptr;
    qz_rc rc = engine->extractor->extract_template(engine->session, image, engine->finger,
                                                   engine->template_type, &templ);
    if (rc != QZ_RC_OK)
        return rc;
    if (!templ)
        return QZ_RC_INTERNAL;
    // From here the template has two holds, one in the list and one in the capture record, and
    // each failure path below has to drop both.
    if (!listed_append(engine, templ)) {
        qz_template_delete(templ);
        return QZ_RC_OUT_OF_MEMORY;
    }
    guide_event(engine->callbacks, engine->session, QZ_EVENT_ENROLL_PROCESSING, engine->finger);
    capture = {uint16_t(height), uint16_t(width), templ, 0, nullptr};

    qz_rc result = QZ_RC_OK;
    if (i == 0) {
        // The first capture defines the common frame, so its own alignment is zero and later
        // placements are relative to it.
        capture.alignment = qz_alignment_create(0, 0, 0);
        if (!capture.alignment) {
            clear_capture(&capture);
            qz_template_delete(engine->listed[--engine->listed_count].templ);
            return QZ_RC_OUT_OF_MEMORY;
        }
        capture.placed = 1;
        engine->stored = 1;
        if (engine->background) {
            // Centres the first capture: on a canvas 400 wide, a capture of 100 gets offset 150.
            engine->offset_x =
                (qz_image_get_cols(engine->background) + 2 * kCanvasMargin - int32_t(width)) / 2;
            engine->offset_y =
                (qz_image_get_rows(engine->background) + 2 * kCanvasMargin - int32_t(height)) / 2;
            result = draw_capture(engine, &capture, true);
        }
    } else {
        rc = match_against_kept(engine, i);
        if (rc != QZ_RC_OK) {
            // A capture that could not be matched with every kept one is not kept at all.
            clear_capture(&capture);
            qz_template_delete(engine->listed[--engine->listed_count].templ);
            return rc;
        }
        uint32_t accepted = 0;
        int32_t lies_on = -1;
        // Searches from the newest capture back and stops at the first near match, so lies_on
        // names the most recent capture that this one repeats. The accepted count is complete only
        // when no such capture was found, which is the only case that uses it.
        for (int32_t j = i - 1; j >= 0; --j) {
            const qz_match *match = cell(engine, uint32_t(j), i);
            if (!is_accepted(match))
                continue;
            accepted++;
            if (qz_alignment_within_limits_single(qz_match_get_alignment(match), QZ_ENROLL_DUPLICATE_DISTANCE,
                                                  QZ_ENROLL_DUPLICATE_ROTATION)) {
                lies_on = j;
                break;
            }
        }
        if (lies_on >= 0) {
            guide_event(engine->callbacks, engine->session, QZ_EVENT_ENROLL_OVERLAP, nullptr);
            if (lies_on == i - 1)
                guide_event(engine->callbacks, engine->session, QZ_EVENT_MOVE_MORE, engine->finger);
            // The slot was never counted as stored and the next capture will use the same index,
            // so its row and column must be empty again. The accepted matches stay in the list,
            // which lets the island report still show the duplicate.
            for (uint16_t j = 0; j < i; ++j) {
                clear_cell(engine, j, i);
                clear_cell(engine, i, j);
            }
            engine->listed[engine->listed_count - 1].duplicate = 1;
            // Drawing needs the alignment, so it comes before the record is cleared.
            if (capture.placed && engine->background)
                result = draw_capture(engine, &capture, true);
            clear_capture(&capture);
        } else {
            // The count goes up before place_from, which takes the newest capture from it.
            engine->stored++;
            if (capture.placed)
                result = place_from(engine, i);
            // Without an accepted match the capture hangs loose from the others, so the user is
            // asked to move less.
            if (accepted == 0)
                guide_event(engine->callbacks, engine->session, QZ_EVENT_MOVE_LESS, engine->finger);
            // Recentring at 5, 10, 15 and so on redraws the kept captures without showing them.
            // The highlighted drawing therefore follows it, so that the guide sees the new
            // position.
            if (engine->stored % kRecentreEvery == 0 && engine->background) {
                const qz_rc moved = recentre_canvas(engine);
                result = result ? result : moved;
            }
            if (capture.placed && engine->background) {
                const qz_rc drawn = draw_capture(engine, &capture, true);
                result = result ? result : drawn;
            }
        }
    }

    if (guide_has_islands(engine->callbacks)) {
        // The template pointer is still valid for a duplicate, because the list holds it after the
        // capture record was cleared.
        const qz_rc reported = report_islands(engine, templ);
        result = result ? result : reported;
    }
    if (coverage) {
        const qz_rc measured = measure_coverage(engine, coverage);
        result = result ? result : measured;
    }
    guide_progress(engine->callbacks, engine->session, engine->stored, engine->params.captures);
    // An error from placing, drawing, islands or coverage is answered only now, when the capture
    // has already been kept or dropped; such an error does not undo the run.
    return result;
}

uint16_t engine_get_nbr_of_captures(const Engine *engine)
{
    return engine->stored;
}

// Collects the union of the enrolled footprints and the first drawing error across the calls of
// draw_enrolled.
struct FinalPicture {
    Engine *engine;
    uint8_t *covered; // one byte per canvas pixel
    qz_rc rc;
};

void draw_enrolled(qz_template *templ, void *context)
{
    auto *final = static_cast<FinalPicture *>(context);
    Engine *engine = final->engine;
    for (uint16_t k = 0; k < engine->stored; ++k) {
        const enroll_capture &capture = engine->captures[k];
        // Compared as copies, not by address, since the result need not hold the very objects that
        // the captures do.
        if (!qz_template_is_copy(capture.templ, templ))
            continue;
        if (capture.placed) {
            const qz_rc rc = draw_capture(engine, &capture, false);
            final->rc = final->rc ? final->rc : rc;
            const int32_t rows = qz_image_get_rows(engine->canvas), cols = qz_image_get_cols(engine->canvas);
            const Footprint own = footprint(engine, capture.alignment, capture.width, capture.height);
            // The marks use the canvas's own layout, which stays valid because drawing replaces
            // the canvas by one of the same size.
            for (int32_t r = 0; r < rows; ++r)
                for (int32_t c = 0; c < cols; ++c)
                    if (own.covers(c, r))
                        final->covered[size_t(r) * size_t(cols) + size_t(c)] = 1;
        }
        break;
    }
}

// The last mosaic: the enrolled captures as they are, the rest of the canvas lightened.
qz_rc show_final_picture(Engine *engine, qz_template *result)
{
    if (!engine->canvas)
        return QZ_RC_OUT_OF_MEMORY;
    const size_t size = size_t(qz_image_get_rows(engine->canvas)) * size_t(qz_image_get_cols(engine->canvas));
    FinalPicture final = {engine, static_cast<uint8_t *>(calloc(size ? size : 1, 1)), QZ_RC_OK};
    if (!final.covered)
        return QZ_RC_OUT_OF_MEMORY;
    qz_rc rc = enroll_for_each_enrolled(result, draw_enrolled, &final);
    // The first error wins, and after one no picture is sent.
    rc = rc ? rc : final.rc;
    Picture picture;
    if (rc == QZ_RC_OK && canvas_pixels(engine->canvas, &picture)) {
        // Lightening waits until all footprints are marked, so a pixel shared by two captures
        // stays dark and no pixel is lightened twice.
        for (size_t k = 0; k < size; ++k)
            if (!final.covered[k])
                picture.pixels[k] = lightened(picture.pixels[k]);
        qz_image *image = picture_image(picture);
        free(picture.pixels);
        if (image)
            guide_image(engine->callbacks, engine->session, image);
        else
            rc = QZ_RC_OUT_OF_MEMORY;
        qz_image_delete(image);
    } else if (rc == QZ_RC_OK) {
        rc = QZ_RC_OUT_OF_MEMORY;
    }
    free(final.covered);
    return rc;
}

qz_rc engine_finalize(Engine *engine, uint8_t max_templates, qz_template **out)
{
    if (!out)
        return QZ_RC_INVALID_ARGUMENT;
    *out = nullptr;
    const uint32_t count = engine->stored;
    auto *templates = static_cast<qz_template **>(calloc(count ? count : 1, sizeof(qz_template *)));
    if (!templates)
        return QZ_RC_OUT_OF_MEMORY;
    // The array only borrows the templates, which is why it is freed alone once the selection is
    // done.
    for (uint32_t k = 0; k < count; ++k)
        templates[k] = engine->captures[k].templ;
    const enroll_selection selection = {max_templates, engine->params.max_template_size,
                                        engine->params.strict, engine->params.lock};
    qz_template *result = nullptr;
    // The kept captures are the first records, so their matches are the matrix's top-left corner.
    const qz_rc rc =
        enroll_select(templates, engine->matrix, engine->params.captures, count, &selection, &result);
    free(templates);
    if (rc != QZ_RC_OK)
        return rc;
    // The picture is feedback only: the multitemplate stands without it.
    if (engine->background)
        show_final_picture(engine, result);
    *out = result;
    return QZ_RC_OK;
}

void engine_delete(Engine *engine)
{
    // Another enrolment may have taken over the session's context, so it is removed only if it is
    // still this engine. The session is released further down and must not be used after that.
    if (qz_session_get_context(engine->session, QZ_CONTEXT_ENROLMENT) == engine)
        qz_session_remove_context(engine->session, QZ_CONTEXT_ENROLMENT);
    // Goes over the full capacity, not just the stored captures; unused slots are still zero from
    // calloc.
    for (uint32_t k = 0; k < engine->params.captures; ++k) {
        clear_capture(&engine->captures[k]);
        for (uint32_t l = 0; l < engine->params.captures; ++l)
            qz_match_delete(cell(engine, k, l));
    }
    for (uint32_t k = 0; k < engine->listed_count; ++k)
        qz_template_delete(engine->listed[k].templ);
    qz_match_list_delete(&engine->matches);
    qz_island_list_delete(&engine->islands);
    qz_image_delete(engine->canvas);
    qz_image_delete(engine->background);
    qz_finger_delete(engine->finger);
    qz_session_delete(engine->session);
    free(engine->captures);
    free(engine->matrix);
    free(engine->listed);
    free(engine);
}

// The public functions below reach the engine through this table, which
// qz_multitemplate_enroll_create stores in ops.
const enroll_engine_ops engine_ops = {engine_run, engine_get_nbr_of_captures, engine_finalize, engine_delete};

} // namespace

Engine *qz_multitemplate_enroll_create(qz_session *session, qz_finger *finger,
                                       const qz_quality_estimator *quality, const qz_extractor *extractor,
                                       const qz_verifier *verifier, const guide *callbacks,
                                       uint32_t template_type, const enroll_params *params)
{
    if (!enroll_arguments_valid(session, extractor, verifier, callbacks, params))
        return nullptr;
    // The square is computed in 64 bits and checked against size_t, so the matrix cannot be
    // allocated too small through a wrapped product.
    const uint64_t cells = uint64_t(params->captures) * params->captures;
    if (cells > SIZE_MAX / sizeof(qz_match *))
        return nullptr;
    auto *engine = static_cast<Engine *>(calloc(1, sizeof(Engine)));
    if (!engine)
        return nullptr;
    engine->captures = static_cast<enroll_capture *>(calloc(params->captures, sizeof(enroll_capture)));
    engine->matrix = static_cast<qz_match **>(calloc(size_t(cells), sizeof(qz_match *)));
    // engine_delete walks both arrays, so it cannot be used until both exist; up to here the parts
    // are freed by hand.
    if (!engine->captures || !engine->matrix) {
        free(engine->captures);
        free(engine->matrix);
        free(engine);
        return nullptr;
    }
    engine->ops = &engine_ops;
    engine->session = qz_session_retain(session);
    engine->finger = qz_finger_retain(finger);
    // This pointer and the three after it are stored without a retain, so what they point to must
    // outlive the engine.
    engine->quality = quality;
    engine->extractor = extractor;
    engine->verifier = verifier;
    engine->callbacks = callbacks;
    engine->template_type = template_type;
    engine->params = *params;
    // The parameters are copied without their background, so the retained pointer in
    // engine->background is the engine's only one and is released once.
    engine->params.background = nullptr;
    engine->background = qz_image_retain(params->background);
    engine->far_level = params->strict ? kStrictFarLevel : kFarLevel;
    // The canvas comes first, so an engine that failed to make one is never put in the session's
    // context.
    if ((engine->background && make_canvas(engine) != QZ_RC_OK) ||
        !qz_session_set_context(session, engine, QZ_CONTEXT_ENROLMENT, nullptr)) {
        engine_delete(engine);
        return nullptr;
    }
    // The guide sees the bare, brightened background before any capture arrives.
    if (engine->canvas)
        guide_image(callbacks, session, engine->canvas);
    return engine;
}

qz_rc qz_multitemplate_enroll_run(Engine *engine, qz_image *image, uint8_t *coverage)
{
    if (!engine)
        return QZ_RC_INVALID_ARGUMENT;
    return engine->ops->run(engine, image, coverage);
}

uint16_t qz_multitemplate_enroll_get_nbr_of_captures(const Engine *engine)
{
    return engine ? engine->ops->get_nbr_of_captures(engine) : 0;
}

qz_rc qz_multitemplate_enroll_finalize_template(Engine *engine, uint8_t max_templates, qz_template **templ)
{
    if (!engine) {
        // The output is nulled even without an engine, so a caller that tests only the template is
        // not misled.
        if (templ)
            *templ = nullptr;
        return QZ_RC_INVALID_ARGUMENT;
    }
    return engine->ops->finalize_template(engine, max_templates, templ);
}

void qz_multitemplate_enroll_delete(Engine *engine)
{
    if (engine)
        engine->ops->destroy(engine);
}

void qz_mte_delete_islands(island_outline *outlines, int32_t count)
{
    if (!outlines)
        return;
    // Releases the holds taken by write_rect. The count must be the number of islands the array
    // was made for; each outline's own count says how many rectangles were filled.
    for (int32_t k = 0; k < count; ++k) {
        for (uint32_t r = 0; r < outlines[k].count; ++r)
            qz_template_delete(outlines[k].rects[r].templ);
        free(outlines[k].rects);
    }
    free(outlines);
}
