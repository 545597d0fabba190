/* The match-on-card matcher: compares two ISO compact cards by growing a cluster of minutia pairs whose
 * neighbourhoods agree. It works in two stages, so that the reference could live on a smart card, and keeps
 * no state: any number of threads may match at once.
 * Coordinates are card units (0.1 mm, y downwards); angles count 256 per turn, counter-clockwise. */
#pragma once

#include "qz/api.h"
#include "qz/result.h"

#define QZ_MOC_MAX_MINUTIAE 64         /* per side; larger cards are pruned */
#define QZ_MOC_MAX_REFERENCE_SIZE 2370 /* a reference of n minutiae takes 258 + 33 n bytes */
#define QZ_MOC_ENROLL_WORK_SIZE 1026
#define QZ_MOC_VERIFY_WORK_SIZE 2048
#define LC_PRUNE_SCRATCH_SIZE 768
#define LC_NO_PAIR 255

/* False-accept levels; higher is stricter. */
#define QZ_MOC_MIN_FAR_LEVEL 1
#define QZ_MOC_MAX_FAR_LEVEL 12

/* Search every rotation instead of an eighth of a turn either way. */
#define QZ_MOC_FLAG_ANY_ROTATION 0x1u
/* `score` points to a feature record of QZ_MOC_FEATURE_WORDS words. */
#define QZ_MOC_FLAG_FEATURES 0x2u

/* The words of a feature record. The caller sets CAPACITY to QZ_MOC_FEATURE_WORDS - 1 and FILLED to 0; any
 * other record receives only the score. FILLED comes back as 1 (no cluster was found: the score alone) or
 * 11 (the score and all that follows FILLED). */
enum {
    QZ_MOC_FEATURE_SCORE,
    QZ_MOC_FEATURE_CAPACITY,
    QZ_MOC_FEATURE_FILLED,
    QZ_MOC_FEATURE_LINKS,
    QZ_MOC_FEATURE_PAIRS,
    QZ_MOC_FEATURE_SPREAD,
    QZ_MOC_FEATURE_AREA,
    QZ_MOC_FEATURE_PROBE_MINUTIAE,
    QZ_MOC_FEATURE_PROBE_DISCOUNTED,
    QZ_MOC_FEATURE_PROBE_INSIDE,
    QZ_MOC_FEATURE_REFERENCE_MINUTIAE,
    QZ_MOC_FEATURE_REFERENCE_DISCOUNTED,
    QZ_MOC_FEATURE_REFERENCE_INSIDE,
    QZ_MOC_FEATURE_WORDS
};

typedef struct lc_minutia {
    uint8_t x;
    uint8_t y;
    uint8_t angle;
    uint8_t quality; /* quality in the high nibble, wavelength code in the low one; 0xF0 when unknown */
} lc_minutia;

/* Carries a reference point (x, y) to the probe's (x cos r - y sin r + dx, x sin r + y cos r + dy).
 * The rotation r is a reference minutia's angle minus its probe minutia's. All 0 when nothing is paired. */
typedef struct qz_moc_alignment {
    uint8_t rotation;
    int16_t dx;
    int16_t dy;
} qz_moc_alignment;

/* Receives the reference piece by piece, in order. Answers 0, or anything else for a failure. */
typedef int (*qz_moc_store_fn)(void *reference, uint16_t offset, const void *data, uint16_t length);

/* The store callback for a buffer of QZ_MOC_MAX_REFERENCE_SIZE bytes; answers 1 for a piece beyond it. */
QZ_API int moc_store_bytes(void *reference, uint16_t offset, const void *data, uint16_t length);

/* Builds the reference of a card and hands it to `store`, which receives `reference` as it is given here.
 * `work` needs QZ_MOC_ENROLL_WORK_SIZE bytes (else QZI_RC_WORK_MEMORY); more means fewer pieces.
 * A capacity below QZ_MOC_MAX_REFERENCE_SIZE answers QZI_RC_BUFFER_TOO_SMALL with that size in
 * `reference_size`. Other failures: those of lc_prune, QZI_RC_STORE_FAILED. Allocates nothing. */
QZ_API qzi_rc qz_moc_enroll(void *work, uint32_t work_size, const uint8_t *card, uint32_t card_size,
                            void *reference, uint16_t capacity, uint16_t *reference_size,
                            qz_moc_store_fn store);

/* Matches a probe card against a reference. `work` needs QZ_MOC_VERIFY_WORK_SIZE bytes at any alignment
 * (else QZI_RC_WORK_MEMORY). `decision` (1 accept, 0 reject) and `alignment` may be NULL; `far_level` counts
 * only with a decision (QZI_RC_INVALID_ARGUMENT when out of range). Other failures: those of lc_prune, and
 * QZI_RC_CORRUPT_REFERENCE. A failure writes no output. Allocates nothing. */
QZ_API qzi_rc qz_moc_verify(void *work, uint32_t work_size, const uint8_t *reference, uint32_t reference_size,
                            const uint8_t *probe, uint32_t probe_size, uint16_t *score, int far_level,
                            int *decision, qz_moc_alignment *alignment, uint32_t flags);

/* Decision 1 when the score reaches the level's threshold, else 0. QZI_RC_INVALID_ARGUMENT for a level out
 * of range or a missing `decision`. */
QZ_API qzi_rc qz_moc_decision_from_score(uint16_t score, int far_level, int *decision);

/* qz_moc_enroll and qz_moc_verify in memory of their own: their codes, or QZ_RC_OUT_OF_MEMORY. */
QZ_API qzi_rc linked_cluster_match_iso_compact_card(const uint8_t *reference_card, uint32_t reference_size,
                                                    const uint8_t *probe_card, uint32_t probe_size,
                                                    uint16_t *score, int far_level, int *decision,
                                                    qz_moc_alignment *alignment, uint32_t flags);
/* The same without decision, alignment and flags. */
QZ_API qzi_rc linked_cluster_match_iso_compact_card_score(const uint8_t *reference_card,
                                                          uint32_t reference_size, const uint8_t *probe_card,
                                                          uint32_t probe_size, uint16_t *score);
/* The same as qz_moc_decision_from_score. */
QZ_API qzi_rc linked_cluster_decision_from_score(uint16_t score, int far_level, int *decision);

/* Reads a card's minutiae; of more than `max_minutiae` it keeps the central, reliable ones. `scratch` needs
 * LC_PRUNE_SCRATCH_SIZE bytes and `minutiae` room for `max_minutiae`. `has_proprietary` becomes 1 when the
 * card carries quality bytes. QZI_RC_INVALID_RECORD when there is no minutiae object, when it is not 0 to 255
 * whole minutiae, or when the quality bytes are not as many. */
QZ_API qzi_rc lc_prune(const uint8_t *card, uint32_t card_size, uint8_t max_minutiae, void *scratch,
                       lc_minutia *minutiae, uint8_t *count, uint8_t *has_proprietary);

/* Finds minutiae that are probably one artefact: ridge endings facing each other across a gap (value: their
 * distance) and near duplicates (their distance + 20). `values` receives each minutia's smallest value, or
 * LC_NO_PAIR. */
QZ_API void lc_find_minutiae_pairs(const lc_minutia *minutiae, uint8_t count, uint8_t *values);

/* 1 when the card is the template that the extractor gives for the dummy image, else 0. */
QZ_API int lc_origin_is_dummy(const uint8_t *card, uint32_t card_size);

/* The 8-bit angle of the point (x, y), rounded more closely than by atan2_; 0 for the origin. */
QZ_API uint8_t atan2f_(int16_t y, int16_t x);
