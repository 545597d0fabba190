// The manager's record and the metadata readers, shared by enrolment and verification.
#pragma once

#include "algorithm/multitemplate/container.h"
#include "qz/multitemplate_manager.h"

struct qz_multitemplate_manager {
    uint32_t refs;
    qz_multitemplate *multitemplate;
    uint8_t max_templates;
    uint32_t header_value;
    uint8_t updates_allowed;
    uint8_t header_flag;
    uint32_t max_template_size;
    uint32_t incremental;
    void (*destroy)(qz_multitemplate_manager *);
};

// An instance's type-1 entry as stored; one shorter than its full size reads as all zero.
struct mtm_instance_entry {
    int16_t dx;
    int16_t dy;
    uint8_t rotation;
    uint8_t flags;
};

constexpr uint8_t kUnenrolledFlag = 1;

mtm_instance_entry mtm_read_instance_entry(const multitemplate_instance *instance);
// QZ_MTM_NO_ISLAND when the entry is missing or empty.
uint8_t mtm_read_island(const multitemplate_instance *instance);
bool mtm_is_enrolled(const multitemplate_instance *instance);
// The position-th enrolled instance in container order, or null.
const multitemplate_instance *mtm_enrolled_instance(const qz_multitemplate_manager *manager, uint32_t position);
// A new alignment from the instance's type-1 entry, or null when memory runs out.
qz_alignment *mtm_stored_alignment(const multitemplate_instance *instance);
// Whether the manager holds any unenrolled instance: enrolling a probe is then strict.
bool mtm_has_unenrolled(const qz_multitemplate_manager *manager);
