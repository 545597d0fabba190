/* The spectral matcher: superposes two block orientation fields, each given as a spectral template
 * (magic 5B DA, version 2, see qz_fusion_spectral_to_matcher), by a search over rotation and translation,
 * and scores the best superposition. Integer arithmetic only; it keeps no state and allocates nothing, so
 * any number of threads may match at once on their own work buffers.
 * Orientations count 512 per turn (256 per half turn); an alignment's rotation counts 256 per turn. */
#pragma once

#include "qz/api.h"
#include "qz/result.h"

/* False-accept levels of the spectral matcher; higher is stricter, level 0 accepts nothing. */
#define QZ_SPECTRAL_MAX_FAR_LEVEL 12

/* Flag word of qz_spectral_match. */
#define QZ_SPECTRAL_FLAG_SEED_ONLY 0x01u      /* score only the alignment given as the seed */
#define QZ_SPECTRAL_FLAG_ROW_SPANS 0x02u      /* square work grid, overlaps counted row by row */
#define QZ_SPECTRAL_FLAG_FULL_TURN 0x04u      /* search every rotation; threshold table B */
#define QZ_SPECTRAL_FLAG_FEATURES 0x08u       /* fill the feature record */
#define QZ_SPECTRAL_FLAG_RAW_SCORE 0x10u      /* feature word 0 is the best score as it is */
#define QZ_SPECTRAL_FLAG_WIDE_FINE 0x20u      /* fine-grid search radius 2 instead of 1 */
#define QZ_SPECTRAL_FLAG_NO_SUBSAMPLING 0x40u /* visit every cell in every stage */

/* The words of the feature record (unsigned 16 bits each). The caller sets CAPACITY to 18 and KIND to 0;
 * any other record is left alone. KIND comes back as 1 (score only) or 17 (score and statistics). */
enum {
    QZ_SPECTRAL_FEATURE_SCORE,
    QZ_SPECTRAL_FEATURE_CAPACITY,
    QZ_SPECTRAL_FEATURE_KIND,
    QZ_SPECTRAL_FEATURE_PAIRS,              /* overlapping valid cell pairs N */
    QZ_SPECTRAL_FEATURE_SIMILARITY,         /* mean cell similarity, 0..441 */
    QZ_SPECTRAL_FEATURE_PARTIAL_SIMILARITY, /* mean of angle plus wavelength similarity, 0..42 */
    QZ_SPECTRAL_FEATURE_PRODUCT,            /* mean |wavelength difference| x |angle difference| */
    QZ_SPECTRAL_FEATURE_ANGLE_DIFFERENCE,
    QZ_SPECTRAL_FEATURE_WAVELENGTH_DIFFERENCE,
    QZ_SPECTRAL_FEATURE_PROBE_ENTROPY_32, /* entropies in hundredths of a bit */
    QZ_SPECTRAL_FEATURE_ENROLLED_ENTROPY_32,
    QZ_SPECTRAL_FEATURE_PROBE_ENTROPY_8,
    QZ_SPECTRAL_FEATURE_ENROLLED_ENTROPY_8,
    QZ_SPECTRAL_FEATURE_WAVELENGTH_ENTROPY,
    QZ_SPECTRAL_FEATURE_ANGLE_ENTROPY,
    QZ_SPECTRAL_FEATURE_SIMILARITY_ENTROPY,
    QZ_SPECTRAL_FEATURE_WAVELENGTH_MODE,
    QZ_SPECTRAL_FEATURE_ANGLE_MODE,
    QZ_SPECTRAL_FEATURE_SIMILARITY_MODE,
    QZ_SPECTRAL_FEATURE_WORDS
};
#define QZ_SPECTRAL_FEATURE_CAPACITY_WORDS 18
#define QZ_SPECTRAL_FEATURE_KIND_SCORE 1
#define QZ_SPECTRAL_FEATURE_KIND_FULL 17

/* Carries the enrolled field onto the probe's: rotation in 1/256 turn, shift in pixels at 500 dpi (saturated
 * to 16 bits). A seed's shift is read in the probe's pixels, which are the same at 500 dpi. */
typedef struct qz_spectral_alignment {
    uint8_t rotation;
    int16_t x;
    int16_t y;
} qz_spectral_alignment;

/* Matches a probe spectral template against an enrolled one in `work`, which needs
 * qz_spectral_match_required_mem bytes at any alignment. `features` (QZ_SPECTRAL_FEATURE_WORDS words),
 * `decision` (0 at level 0, else 1 match, 2 non-match) and `alignment` may be NULL; with
 * QZ_SPECTRAL_FLAG_SEED_ONLY and an alignment, that alignment is the placement scored, else the search
 * starts afresh; either way it receives the best superposition. QZI_RC_INVALID_INPUT for a level outside
 * 0..12, an invalid template, a work grid too large or a too small work buffer; the decision is then 0.
 * Fields that cannot overlap enough are no failure: the score is 0 and the decision 2 (levels 1 to 12). */
QZ_API qzi_rc qz_spectral_match(void *work, uint32_t work_size, const uint8_t *enrolled,
                                uint32_t enrolled_size, const uint8_t *probe, uint32_t probe_size,
                                int far_level, uint16_t *features, int *decision,
                                qz_spectral_alignment *alignment, uint32_t flags);

/* The work memory that qz_spectral_match needs for these templates and flags; 0 when either template is
 * invalid or the work grid too large, 1 when the enrolled field resamples to an empty grid. */
QZ_API uint32_t qz_spectral_match_required_mem(const uint8_t *enrolled, uint32_t enrolled_size,
                                               const uint8_t *probe, uint32_t probe_size, uint32_t flags);

/* A rotation-free score: the best intersection of the two orientation histograms, at most the smaller
 * field's number of valid cells; 0 when `a` has no rows or no cols. QZI_RC_INVALID_INPUT for an invalid
 * template or a missing `score`. */
QZ_API qzi_rc qz_spectral_quick_match(const uint8_t *a, uint32_t a_size, const uint8_t *b, uint32_t b_size,
                                      uint16_t *score);

/* Decision 1 when the score is above the level's threshold (table B with QZ_SPECTRAL_FLAG_FULL_TURN),
 * else 2. QZI_RC_INVALID_INPUT for a missing `decision` or a level outside 1..12. */
QZ_API qzi_rc qz_spectral_decision(uint16_t score, int far_level, int *decision, uint32_t flags);

/* 1000 log2(x / 1000), interpolated between fixed points and extrapolated beyond 10 and 900. */
QZ_API int log2lut0to1(int x);
