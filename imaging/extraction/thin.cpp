#include <cstdlib>

#include "imaging/pixels.h"
#include "imaging/thinning.h"

// Both tables in one section, in source order: the restore table directly behind the delete table.
#define TABLE_SECTION section(".rodata.thin_codes")
#ifdef __clang__
#define ADJACENT __attribute__((TABLE_SECTION, no_sanitize("address")))
#else
#define ADJACENT __attribute__((TABLE_SECTION, no_reorder))
#endif

namespace
{

constexpr uint8_t kBackground = 1, kObject = 0, kTraced = 2;
constexpr uint8_t kNoMove = 5;

} // namespace

ADJACENT const uint8_t thin_delete_codes[BAL_THIN_CODES] = {
    0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 1, // 0..15
    0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, // 16..31
    0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 1, 1, // 32..47
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, // 48..63
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 1, 0, // 64..79
    1, 0, 1, 1, 1, 0, 0, 0, 1, 1, 1, 0, 1, 1, 0, 0, // 80..95
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 1, 0, 0, 0, 1, // 96..111
    1, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // 112..127
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // 128..143
    0, 0, 1, 1, 1, 0, 1, 1, 0, 0, 1, 0, 0, 0, 0, 1, // 144..159
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // 160..175
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, // 176..191
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 1, 0, // 192..207
    1, 0, 0, 0, 1, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, // 208..223
    1, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 1, 0, 0, 0, 0, // 224..239
    1, 0, 0, 0, 1, 0, 1, 0, 1, 1, 0, 0, 1, 0, 0, 0, // 240..255
};
ADJACENT const uint8_t thin_restore_codes[BAL_THIN_CODES] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, // 0..15
    0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, // 16..31
    0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // 32..47
    1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // 48..63
    0, 1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // 64..79
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // 80..95
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // 96..111
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // 112..127
    0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, // 128..143
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // 144..159
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // 160..175
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // 176..191
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // 192..207
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // 208..223
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // 224..239
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // 240..255
};

namespace
{

// The eight neighbours clockwise from up. A trace state names the direction of the last move: 1 up,
// 2 down, 4 left, 8 right, and their sums for the diagonals.
constexpr int kDy[8] = {-1, -1, 0, 1, 1, 1, 0, -1};
constexpr int kDx[8] = {0, 1, 1, 1, 0, -1, -1, -1};
constexpr int kStateOf[8] = {1, 9, 8, 10, 2, 6, 4, 5};
constexpr int kPositionOf[11] = {-1, 0, 4, -1, 6, 7, 5, -1, 2, 1, 3};

constexpr uint8_t chain_code(int dy, int dx)
{
    return uint8_t((dy + 1) + 4 * (dx + 1));
}

struct Image {
    uint8_t **lines;
    int rows, cols;

    // Beyond the image everything is background.
    uint8_t at(int y, int x) const
    {
        return y < 0 || y >= rows || x < 0 || x >= cols ? kBackground : lines[y][x];
    }
    uint8_t &operator()(int y, int x) const { return lines[y][x]; }

    int neighbourhood(int y, int x) const
    {
        return (at(y - 1, x - 1) != kBackground) << 7 | (at(y - 1, x) != kBackground) << 6 |
               (at(y - 1, x + 1) != kBackground) << 5 | (at(y, x - 1) != kBackground) << 4 |
               (at(y, x + 1) != kBackground) << 3 | (at(y + 1, x - 1) != kBackground) << 2 |
               (at(y + 1, x) != kBackground) << 1 | (at(y + 1, x + 1) != kBackground);
    }

