// Ridge wavelengths and Gabor enhancement on the sensor's frame, and the Gabor filter's cheapest and
// dearest tiles. The "inverses" counter is the number of inverse transforms a call needs: one per class
// of pixels in each filtered tile.
#include <set>

#include "bench/ridge_image.h"
#include "imaging/enhance.h"

namespace
{

constexpr int kBlock = 12, kTile = 16;

// The extractor's inputs: ridges of 9 pixels in concentric rings, good quality, the whole frame in the mask.
struct GaborInput {
    RidgeImage image;
    std::vector<uint8_t> wavelengths, orientations, quality, mask;
    int block_rows, block_cols;

    explicit GaborInput(const benchmark::State &state)
        : image(state), wavelengths(image.pixels.size(), 9), quality(image.pixels.size(), 90),
          block_rows(image.rows / kBlock), block_cols(image.cols / kBlock)
    {
        // The rings' wave vector points along the radius; orientation bytes keep it modulo a half turn.
        for (uint8_t angle : image.angles)
            orientations.push_back(uint8_t(((angle + 64) & 127) + 64));
        mask.assign(size_t(block_rows * block_cols), 1);
    }

    int64_t inverses() const
    {
        int64_t count = 0;
        for (int top = 0; top < image.rows; top += kTile) {
            for (int left = 0; left < image.cols; left += kTile) {
                std::set<int> classes;
                for (int y = top; y < std::min(top + kTile, image.rows); y++) {
                    for (int x = left; x < std::min(left + kTile, image.cols); x++) {
                        const size_t at = size_t(y * image.cols + x);
                        const int o = orientations[at] <= 128 ? orientations[at] : orientations[at] - 128;
                        const int q = quality[at] >= 76 ? 0 : quality[at] >= 31 ? 1 : 2;
                        classes.insert((((o + 4) >> 3) & 15) + 16 * (wavelengths[at] + 11 * q));
                    }
                }
                count += int64_t(classes.size());
            }
        }
        return count;
    }

    void run(benchmark::State &state)
    {
        auto *out = reinterpret_cast<int8_t *>(image.out.data());
        for (auto _ : state) {
            bal_gabor_filter_32(image.pixels.data(), image.rows, image.cols, wavelengths.data(),
                                orientations.data(), mask.data(), quality.data(), block_rows, block_cols,
                                kBlock, out);
            benchmark::ClobberMemory();
        }
        state.counters["inverses"] = double(inverses());
        state.SetItemsProcessed(state.iterations() * image.rows * image.cols);
    }
};

void gabor_frame(benchmark::State &state)
{
    GaborInput(state).run(state);
}

// One tile. Typical: a single wavelength, quality and orientation bin. Worst: every pixel of a class of its
// own, 256 inverse transforms.
void gabor_tile(benchmark::State &state)
{
    GaborInput input(state);
    input.mask.assign(1, 1);
    input.block_rows = input.block_cols = 1;
    if (state.range(2) == 0) {
        std::fill(input.orientations.begin(), input.orientations.end(), 100);
    } else {
        for (size_t i = 0; i < input.orientations.size(); i++) {
            input.orientations[i] = uint8_t(i % 16 * 8);
            input.wavelengths[i] = uint8_t(5 + i / 16 % 11);
            input.quality[i] = uint8_t(i / 176 == 0 ? 90 : 50);
        }
    }
    input.run(state);
}

void wavelengths(benchmark::State &state)
{
    RidgeImage image(state);
    const int block_rows = image.rows / kBlock, block_cols = image.cols / kBlock;
    std::vector<uint8_t> frequencies(size_t(block_rows * block_cols)), directions(frequencies.size());
    for (auto _ : state) {
        ridge_wavelengths_fft(image.pixels.data(), image.rows, image.cols, kBlock, 18, 5, nullptr, block_rows,
                              block_cols, nullptr, image.out.data(), frequencies.data(), directions.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * image.rows * image.cols);
}

} // namespace

// Columns and rows: the sensor's frame (padded to whole blocks by the extractor, 72 x 144), and one tile.
BENCHMARK(gabor_frame)->Args({72, 144})->Unit(benchmark::kMicrosecond);
BENCHMARK(gabor_tile)
    ->ArgNames({"cols", "rows", "worst"})
    ->Args({16, 16, 0})
    ->Args({16, 16, 1})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(wavelengths)->Args({72, 144})->Unit(benchmark::kMicrosecond);
