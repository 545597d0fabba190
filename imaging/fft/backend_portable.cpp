/*
 * Builds the shared 2-D transforms for the four-lane backend.
 */
#include "imaging/fft/transform2d.h"

const fft::Backend fft::portable_backend = make_backend<Lanes4>();
