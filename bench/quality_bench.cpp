// Ridge orientation and image quality of the sensor's frame, 64 columns by 144 rows.
#include "bench/ridge_image.h"
#include "imaging/orientation.h"
#include "imaging/quality.h"
#include "qz/image.h"

namespace
{

// Times orientation, coherence, finger presence and quality rating on one synthetic frame. Each
// benchmark builds a grid of image and per-block arrays, then passes a callable that captures it
// to a shared loop. Blocks of 12 make the 64 x 144 frame a grid of 5 columns and 12 rows, so the
// block arrays have 60 entries.
constexpr int kBlock = 12;

void frame(benchmark::internal::Benchmark *benchmark)
{
    benchmark->Args({64, 144})->Unit(benchmark::kMicrosecond);
}

// The order of the members matters: they are initialised as declared, the block counts from the
// image, the mask from the counts and the other two arrays from the mask's size.
struct Grid {
    RidgeImage image;
    int block_rows, block_cols;
    std::vector<uint8_t> mask, orientation, coherence;

    // The mask starts with 1 in every block, while the orientation and coherence arrays start at
    // 0.
    explicit Grid(const benchmark::State &state)
        : image(state), block_rows(image.rows / kBlock), block_cols(image.cols / kBlock),
          mask(size_t(block_rows * block_cols), 1), orientation(mask.size()), coherence(mask.size())
    {
    }
};

// The grid is passed only for its pixel count; the callable reaches its data through its own
// capture.
template <typename Work>
void repeat(benchmark::State &state, Grid &grid, Work work)
{
    for (auto _ : state) {
        work();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * grid.image.rows * grid.image.cols);
}

void orientations(benchmark::State &state)
{
    Grid g(state);
    repeat(state, g, [&] {
        benchmark::DoNotOptimize(ridge_orientations(g.image.pixels.data(), g.image.rows, g.image.cols,
                                                    g.mask.data(), g.orientation.data(), g.coherence.data(),
                                                    g.block_rows, g.block_cols, kBlock, nullptr));
    });
}

void coherence(benchmark::State &state)
{
    Grid g(state);
    repeat(state, g, [&] {
        // Nothing is returned here to hold on to, so the memory clobber in the loop is what keeps
        // the writes alive.
        bal_ridge_orientation_coherence(g.image.pixels.data(), g.image.rows, g.image.cols, g.coherence.data(),
                                        g.mask.data(), g.block_rows, g.block_cols, kBlock);
    });
}

void presence(benchmark::State &state)
{
    Grid g(state);
    repeat(state, g, [&] {
        benchmark::DoNotOptimize(bal_finger_is_present(g.image.pixels.data(), g.image.rows, g.image.cols));
    });
}

void quality(benchmark::State &state)
{
    Grid g(state);
    uint8_t value, condition;
    uint32_t area;
    repeat(state, g, [&] {
        benchmark::DoNotOptimize(
            bal_image_quality(g.image.pixels.data(), g.image.rows, g.image.cols, &value, &area, &condition));
    });
}

// What the HAL calls for every capture: the rating, a new quality value and its attachment to the image.
void estimator(benchmark::State &state)
{
    Grid g(state);
    // Created once, outside the timed loop. It takes rows before columns, the reverse of the
    // benchmark's arguments.
    qz_image *image = qz_image_create(uint16_t(g.image.rows), uint16_t(g.image.cols), 500, 500,
                                      g.image.pixels.data(), 0);
    repeat(state, g, [&] {
        qz_quality_value *value = nullptr;
        benchmark::DoNotOptimize(qz_quality.compute(nullptr, image, &value));
        // Freed within the pass, so the time includes creating and deleting the value, and memory
        // doesn't grow with the number of iterations.
        qz_quality_delete(value);
    });
    qz_image_delete(image);
}

} // namespace

BENCHMARK(orientations)->Apply(frame);
BENCHMARK(coherence)->Apply(frame);
BENCHMARK(presence)->Apply(frame);
BENCHMARK(quality)->Apply(frame);
BENCHMARK(estimator)->Apply(frame);
