// Compiled with -mavx2.
#include <immintrin.h>

#include "algorithm/match/spectral_rows.h"

namespace
{

typedef uint8_t Bytes32 __attribute__((vector_size(32)));
typedef uint16_t Halves32 __attribute__((vector_size(32)));
typedef int16_t SignedHalves32 __attribute__((vector_size(32)));
typedef uint32_t Words32 __attribute__((vector_size(32)));

// Eight cells at once: their positions in 32-bit lanes, and the enrolled cells gathered.
void sample_row(const spectral_sampler &sampler, int32_t column, int32_t row, uint8_t *out, int *start, int *end)
{
    const int cols = sampler.work_cols;
    const int32_t cells = sampler.cols * sampler.rows;
    // With no cells, `last` would be -1 and the read of the last cell would fall before the field.
    if (cells == 0) {
        memset(out, 0, size_t(2 * cols));
        *start = *end = cols;
        return;
    }
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    __m256i x_at = _mm256_add_epi32(_mm256_set1_epi32(column),
                                    _mm256_mullo_epi32(lane, _mm256_set1_epi32(sampler.column_step)));
    __m256i y_at =
        _mm256_add_epi32(_mm256_set1_epi32(row), _mm256_mullo_epi32(lane, _mm256_set1_epi32(sampler.row_step)));
    const __m256i x_step = _mm256_set1_epi32(8 * sampler.column_step);
    const __m256i y_step = _mm256_set1_epi32(8 * sampler.row_step);
    const __m128i shift = _mm_cvtsi32_si128(sampler.shift);
    const __m256i width = _mm256_set1_epi32(sampler.cols), height = _mm256_set1_epi32(sampler.rows);
    const __m256i none = _mm256_set1_epi32(-1);
    // A cell is read as four bytes: the field's last cell, whose read would pass its end, is taken apart.
    const int32_t last = cells - 1;
    const __m256i last_index = _mm256_set1_epi32(last);
    const __m256i last_cell = _mm256_set1_epi32(sampler.cells[2 * last] | sampler.cells[2 * last + 1] << 8);
    const __m256i angle_byte = _mm256_set1_epi32(0xFF), wavelength_byte = _mm256_set1_epi32(0xFF00);
    const __m256i turn = _mm256_set1_epi32(sampler.rotation);
    int first = -1, final = -1;
    for (int i = 0; i < cols; i += 8) {
        // The arithmetic shift rounds down, so a numerator just below zero gives -1, not 0, and
        // fails the test against `none`.
        const __m256i x = _mm256_sra_epi32(x_at, shift), y = _mm256_sra_epi32(y_at, shift);
        const __m256i inside =
            _mm256_and_si256(_mm256_and_si256(_mm256_cmpgt_epi32(width, x), _mm256_cmpgt_epi32(x, none)),
                             _mm256_and_si256(_mm256_cmpgt_epi32(height, y), _mm256_cmpgt_epi32(y, none)));
        const __m256i index = _mm256_add_epi32(_mm256_mullo_epi32(y, width), x);
        // `inside` is needed too, since a position off the field can yield the last index: with 10
        // columns and 4 rows, x = -1 and y = 4 give 39.
        const __m256i at_last = _mm256_and_si256(_mm256_cmpeq_epi32(index, last_index), inside);
        // The scale of 2 turns cell indices into byte offsets. Lanes with a clear mask are not
        // read and stay zero, so indices off the field touch no memory.
        const __m256i gathered = _mm256_mask_i32gather_epi32(_mm256_setzero_si256(),
                                                             reinterpret_cast<const int *>(sampler.cells), index,
                                                             _mm256_andnot_si256(at_last, inside), 2);
        const __m256i cell = _mm256_blendv_epi8(gathered, last_cell, at_last);
        // The angle wraps within its byte: 250 turned by 10 gives 4, the carry masked off and the
        // wavelength taken from the unturned cell. The masks also drop the neighbouring cell in
        // the upper two bytes, which would make the packing below saturate.
        const __m256i turned =
            _mm256_or_si256(_mm256_and_si256(_mm256_add_epi32(cell, turn), angle_byte),
                            _mm256_and_si256(cell, wavelength_byte));
        const __m256i kept = _mm256_and_si256(turned, inside);
        // Packing works within each 128-bit half, which leaves cells 0 to 3 in quarter 0 and 4 to
        // 7 in quarter 2; 0x08 joins the two.
        const __m128i packed = _mm256_castsi256_si128(
            _mm256_permute4x64_epi64(_mm256_packus_epi32(kept, kept), 0x08));
        if (i + 8 <= cols) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 2 * i), packed);
        } else {
            // A full store would write past the row's 2 * cols bytes: with 13 columns, the second
            // step copies only 10.
            uint8_t bytes[16];
            _mm_storeu_si128(reinterpret_cast<__m128i *>(bytes), packed);
            memcpy(out + 2 * i, bytes, size_t(2 * (cols - i)));
        }
        // One bit per lane: at i = 8 with bits 2 to 5 set, a run starting here has first = 10 and
        // final = 13. The bit counts are undefined for zero, hence the test.
        const uint32_t on = uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(inside)));
        if (on) {
            if (first < 0)
                first = i + __builtin_ctz(on);
            final = i + 31 - __builtin_clz(on);
        }
        x_at = _mm256_add_epi32(x_at, x_step);
        y_at = _mm256_add_epi32(y_at, y_step);
    }
    // Lanes past the row count nothing: a run ends within it.
    if (first < 0 || first >= cols) {
        *start = *end = cols;
        return;
    }
    *start = first;
    *end = final + 1 < cols ? final + 1 : cols;
}

} // namespace

// The sums and spans are the header's templates at 32 bytes; sample_row is the gathering one
// above.
const spectral_kernels spectral_avx2_kernels = {
    spectral_lanes::sum_rows<Bytes32, Halves32, SignedHalves32, Words32>,
    spectral_lanes::span_cells<SignedHalves32>,
    sample_row,
};
