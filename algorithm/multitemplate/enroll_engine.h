// The enrolment engine's record, shared by the engine and the capture loop that drives it.
#pragma once

#include "qz/alignment.h"
#include "qz/island.h"
#include "qz/match.h"
#include "qz/multitemplate_enroll.h"

typedef struct enroll_capture {
    uint16_t height; // at 500 dpi
    uint16_t width;
    qz_template *templ; // retained; null for a free record
    uint32_t placed;
    qz_alignment *alignment; // from the first capture's frame into this one's; null until placed
} enroll_capture;

typedef struct enroll_listed {
    qz_template *templ; // retained
    uint32_t duplicate;
} enroll_listed;

typedef struct enroll_engine_ops {
    qz_rc (*run)(struct qz_multitemplate_enroll *engine, qz_image *image, uint8_t *coverage);
    uint16_t (*get_nbr_of_captures)(const struct qz_multitemplate_enroll *engine);
    qz_rc (*finalize_template)(struct qz_multitemplate_enroll *engine, uint8_t max_templates,
                               qz_template **out);
    void (*destroy)(struct qz_multitemplate_enroll *engine);
} enroll_engine_ops;

struct qz_multitemplate_enroll {
    const enroll_engine_ops *ops;
    qz_session *session; // retained; the engine is its context 9
    qz_finger *finger;   // retained
    const qz_quality_estimator *quality;
    const qz_extractor *extractor;
    const qz_verifier *verifier;
    const guide *callbacks;
    uint32_t template_type;
    enroll_params params;     // its background is held below
    qz_image *canvas;         // the mosaic, or null
    qz_image *background;     // retained, or null
    enroll_capture *captures; // params.captures records; the kept ones come first
    uint16_t stored;
    enroll_listed *listed; // every capture's template in capture order
    uint32_t listed_count;
    uint32_t listed_capacity;
    qz_match **matrix;      // params.captures squared; (row j, column i) has template1 = capture j
    qz_match_list matches;  // the accepted ones, best first
    qz_island_list islands; // as reported after the last run
    uint16_t height;        // of the latest image at 500 dpi
    uint16_t width;
    int32_t offset_x; // of the first capture's origin on the canvas
    int32_t offset_y;
    uint32_t far_level;
};

// The coverage in percent that the capture loop requires: min(38800 x value / 87500, 100).
uint8_t enroll_required_coverage(uint32_t coverage);

// What creating an engine needs besides memory.
bool enroll_arguments_valid(const qz_session *session, const qz_extractor *extractor,
                            const qz_verifier *verifier, const guide *callbacks, const enroll_params *params);
