#include "algorithm/match/spectral_rows.h"

namespace
{

typedef uint8_t Bytes16 __attribute__((vector_size(16)));
typedef uint16_t Halves16 __attribute__((vector_size(16)));
typedef int16_t SignedHalves16 __attribute__((vector_size(16)));
typedef uint32_t Words16 __attribute__((vector_size(16)));

} // namespace

const spectral_kernels spectral_portable_kernels = {
    spectral_lanes::sum_rows<Bytes16, Halves16, SignedHalves16, Words16>,
    spectral_lanes::span_cells<SignedHalves16>,
};
