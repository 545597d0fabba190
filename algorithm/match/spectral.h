// The steps of the spectral matcher, shared by its search, its tests and its fuzzer.
#pragma once

#include "qz/spectral.h"

constexpr int SPECTRAL_FINE = 3; // fine cells per coarse cell, each way
constexpr int SPECTRAL_CELL_BYTES = 2;
enum { SPECTRAL_ANGLE, SPECTRAL_WAVELENGTH };

// A work grid beyond this many cells a side is refused, as no template grid can be larger.
constexpr uint32_t SPECTRAL_MAX_GRID = 255;
// The largest scale that such a grid allows (a grid of one cell and 255 work cells a side).
constexpr uint32_t SPECTRAL_MAX_SCALE = 32 * (SPECTRAL_MAX_GRID + 1) - 1;
constexpr int SPECTRAL_MAX_SPAN_ROWS = 80;
constexpr uint32_t SPECTRAL_MIN_WORK_SIZE = 48;
constexpr int SPECTRAL_MAX_SIMILARITY = 21; // of one cell's angle, and of its wavelength
constexpr int SPECTRAL_HISTOGRAM_BINS = 12;

// A spectral template as read.
struct spectral_template {
    const uint8_t *cells; // rows x cols cells of {angle, wavelength}
    const uint8_t *fine;  // 3 rows x 3 cols cells, or NULL
    uint16_t resolution;
    uint8_t cell_size;
    uint8_t cols;
    uint8_t rows;
    uint8_t trailing; // 0 when there is no trailing byte
    bool has_trailing;
};

// Answers false for an invalid template: a wrong magic, version or length, a failing check, a zero cell
// size or a zero resolution.
bool spectral_template_parse(const uint8_t *data, uint32_t size, spectral_template *parsed);

// The work grid that the enrolled field is resampled into, and the work memory of a match. Every stage
// and both entry points take their sizes from here.
struct spectral_geometry {
    uint32_t scale; // k: enrolled cells to probe cells, in 1/32
    uint32_t cols;  // A
    uint32_t rows;  // B
    uint32_t work_size;
};

// False when the work grid would be larger than SPECTRAL_MAX_GRID a side.
bool spectral_work_geometry(const spectral_template &enrolled, const spectral_template &probe, uint32_t flags,
                            spectral_geometry *geometry);

// A grid of cells.
struct spectral_field {
    const uint8_t *cells;
    int cols;
    int rows;
};

// Room after the spans of the last row, which the search reads a vector at a time (zeros).
constexpr int SPECTRAL_SPAN_PADDING = 16;

struct spectral_extent {
    uint32_t area; // as answered; 0 leaves the rest undefined
    int top, bottom, left, right;
    bool has_spans;
    int16_t first[SPECTRAL_MAX_SPAN_ROWS + SPECTRAL_SPAN_PADDING]; // per row from top: first valid column,
                                                                   // cols when none
    int16_t last[SPECTRAL_MAX_SPAN_ROWS + SPECTRAL_SPAN_PADDING];  // last valid column, first - 1 when none
};

// The bounding-box area of the valid cells; 0 when there are none, when the bottom one lies below row 79
// or when they all lie in one column. Row spans are kept with `spans`.
uint32_t spectral_field_extent(const spectral_field &field, bool spans, spectral_extent *extent);

// Resamples the enrolled field into `work` (cols x rows cells), rotated by `rotation` (1/512 turn) about
// its centre, scaled by `scale` and shifted by (sx, sy) in 1/32 cell. A scale of 0 or above
// SPECTRAL_MAX_SCALE leaves the work grid empty.
void spectral_transform_field(const spectral_field &enrolled, uint32_t scale, int rotation, int sx, int sy,
                              uint8_t *work, int cols, int rows);

// The same, and the resampled field's extent as spectral_field_extent takes it, with its answer.
uint32_t spectral_resample_field(const spectral_field &enrolled, uint32_t scale, int rotation, int sx, int sy,
                                 uint8_t *work, int cols, int rows, bool spans, spectral_extent *extent);

// One side of a placement: a field and its extent. No placement overlaps an empty extent.
struct spectral_side {
    spectral_field field;
    const spectral_extent *extent;
};

// The weight of an overlap's size in its score, with that of each count of pairs below
// SPECTRAL_CACHED_PAIRS kept once worked out: a search meets the same counts over and over.
constexpr uint32_t SPECTRAL_CACHED_PAIRS = 1024;
struct spectral_weight {
    uint32_t weight;
    uint16_t by_pairs[SPECTRAL_CACHED_PAIRS]; // UINT16_MAX until worked out; no size weight is as large
};

void spectral_weight_init(spectral_weight *weight, uint32_t value);

// The score of the work field placed with its cell (0, 0) over the probe's cell (dx, dy), 0..32767:
// 0 unless at least `min_overlap` pairs of valid cells overlap. `pairs` receives their number (estimated
// when subsampled). Unless subsampled, a placement whose overlap is too small to score above `to_beat`
// answers 0 (and 0 pairs) without being summed.
uint16_t spectral_correlate(const spectral_side &work, const spectral_side &probe, int dx, int dy,
                            uint32_t min_overlap, spectral_weight *weight, bool subsample, uint16_t to_beat,
                            uint32_t *pairs);

// The same score from every cell; fills words 2 to 18 of `features` (kind 17) when it is given.
uint16_t spectral_correlate_full(const spectral_side &work, const spectral_side &probe, int dx, int dy,
                                 uint32_t min_overlap, spectral_weight *weight, uint16_t *features);

// Counts valid cells by angle in 12 bins of about 21 units.
void spectral_orientation_histogram(const spectral_field &field, uint32_t histogram[SPECTRAL_HISTOGRAM_BINS]);

// The intersection of histogram a, shifted by `shift` bins, with b.
uint32_t spectral_histogram_intersection(const uint32_t a[SPECTRAL_HISTOGRAM_BINS],
                                         const uint32_t b[SPECTRAL_HISTOGRAM_BINS], int shift);

// floor(sqrt(x)) for every 64-bit x.
uint32_t spectral_sqrt64(uint64_t x);
