// Compiled with -mavx2.
#include "algorithm/match/spectral_rows.h"

namespace
{

typedef uint8_t Bytes32 __attribute__((vector_size(32)));
typedef uint16_t Halves32 __attribute__((vector_size(32)));
typedef int16_t SignedHalves32 __attribute__((vector_size(32)));
typedef uint32_t Words32 __attribute__((vector_size(32)));

} // namespace

const spectral_kernels spectral_avx2_kernels = {
    spectral_lanes::sum_rows<Bytes32, Halves32, SignedHalves32, Words32>,
    spectral_lanes::span_cells<SignedHalves32>,
};
