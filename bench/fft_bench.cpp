// A forward plus an inverse 2-D transform, beside FFTW's single-precision real transforms.
// The "vs_fftw" counter is our CPU time divided by FFTW's.
#include "imaging/fft.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <memory>
#include <random>

#include "bench/cpu_time.h"

namespace
{

// Both sides get FFTW's aligned memory.
template <typename T>
auto allocate(int count)
{
    return std::unique_ptr<T[], void (*)(void *)>(static_cast<T *>(fftwf_malloc(count * sizeof(T))),
                                                  fftwf_free);
}

template <typename T>
void fill_with_pixels(T *image, int count)
{
    std::mt19937 random(1);
    std::generate_n(image, count, [&] { return T((int(random() % 256) - 128) * 8192); });
}

// The two take turns, so that other load on the machine slows both alike. Read the counters: the time
// columns cover a batch of each.
void round_trip(benchmark::State &state, int n, fftn2d_fn forward, fftni2d_fn inverse)
{
    const int pixels = n * n, coefficients = n * (n / 2 + 1);

    const auto image = allocate<int32_t>(pixels), result = allocate<int32_t>(pixels);
    const auto re = allocate<int32_t>(coefficients), im = allocate<int32_t>(coefficients);
    const auto work = allocate<int32_t>(coefficients);
    fill_with_pixels(image.get(), pixels);

    const auto float_image = allocate<float>(pixels), float_result = allocate<float>(pixels);
    const auto spectrum = allocate<fftwf_complex>(coefficients);
    const fftwf_plan r2c = fftwf_plan_dft_r2c_2d(n, n, float_image.get(), spectrum.get(), FFTW_MEASURE);
    const fftwf_plan c2r = fftwf_plan_dft_c2r_2d(n, n, spectrum.get(), float_result.get(), FFTW_MEASURE);
    fill_with_pixels(float_image.get(), pixels); // Planning overwrites the arrays.

    double ours = 0, fftw = 0;
    for (auto _ : state) {
        ours += cpu_microseconds([&] {
            forward(image.get(), re.get(), im.get());
            inverse(re.get(), im.get(), result.get(), work.get());
        });
        fftw += cpu_microseconds([&] {
            fftwf_execute(r2c);
            fftwf_execute(c2r);
        });
    }
    state.counters["ours_us"] = {ours, benchmark::Counter::kAvgIterations};
    state.counters["fftw_us"] = {fftw, benchmark::Counter::kAvgIterations};
    state.counters["vs_fftw"] = ours / fftw;

    fftwf_destroy_plan(r2c);
    fftwf_destroy_plan(c2r);
}

BENCHMARK_CAPTURE(round_trip, 32x32, 32, fftn2d32, fftni2d32);
BENCHMARK_CAPTURE(round_trip, 128x128, 128, fftn2d128, fftni2d128);
BENCHMARK_CAPTURE(round_trip, 256x256, 256, fftn2d256, fftni2d256);

} // namespace
