// The spectral part (C1) of ehm and fusion templates, and the spectral template made from it.
#pragma once

#include "qz/fusion.h"

constexpr uint16_t TEMPLATE_DPI = 500;

// The header of a spectral template. Cells of {orientation, wavelength} follow, then any fine grid.
enum SpectralOffset {
    SPECTRAL_MAGIC_AT = 0,
    SPECTRAL_VERSION_AT = 2,
    SPECTRAL_CELL_SIZE_AT = 3,
    SPECTRAL_RESOLUTION_AT = 4,
    SPECTRAL_COLS_AT = 6,
    SPECTRAL_ROWS_AT = 7,
    SPECTRAL_CHECK_AT = 9, // makes the exclusive-or of all bytes zero
    SPECTRAL_HEADER_SIZE = 10,
};
constexpr uint16_t SPECTRAL_MAGIC = 0x5BDA;
constexpr uint8_t SPECTRAL_VERSION = 2;

inline bool fields_match(const qz_field_block &orientation, const qz_field_block *frequency)
{
    return frequency && orientation.rows && orientation.cols && frequency->rows == orientation.rows &&
           frequency->cols == orientation.cols;
}

// Writes the part for two matching fields into a new buffer; `with_fine` needs both fine grids.
qzi_rc spectral_part_encode(const qz_field_block &orientation, const qz_field_block &frequency,
                            bool with_fine, uint8_t **part, uint32_t *length);
