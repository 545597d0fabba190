// Segmentation and normalisation of a whole image. The arguments are columns and rows; blocks are 8 pixels,
// since the sensor's 144 rows are no whole number of the 12-pixel blocks that the segmenter's grid needs.
#include "bench/ridge_image.h"
#include "imaging/normalize.h"
#include "imaging/segment.h"

namespace
{

// Times the segmenter, then the normalisers and the stretch that work from its mask. The mask is
// computed while the input is being built, before any timing starts, so the later stages are
// measured without the cost of segmentation. Outputs go to the image's spare buffer, which leaves
// the pixels unchanged between passes. With blocks of 8, the 64 x 144 frame has 8 x 18 blocks and
// the 256 x 256 image 32 x 32, with no pixels left over.
constexpr int kBlock = 8;

// Holds an image with its finished mask, one byte per block. The image has to stay the first
// member, because the block counts and the mask's size are derived from it in turn.
struct Segmented {
    RidgeImage image;
    int block_rows, block_cols;
    std::vector<uint8_t> mask;

    explicit Segmented(const benchmark::State &state)
        : image(state), block_rows(image.rows / kBlock), block_cols(image.cols / kBlock),
          mask(size_t(block_rows * block_cols))
    {
        // Fills the mask once, so that the normalising benchmarks start from real segmentation
        // output rather than from zeros.
        bal_segment_image(image.pixels.data(), image.rows, image.cols, block_rows, block_cols, kBlock,
                          mask.data());
    }
};

void segment(benchmark::State &state)
{
    Segmented in(state);
    for (auto _ : state) {
        // Writes over the mask that the constructor made; the input is the same, so each pass
        // repeats the same work.
        benchmark::DoNotOptimize(bal_segment_image(in.image.pixels.data(), in.image.rows, in.image.cols,
                                                   in.block_rows, in.block_cols, kBlock, in.mask.data()));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * in.image.rows * in.image.cols);
}

using Local = qzi_rc (*)(const uint8_t *, int, int, const uint8_t *, int, int, int, uint8_t, uint16_t, uint8_t *);

// Fits any normaliser with the signature of Local, and all of them get the same pair of settings,
// 150 and 120, which keeps their times comparable.
template <Local Normalize>
void normalize(benchmark::State &state)
{
    Segmented in(state);
    for (auto _ : state) {
        benchmark::DoNotOptimize(Normalize(in.image.pixels.data(), in.image.rows, in.image.cols, in.mask.data(),
                                           kBlock, in.block_rows, in.block_cols, 150, 120, in.image.out.data()));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * in.image.rows * in.image.cols);
}

// Kept apart from the template above, with its own settings of 96 and 96.
void normalize_edgefix(benchmark::State &state)
{
    Segmented in(state);
    for (auto _ : state) {
        benchmark::DoNotOptimize(bal_normalize_locally_edgefix(in.image.pixels.data(), in.image.rows,
                                                               in.image.cols, in.mask.data(), kBlock,
                                                               in.block_rows, in.block_cols, 96, 96,
                                                               in.image.out.data()));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * in.image.rows * in.image.cols);
}

void stretch(benchmark::State &state)
{
    Segmented in(state);
    for (auto _ : state) {
        // The block counts are narrowed to 16 bits, which is ample for the 32 x 32 blocks of the
        // larger image.
        bal_stretch_segmented(in.image.pixels.data(), in.image.rows, in.image.cols, 5, in.mask.data(),
                              uint16_t(in.block_rows), uint16_t(in.block_cols), kBlock, in.image.out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * in.image.rows * in.image.cols);
}

} // namespace

BENCHMARK(segment)->Apply(image_sizes);
BENCHMARK(normalize<bal_normalize_locally>)->Apply(image_sizes);
BENCHMARK(normalize<bal_normalize_locally_minmax>)->Apply(image_sizes);
BENCHMARK(normalize_edgefix)->Apply(image_sizes);
BENCHMARK(normalize<bal_normalize_globally>)->Apply(image_sizes);
BENCHMARK(stretch)->Apply(image_sizes);