    bool isolated(int y, int x) const { return neighbourhood(y, x) == 0; }
};

struct Contour {
    Contour *previous, *next;
    uint32_t start, length;
    bool done;
    int row, col, state;
};

struct Chains {
    uint8_t *codes;
    uint32_t used, capacity;
};

// Follows the contour from (y, x), marking it, and appends its codes: first 5, then one per move. The trace
// stops where it would repeat its first move, where no neighbour is object, or where the buffer is full.
uint32_t trace(const Image &image, int y, int x, int state, Chains &chains)
{
    uint8_t *codes = chains.codes + chains.used;
    const uint32_t room = chains.capacity - chains.used;
    if (room == 0)
        return 0;
    uint32_t length = 0;
    codes[length++] = kNoMove;
    image(y, x) = kTraced;

    const int start_y = y, start_x = x;
    int first_move = -1;
    while (length < room) {
        const int position = kPositionOf[state];
        const bool straight = state == 1 || state == 2 || state == 4 || state == 8;
        const int from = position + (straight ? 7 : 6), count = straight ? 6 : 7;
        int move = -1;
        for (int k = 0; k < count && move < 0; k++) {
            const int candidate = (from + k) & 7;
            if (image.at(y + kDy[candidate], x + kDx[candidate]) != kBackground)
                move = candidate;
        }
        if (move < 0)
            break;
        if (y == start_y && x == start_x && move == first_move) {
            length--; // the move that came back to the start
            break;
        }
        if (first_move < 0)
            first_move = move;
        y += kDy[move];
        x += kDx[move];
        state = kStateOf[move];
        codes[length++] = chain_code(kDy[move], kDx[move]);
        image(y, x) = kTraced;
    }
    chains.used += length;
    return length;
}

void retrace(const Image &image, Contour &contour, Chains &chains)
{
    contour.start = chains.used;
    contour.length = trace(image, contour.row, contour.col, contour.state, chains);
}

// Walks a contour's pixels in chain order.
template <typename Visit>
void walk(const Contour &contour, const Chains &chains, Visit visit)
{
    int y = contour.row, x = contour.col;
    for (uint32_t i = 0; i < contour.length; i++) {
        const uint8_t code = chains.codes[contour.start + i];
        y += code % 4 - 1;
        x += code / 4 - 1;
        visit(i, y, x);
    }
}

// Peels one layer off the contour and answers how many pixels it removed for good. Only real changes count,
// so that the passes stop: a pixel of two contours that one removes and the other restores counts for
// neither in the sum.
int64_t peel(const Image &image, const Contour &contour, const Chains &chains)
{
    struct Pending {
        int y, x;
        bool remove;
    };
    Pending pending[3];
    int64_t removed = 0;
    const auto decide = [&](const Pending &p) {
        uint8_t &pixel = image(p.y, p.x);
        if (p.remove) {
            // A pixel that the walk passes twice (a spur, or a pixel of two contours) counts once.
            removed += pixel != kBackground;
            pixel = kBackground;
        } else if (pixel == kTraced) {
            pixel = kObject;
        }
    };
    // Each pixel is decided two steps later, so that its neighbours along the chain still count as object.
    walk(contour, chains, [&](uint32_t i, int y, int x) {
        pending[i % 3] = {y, x, thin_delete_codes[image.neighbourhood(y, x)] != 0};
        if (i >= 2)
            decide(pending[(i - 2) % 3]);
    });
    if (contour.length >= 2)
        decide(pending[(contour.length - 2) % 3]);
    decide(pending[(contour.length - 1) % 3]);

    walk(contour, chains, [&](uint32_t, int y, int x) {
        if (image(y, x) == kBackground && thin_restore_codes[image.neighbourhood(y, x)]) {
            image(y, x) = kObject;
            removed--;
        }
    });
    return removed;
}

// The next start: an object pixel right of, left of, below or above a removed one, that is not alone.
bool find_new_start(const Image &image, Contour &contour, const Chains &chains)
{
    struct Side {
        int dy, dx, state;
    };
    constexpr Side kSides[4] = {{0, 1, 9}, {0, -1, 6}, {1, 0, 10}, {-1, 0, 5}};
    bool found = false;
    int row = 0, col = 0, state = 0;
    walk(contour, chains, [&](uint32_t, int y, int x) {
        if (found || image(y, x) != kBackground)
            return;
        for (const Side &side : kSides) {
            const int ny = y + side.dy, nx = x + side.dx;
            if (image.at(ny, nx) != kBackground && !image.isolated(ny, nx)) {
                row = ny, col = nx, state = side.state;
                found = true;
                return;
            }
        }
    });
    if (found) {
        contour.row = row;
        contour.col = col;
        contour.state = state;
    }
    return found;
}

void release(Contour *first)
{
    while (first != nullptr) {
        Contour *next = first->next;
        free(first);
        first = next;
    }
}

} // namespace

qzi_rc bal_contour_thin_scale(uint8_t **rows_of_pixels, int rows, int cols, int)
{
    const size_t count = imaging::pixel_count(rows, cols);
    if (count == 0)
        return QZ_RC_OK;
    const Image image = {rows_of_pixels, rows, cols};
    // Object is any value but 1; the trace starts only from 0 and marks with 2.
    for (int y = 0; y < rows; y++)
        for (int x = 0; x < cols; x++)
            if (image(y, x) != kBackground)
                image(y, x) = kObject;

    Chains chains = {imaging::allocate<uint8_t>(rows, cols), 0,
                     uint32_t(imaging::lesser<size_t>(count, UINT32_MAX))};
    if (chains.codes == nullptr)
        return QZ_RC_OUT_OF_MEMORY;

    Contour *first = nullptr, *last = nullptr;
    const int end = ((cols - 4) & ~1) + 4;
    for (int r = 2; r < rows - 2; r += 2) {
        for (int c = 2; c < end; c += 2) {
            int start = -1;
            if (image(r, c - 1) == kObject && image(r, c - 2) == kBackground)
                start = c - 1;
            else if (image(r, c - 1) == kBackground && image(r, c) == kObject)
                start = c;
            if (start < 0)
                continue;
            Contour *contour = static_cast<Contour *>(malloc(sizeof(Contour)));
            if (contour == nullptr) {
                release(first);
                free(chains.codes);
                return QZ_RC_OUT_OF_MEMORY;
            }
            *contour = {last, nullptr, 0, 0, false, r, start, 9};
            (last != nullptr ? last->next : first) = contour;
            last = contour;
            retrace(image, *contour, chains);
        }
    }

    // Each pass removes as many object pixels as its total, so the passes end.
    for (int64_t total = 1; total != 0;) {
        total = 0;
        for (Contour *contour = last; contour != nullptr; contour = contour->previous) {
            if (contour->done)
                continue;
            if (contour->length == 0) {
                contour->done = true;
                continue;
            }
            const int64_t removed = peel(image, *contour, chains);
            if (removed == 0 || !find_new_start(image, *contour, chains))
                contour->done = true;
            total += removed;
        }
        chains.used = 0;
        for (Contour *contour = first; contour != nullptr; contour = contour->next)
            if (!contour->done)
                retrace(image, *contour, chains);
    }
    release(first);
    free(chains.codes);
    return QZ_RC_OK;
}

qzi_rc bal_contour_thin(uint8_t **rows_of_pixels, int rows, int cols)
{
    return bal_contour_thin_scale(rows_of_pixels, rows, cols, 1);
}
