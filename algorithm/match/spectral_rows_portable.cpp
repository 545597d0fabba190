/*
 * Instantiates the shared row loops for 16-byte vectors and picks, for all callers, between that
 * table and the AVX2 one.
 */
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
    spectral_lanes::sample_row,
};

const spectral_kernels &spectral_chosen_kernels()
{
#ifdef __x86_64__
    // The processor is asked once, on the first call; later calls return the same table.
    static const spectral_kernels &chosen =
        __builtin_cpu_supports("avx2") ? spectral_avx2_kernels : spectral_portable_kernels;
    return chosen;
#else
    return spectral_portable_kernels;
#endif
}
