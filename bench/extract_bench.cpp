// Extraction of one sensor image, whole and stage by stage.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <string.h>

#include <cmath>
#include <vector>

#include "imaging/binarize.h"
#include "imaging/crop.h"
#include "imaging/enhance.h"
#include "imaging/median.h"
#include "imaging/normalize.h"
#include "imaging/orientation.h"
#include "imaging/quality.h"
#include "imaging/resample.h"
#include "imaging/segment.h"
#include "imaging/thinning.h"
#include "imaging/utilities.h"
#include "qz/extractor.h"
#include "tests/support/pgm.h"

namespace
{

// Times the embedded extractor as a whole, then twelve parts of the imaging work one at a time.
// Stages runs the chain once and keeps the intermediate images, and stages() shares that one
// constant set between all runs of Stage. Each stage therefore reads a prepared input and writes
// to scratch buffers, so its time does not include the steps before it. The big size is the
// sensor's frame enlarged by 21/16: 144 becomes 189 and 64 becomes 84.
constexpr int kRows = 144, kCols = 64, kBigRows = 189, kBigCols = 84, kBlock = 12;

// The middle of a real print when the shared data is there, else a made-up whorl.
std::vector<uint8_t> sensor_image()
{
    if (auto print = load_pgm(TARQ_DATA_DIR "/fingers/a001_07p.pgm"))
        return print->crop(print->rows / 2 - kRows / 2, print->cols / 2 - kCols / 2, kRows, kCols).pixels;
    // Rings 9 pixels apart around x 30, y 60, just off the frame's middle. Values stay within 38
    // to 218, so they fit a byte.
    std::vector<uint8_t> pixels;
    for (int y = 0; y < kRows; y++)
        for (int x = 0; x < kCols; x++)
            pixels.push_back(uint8_t(128 + 90 * std::sin(std::hypot(x - 30.0, y - 60.0) * 2 * M_PI / 9)));
    return pixels;
}

void Extraction(benchmark::State &state)
{
    const std::vector<uint8_t> pixels = sensor_image();
    qz_session *session = qz_session_create();
    qz_session_set_sensor_size(session, 8);
    qz_image *image = qz_image_create(kRows, kCols, 500, 500, pixels.data(), 0);
    int minutiae = 0;
    for (auto _ : state) {
        qz_template *probe = nullptr;
        if (embedded_extractor.extract_template(session, image, nullptr, 74, &probe) != QZ_RC_OK)
            state.SkipWithError("extraction failed");
        // This is the template's data size in bytes, which the counter below reports; it is not a
        // number of minutiae.
        minutiae = int(qz_template_get_data_size(probe));
        qz_template_delete(probe);
    }
    state.counters["template bytes"] = minutiae;
    qz_image_delete(image);
    qz_session_delete(session);
}
BENCHMARK(Extraction)->Unit(benchmark::kMicrosecond);

// The intermediate images of one extraction, made once, so that each stage can be timed on its own input.
struct Stages {
    // The size after fitting to whole blocks, in pixels and in blocks. mask, orientation,
    // reliability and wavelength hold one value per block; the other images made after the fitting
    // hold one per pixel.
    int rows = 0, cols = 0, brows = 0, bcols = 0;
    std::vector<uint8_t> big, image, mask, normalised, orientation, reliability, pixel_orientation, quality,
        smoothed, wavelength, pixel_wavelength, ridge, valley;
    std::vector<int8_t> enhanced;

