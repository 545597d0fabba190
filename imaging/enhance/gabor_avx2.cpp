// Compiled with -mavx2. Everything it instantiates is static or a template over Lanes8, so the linker
// cannot hand AVX2 code to the portable kernels.
#include "imaging/enhance/gabor_kernels.h"

const gabor::Kernels gabor::avx2_kernels = make_kernels<fft::Lanes8>();
