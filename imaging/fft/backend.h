// The 2-D transforms, built once per vector width. Every backend gives the same bits.
#pragma once

#include "imaging/fft.h"

namespace fft
{

struct TransformPair {
    fftn2d_fn forward;
    fftni2d_fn inverse;
};

struct Backend {
    TransformPair size32, size128, size256;
};

// Four lanes; runs on any processor.
extern const Backend portable_backend;

#ifdef __x86_64__
// Eight lanes. Baseline x86-64 has no 32-bit vector multiplication, so this is twice as fast or more.
extern const Backend avx2_backend;
#endif

} // namespace fft
