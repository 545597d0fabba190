// The preprocessor on the sensor's frame and on the largest image that it takes whole. The arguments are
// columns and rows.
#include "bench/ridge_image.h"
#include "imaging/preprocessor.h"

namespace
{

void preprocess(benchmark::State &state)
{
    RidgeImage in(state);
    qz_image *image = qz_image_create(uint16_t(in.rows), uint16_t(in.cols), 500, 500, in.pixels.data(), 0);
    for (auto _ : state) {
        qz_image *out = nullptr;
        benchmark::DoNotOptimize(qz_preprocessor.process(nullptr, image, &out));
        qz_image_delete(out);
    }
    qz_image_delete(image);
    state.SetItemsProcessed(state.iterations() * in.rows * in.cols);
}

} // namespace

BENCHMARK(preprocess)->Args({64, 144})->Args({248, 248})->Unit(benchmark::kMicrosecond);
