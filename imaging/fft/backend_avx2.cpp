// Compiled with -mavx2. Every function it uses is static or a template over Lanes8, so the linker
// cannot hand AVX2 code to the other backend.
#include "imaging/fft/transform2d.h"

const fft::Backend fft::avx2_backend = make_backend<Lanes8>();
