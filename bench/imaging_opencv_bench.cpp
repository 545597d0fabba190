// The 3x3 median, morphology and means beside OpenCV's, on one thread. The arguments are columns and rows.
// The "vs_opencv" counter is our CPU time divided by OpenCV's, which may use every extension of this CPU.
#include <opencv2/imgproc.hpp>

#include "bench/cpu_time.h"
#include "bench/ridge_image.h"
#include "imaging/filters.h"
#include "imaging/median.h"
#include "imaging/morphology.h"

namespace
{

using Ours = void (*)(const uint8_t *, int, int, uint8_t *);
using Theirs = void (*)(const cv::Mat &, cv::Mat &);

const cv::Size kWindow(3, 3);

void median_blur(const cv::Mat &in, cv::Mat &out)
{
    cv::medianBlur(in, out, kWindow.width);
}

template <cv::MorphTypes Operation, cv::MorphShapes Shape>
void morphology(const cv::Mat &in, cv::Mat &out)
{
    static const cv::Mat element = cv::getStructuringElement(Shape, kWindow);
    if (Operation == cv::MORPH_ERODE)
        cv::erode(in, out, element);
    else
        cv::dilate(in, out, element);
}

void box_blur(const cv::Mat &in, cv::Mat &out)
{
    cv::blur(in, out, kWindow);
}

void gaussian_blur(const cv::Mat &in, cv::Mat &out)
{
    cv::GaussianBlur(in, out, kWindow, 0);
}

// The two take turns, so that other load on the machine slows both alike. Read the counters: the time
// columns cover a batch of each.
void compare(benchmark::State &state, Ours ours, Theirs theirs, int tolerance)
{
    cv::setNumThreads(0);
    RidgeImage image(state);
    const cv::Mat in(image.rows, image.cols, CV_8U, image.pixels.data());
    const cv::Mat our_result(in.size(), CV_8U, image.out.data());
    cv::Mat their_result(in.size(), CV_8U);

    double our_time = 0, their_time = 0;
    for (auto _ : state) {
        our_time += cpu_microseconds([&] { ours(in.data, in.rows, in.cols, our_result.data); });
        their_time += cpu_microseconds([&] { theirs(in, their_result); });
    }
    state.counters["ours_us"] = {our_time, benchmark::Counter::kAvgIterations};
    state.counters["opencv_us"] = {their_time, benchmark::Counter::kAvgIterations};
    state.counters["vs_opencv"] = our_time / their_time;

    // The border rules differ, and OpenCV rounds its means to nearest.
    const cv::Rect inside(1, 1, in.cols - 2, in.rows - 2);
    if (cv::norm(our_result(inside), their_result(inside), cv::NORM_INF) > tolerance)
        state.SkipWithError("the results differ");
}

BENCHMARK_CAPTURE(compare, median, bal_median_uint8, median_blur, 0)->Apply(image_sizes);
BENCHMARK_CAPTURE(compare, erode, bal_erode_uint8, morphology<cv::MORPH_ERODE, cv::MORPH_RECT>, 0)
    ->Apply(image_sizes);
BENCHMARK_CAPTURE(compare, dilate, bal_dilate_uint8, morphology<cv::MORPH_DILATE, cv::MORPH_RECT>, 0)
    ->Apply(image_sizes);
BENCHMARK_CAPTURE(compare, erode_cross, bal_erode_small_uint8, morphology<cv::MORPH_ERODE, cv::MORPH_CROSS>,
                  0)
    ->Apply(image_sizes);
BENCHMARK_CAPTURE(compare, box_mean, bal_blur_uint8, box_blur, 1)->Apply(image_sizes);
BENCHMARK_CAPTURE(compare, weighted_mean, bal_blur_weighted_uint8, gaussian_blur, 1)->Apply(image_sizes);

} // namespace