    // The order of the calls is the data flow: each step reads what earlier ones filled, so a step
    // can't move ahead of its inputs. Vectors are sized before their data pointers are handed out,
    // because the functions write through plain pointers.
    Stages()
    {
        const std::vector<uint8_t> small = sensor_image();
        big.resize(kBigRows * kBigCols);
        bal_scale_bilinear(small.data(), kRows, kCols, big.data(), kBigRows, kBigCols);
        uint8_t *padded = nullptr;
        int row_offset = 0, col_offset = 0;
        // 84 columns are exactly 7 blocks of 12, but 189 rows are 15.75 blocks, so the height has
        // to change. The call returns the new size, and everything below uses rows and cols
        // instead of the big constants.
        bal_resize_block_size(big.data(), kBigRows, kBigCols, kBlock, 0, &padded, &rows, &cols, &row_offset,
                              &col_offset);
        const size_t area = size_t(rows) * size_t(cols);
        // The buffer comes from the C allocator and belongs to the caller, so it is copied into a
        // vector and released with free.
        image.assign(padded, padded + area);
        free(padded);
        brows = rows / kBlock;
        bcols = cols / kBlock;
        const size_t blocks = size_t(brows) * size_t(bcols);
        mask.resize(blocks);
        bal_segment_image_scale(image.data(), rows, cols, brows, bcols, kBlock, mask.data(), 1);
        normalised.resize(area);
        bal_normalize_locally(image.data(), rows, cols, mask.data(), kBlock, brows, bcols, 150, 120, normalised.data());
        orientation.resize(blocks);
        reliability.resize(blocks);
        ridge_orientations_scale(normalised.data(), rows, cols, mask.data(), orientation.data(), reliability.data(),
                                 brows, bcols, kBlock, nullptr, 1);
        pixel_orientation.resize(area);
        // The median and the Gabor filter take a direction for every pixel, so the block values
        // are spread over the frame first.
        scale_up_orientation(orientation.data(), brows, bcols, kBlock, pixel_orientation.data(), rows, cols);
        quality.resize(area);
        bal_quality_from_reliability(reliability.data(), mask.data(), brows, bcols, kBlock, quality.data(), rows, cols);
        // The copy gives smoothed its size, and any pixel the median leaves unwritten keeps its
        // normalised value.
        smoothed = normalised;
        oriented_median(normalised.data(), rows, cols, pixel_orientation.data(), smoothed.data());
        wavelength.resize(blocks);
        // Wavelengths are measured on the image before normalisation. Only the first of the three
        // outputs is wanted here, hence the null pointers.
        ridge_wavelengths_fft(image.data(), rows, cols, kBlock, 18, 5, nullptr, brows, bcols, nullptr,
                              wavelength.data(), nullptr, nullptr);
        pixel_wavelength.resize(area);
        scale_up_bilinear_uint8(wavelength.data(), brows, bcols, kBlock, pixel_wavelength.data(), rows, cols);
        enhanced.resize(area);
        bal_gabor_filter_32(smoothed.data(), rows, cols, pixel_wavelength.data(), pixel_orientation.data(),
                            mask.data(), quality.data(), brows, bcols, kBlock, enhanced.data());
        ridge.resize(area);
        valley.resize(area);
        bal_binarize_local_histogram_threshold(enhanced.data(), quality.data(), rows, cols, mask.data(), kBlock, 47,
                                               ridge.data(), valley.data());
    }
};

const Stages &stages()
{
    // Built on the first call and kept until the program ends. Stage calls this before its loop,
    // so the construction is never timed.
    static const Stages s;
    return s;
}

void Stage(benchmark::State &state)
{
    const Stages &s = stages();
    const size_t area = size_t(s.rows) * size_t(s.cols), blocks = size_t(s.brows) * size_t(s.bcols);
    // Room for four images lets stages with several block outputs place them one after another in
    // out. It also holds the result of case 0, whose input has the big size rather than rows x
    // cols.
    std::vector<uint8_t> out(4 * area), out2(area);
    std::vector<int8_t> signed_out(area);
    std::vector<uint8_t *> table(size_t(s.rows));
    for (auto _ : state) {
        switch (state.range(0)) {
        case 0:
            bal_ghost_remove_bs(s.big.data(), kBigRows, kBigCols, out.data(), kBlock);
            break;
        case 1: {
            // The time includes allocating and freeing the padded image, since the call makes a
            // new one each time.
            uint8_t *padded = nullptr;
            int r, c, ro, co;
            bal_resize_block_size(s.big.data(), kBigRows, kBigCols, kBlock, 0, &padded, &r, &c, &ro, &co);
            free(padded);
            break;
        }
        case 2:
            bal_segment_image_scale(s.image.data(), s.rows, s.cols, s.brows, s.bcols, kBlock, out.data(), 1);
            break;
        case 3:
            bal_normalize_locally(s.image.data(), s.rows, s.cols, s.mask.data(), kBlock, s.brows, s.bcols, 150, 120,
                                  out.data());
            break;
        case 4:
            ridge_orientations_scale(s.normalised.data(), s.rows, s.cols, s.mask.data(), out.data(),
                                     out.data() + blocks, s.brows, s.bcols, kBlock, nullptr, 1);
            break;
        case 5: {
            // Both results are discarded; they exist only because the call needs somewhere to
            // write them.
            uint8_t q;
            uint32_t a;
            bal_image_quality_qual(s.normalised.data(), s.rows, s.cols, s.brows, s.bcols, kBlock, s.mask.data(),
                                   s.reliability.data(), s.rows, s.cols, &q, &a, 1);
            bal_quality_from_reliability(s.reliability.data(), s.mask.data(), s.brows, s.bcols, kBlock, out.data(),
                                         s.rows, s.cols);
            break;
        }
        case 6:
            oriented_median(s.normalised.data(), s.rows, s.cols, s.pixel_orientation.data(), out.data());
            // The mean reads the median's output, so this stage needs two separate buffers.
            oriented_mean(out.data(), s.rows, s.cols, s.pixel_orientation.data(), out2.data());
            break;
        case 7:
            // Three block maps lie back to back in out, starting at 0, blocks and 2 * blocks.
            ridge_wavelengths_fft(s.image.data(), s.rows, s.cols, kBlock, 18, 5, nullptr, s.brows, s.bcols, nullptr,
                                  out.data(), out.data() + blocks, out.data() + 2 * blocks);
            break;
        case 8:
            bal_gabor_filter_32(s.smoothed.data(), s.rows, s.cols, s.pixel_wavelength.data(),
                                s.pixel_orientation.data(), s.mask.data(), s.quality.data(), s.brows, s.bcols, kBlock,
                                signed_out.data());
            break;
        case 9:
            bal_binarize_local_histogram_threshold(s.enhanced.data(), s.quality.data(), s.rows, s.cols, s.mask.data(),
                                                   kBlock, 47, out.data(), out2.data());
            break;
        case 10:
            // Thinning works in place through the row pointers, so each iteration needs a fresh
            // copy, and the copying is part of the time. assign shrinks out to one image, which
            // suits this case because a run never switches to another.
            out.assign(s.ridge.begin(), s.ridge.end());
            bal_images_1D_to_2D(out.data(), s.rows, s.cols, table.data());
            bal_contour_thin_scale(table.data(), s.rows, s.cols, 1);
            out2.assign(s.valley.begin(), s.valley.end());
            // The table still points into out, so it must be rebuilt for the second image.
            bal_images_1D_to_2D(out2.data(), s.rows, s.cols, table.data());
            bal_contour_thin_scale(table.data(), s.rows, s.cols, 1);
            break;
        case 11: {
            // Blocks of 12 / 3 = 4 pixels give three times as many each way, so each of the two
            // maps has 9 * blocks entries. Together they take 18 * blocks bytes, an eighth of one
            // image.
            const int frows = 3 * s.brows, fcols = 3 * s.bcols;
            ridge_wavelengths_fft(s.image.data(), s.rows, s.cols, kBlock / 3, 18, 5, nullptr, frows, fcols, nullptr,
                                  nullptr, out.data(), out.data() + size_t(frows) * size_t(fcols));
            break;
        }
        }
        // Nothing reads the outputs, so this makes the compiler treat the writes to memory as
        // needed.
        benchmark::ClobberMemory();
    }
    // Indexed by the same number as the switch: a new stage needs a case, a name at the same
    // position and a wider range in the registration below.
    static const char *const kNames[] = {"ghost removal", "whole blocks", "segmentation", "normalisation",
                                         "orientation", "quality", "oriented smoothing", "wavelengths",
                                         "Gabor enhancement", "binarisation", "thinning of both images",
                                         "fine ridge fields"};
    state.SetLabel(kNames[state.range(0)]);
}
BENCHMARK(Stage)->DenseRange(0, 11)->Unit(benchmark::kMicrosecond);

} // namespace
