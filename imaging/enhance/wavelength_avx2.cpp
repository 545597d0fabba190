// Compiled with -mavx2. Everything it instantiates is static or a template over Lanes8, so the linker
// cannot hand AVX2 code to the portable kernels.
#include "imaging/enhance/wavelength_spectrum.h"

const wavelength::Kernels wavelength::avx2_kernels = make_kernels<fft::Lanes8>();
