// The filters, resampling and statistics on 8-bit images. The arguments are columns and rows.
#include "bench/ridge_image.h"
#include "imaging/filters.h"
#include "imaging/median.h"
#include "imaging/resample.h"
#include "imaging/statistics.h"

namespace
{

// Each benchmark hands a callable to one shared loop, which builds the input image once, runs the
// callable on it again and again and reports throughput in input pixels. The wrappers take library
// functions and their settings as template arguments, so a registration line names what it
// measures. Results go to the image's spare buffer and the input stays const, so each pass starts
// from the same pixels. A block of 12 divides a 64 x 144 frame into 5 columns and 12 rows, with 4
// pixel columns left over.
constexpr int kBlock = 12;

template <typename Work>
void repeat(benchmark::State &state, Work work)
{
    RidgeImage image(state);
    for (auto _ : state) {
        work(image, image.out.data());
        // Makes the compiler treat the output as read, so that it can't drop the stores of a
        // callable whose result nobody uses.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * image.rows * image.cols);
}

// The settings land between the dimensions and the output pointer; an empty pack leaves the plain
// four-argument call.
template <auto Filter, auto... Settings>
void filter(benchmark::State &state)
{
    repeat(state, [](const RidgeImage &in, uint8_t *out) {
        Filter(in.pixels.data(), in.rows, in.cols, Settings..., out);
    });
}

void sobel(benchmark::State &state)
{
    repeat(state, [](const RidgeImage &in, uint8_t *out) {
        auto *gx = reinterpret_cast<int8_t *>(out);
        // Both gradients share the output buffer, the second starting rows * cols bytes after the
        // first. The buffer has four bytes per pixel, so two planes fit.
        sobel_2(in.pixels.data(), in.rows, in.cols, gx, gx + in.pixels.size());
    });
}

template <auto Filter>
void oriented(benchmark::State &state)
{
    repeat(state, [](const RidgeImage &in, uint8_t *out) {
        Filter(in.pixels.data(), in.rows, in.cols, in.angles.data(), out);
    });
}

template <auto Scale>
void scale_up(benchmark::State &state)
{
    repeat(state, [](const RidgeImage &in, uint8_t *out) {
        // The leading bytes of the pixels serve as the small source: for 64 x 144, 12 rows of 5
        // values are scaled up to the full frame.
        Scale(in.pixels.data(), in.rows / kBlock, in.cols / kBlock, kBlock, out, in.rows, in.cols);
    });
}

template <int Percent>
void resize(benchmark::State &state)
{
    repeat(state, [](const RidgeImage &in, uint8_t *out) {
        // Multiplying before dividing keeps the fraction: 144 rows at 25 percent give 36. At 150
        // percent the result has 2.25 times the pixels, within the buffer's four.
        bal_scale_bilinear(in.pixels.data(), in.rows, in.cols, out, in.rows * Percent / 100,
                           in.cols * Percent / 100);
    });
}

void block_mean_and_variance(benchmark::State &state)
{
    std::vector<uint16_t> variances(size_t(state.range(0) * state.range(1)));
    repeat(state, [&](const RidgeImage &in, uint8_t *means) {
        const int rows = in.rows / kBlock, cols = in.cols / kBlock;
        bal_mean_blockwise_uint8(in.pixels.data(), in.rows, in.cols, kBlock, rows, cols, means);
        // Needs the means that the call above has just written, so the two can't be swapped.
        bal_var_blockwise_uint8(in.pixels.data(), in.rows, in.cols, means, kBlock, rows, cols,
                                variances.data());
    });
}

BENCHMARK(filter<bal_blur_uint8>)->Apply(image_sizes);
BENCHMARK(filter<bal_blur_weighted_uint8>)->Apply(image_sizes);
BENCHMARK(filter<bal_blur_vertically_uint8, BAL_BLUR_EVEN_ROWS | BAL_BLUR_ODD_ROWS>)->Apply(image_sizes);
BENCHMARK(filter<bal_despeckle_dark_uint8, 20>)->Apply(image_sizes);
BENCHMARK(filter<bal_blur_selective_uint8, 1, 20>)->Apply(image_sizes);
BENCHMARK(filter<bal_median_small_uint8>)->Apply(image_sizes);
BENCHMARK(sobel)->Apply(image_sizes);
BENCHMARK(oriented<oriented_median>)->Apply(image_sizes);
BENCHMARK(oriented<oriented_mean>)->Apply(image_sizes);
BENCHMARK(scale_up<scale_up_bilinear_uint8>)->Apply(image_sizes);
BENCHMARK(scale_up<scale_up_bilinear_cyclic>)->Apply(image_sizes);
BENCHMARK(filter<scale_down_bilinear_2>)->Apply(image_sizes);
BENCHMARK(resize<25>)->Apply(image_sizes);
BENCHMARK(resize<50>)->Apply(image_sizes);
BENCHMARK(resize<150>)->Apply(image_sizes);
BENCHMARK(block_mean_and_variance)->Apply(image_sizes);
BENCHMARK(filter<bal_image_std>)->Apply(image_sizes);

} // namespace
