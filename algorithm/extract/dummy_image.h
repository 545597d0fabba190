// The dummy image, as a caller would hand it in.
#pragma once

#include <stdint.h>

// Writes the 16 x 16 pixels.
void bal_origin_fill_dummy_image(uint8_t *pixels);
