// The factory's phase-check record: serial numbers and the verdicts of the production stations.
#pragma once

#include <stddef.h>
#include <stdint.h>

constexpr size_t PHASE_CHECK_BYTES = 300;
constexpr size_t PHASE_CHECK_SN_SIZE = 24;
constexpr int PHASE_CHECK_STATIONS = 15;

struct PhaseCheck {
    uint8_t bytes[PHASE_CHECK_BYTES];
    bool valid; // the magic matched; a record that cannot be read whole is not
};

PhaseCheck read_phase_check();

// The serial number, or "Invalid sn1" / "Invalid sn2" with -1.
int getSn1(const PhaseCheck &record, char out[PHASE_CHECK_SN_SIZE + 1]);
int getSn2(const PhaseCheck &record, char out[PHASE_CHECK_SN_SIZE + 1]);
