/*
 * Turns grey pictures into maps of skin relief and answers how strongly a sensor pixel feels the
 * finger lying on it. A Print is normalised once, on construction, and only read afterwards. A
 * Contact maps a window pixel onto the print, asks for the relief there and scales it to raw
 * levels. The functions at the end build touches, which are lists of frames with a contact in
 * each. Contacts keep a bare pointer to their print, so the print must outlive the touches made
 * from it.
 */
#include "sim/sensor/finger.h"

#include "sim/prints/synthetic.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>

namespace sim
{

// Even a valley is much closer to the plate than air.
constexpr double kValleyLevel = 400;
// At pressure 1, relief 0 gives 400, relief 0.5 gives 800 and relief 1 gives 1200 levels above the
// empty plate.
constexpr double kRidgeLevel = 1200;
// 500 dots per inch are 19.7 per millimetre, and the square of that is about 388.
constexpr double kPixelsPerSquareMm = 388;

// The mean of each pixel's neighbourhood, about two ridges wide; cut at the edges.
static std::vector<double> local_means(int cols, int rows, const std::vector<double> &values)
{
    // The neighbourhood is 19 by 19 pixels inside the picture and shrinks to 10 by 10 in a corner.
    constexpr int kReach = 9;
    const int stride = cols + 1;
    // Running sums over rectangles from the top left, with one more row and column of zeros, so
    // that the first row and column need no special case.
    std::vector<double> sums(stride * (rows + 1)), means(values.size());
    const auto sum_to = [&](int x, int y) -> double & { return sums[y * stride + x]; };
    for (int y = 0; y < rows; y++)
        for (int x = 0; x < cols; x++)
            sum_to(x + 1, y + 1) = values[y * cols + x] + sum_to(x, y + 1) + sum_to(x + 1, y) - sum_to(x, y);
    for (int y = 0; y < rows; y++) {
        const int top = std::max(y - kReach, 0), bottom = std::min(y + kReach + 1, rows);
        for (int x = 0; x < cols; x++) {
            const int left = std::max(x - kReach, 0), right = std::min(x + kReach + 1, cols);
            // Four look-ups give the sum of any rectangle, however large. The right and bottom
            // limits are exclusive, so their differences are also the pixel counts to divide by.
            const double sum =
                sum_to(right, bottom) - sum_to(left, bottom) - sum_to(right, top) + sum_to(left, top);
            means[y * cols + x] = sum / ((right - left) * (bottom - top));
        }
    }
    return means;
}

Print::Print(int cols, int rows, const std::vector<uint8_t> &grey)
    : cols_(cols), rows_(rows), ridge_(grey.size()), skin_(grey.size())
{
    // Ink lies thicker in some places than in others, but the skin's relief is the same all over: only
    // the local contrast counts, and where there is none there is no skin.
    constexpr double kLeastContrast = 6;
    std::vector<double> values(grey.begin(), grey.end());
    const std::vector<double> means = local_means(cols, rows, values);
    // The means must be taken before this, as the values are squared in place. The mean of the
    // squares less the square of the mean is the local variance.
    for (double &value : values)
        value *= value;
    const std::vector<double> squares = local_means(cols, rows, values);
    for (size_t p = 0; p < grey.size(); p++) {
        // Rounding can make the variance of a flat area slightly negative, and its root would then
        // not be a number.
        const double contrast = std::sqrt(std::max(squares[p] - means[p] * means[p], 0.0));
        // Dark pixels come out high. With a mean of 128 and a contrast of 40, grey 103 gives 0.5 +
        // 25 / 100 = 0.75, and grey 78 or darker gives 1. Pixels without skin keep relief 0.
        skin_[p] = contrast >= kLeastContrast;
        if (skin_[p])
            ridge_[p] = float(std::clamp(0.5 + (means[p] - grey[p]) / (2.5 * contrast), 0.0, 1.0));
    }
}

std::optional<Print> Print::load(const std::string &host_path)
{
    std::ifstream file(host_path, std::ios::binary);
    std::string magic;
    int cols = 0, rows = 0, white = 0;
    // The size limits also keep cols * rows within an int. A header with comment lines is refused,
    // since a number is expected there.
    if (!(file >> magic >> cols >> rows >> white) || magic != "P5" || white != 255 ||
        std::min(cols, rows) < 2 || std::max(cols, rows) > 4096)
        return std::nullopt;
    std::vector<uint8_t> grey(cols * rows);
    // Exactly one white space separates the header from the pixels; left in, it would shift the
    // picture by one. A file that is too short fails here.
    if (!file.ignore().read(reinterpret_cast<char *>(grey.data()), grey.size()))
        return std::nullopt;
    return Print(cols, rows, grey);
}

Print Print::generate(unsigned seed)
{
    constexpr int kSide = 256;
    constexpr double kRidgePeriod = 9;
    std::mt19937 random(seed);
    // Between 64 and 191, which keeps the core and the minutiae away from the edges.
    const auto position = [&] { return double(kSide / 4 + random() % (kSide / 2)); };
    const double core_x = position(), core_y = position();
    // A spiral in the phase is a minutia: one ridge more on one side of it than on the other.
    struct {
        double x, y;
    } minutiae[8];
    for (auto &minutia : minutiae)
        minutia = {position(), position()};

    std::vector<uint8_t> grey(kSide * kSide);
    for (int y = 0; y < kSide; y++) {
        for (int x = 0; x < kSide; x++) {
            // Rings 9 pixels apart across the columns and 15 along the rows, because of the factor
            // 0.6.
            double phase = 2 * M_PI * std::hypot(x - core_x, 0.6 * (y - core_y)) / kRidgePeriod;
            // Half of the spirals turn one way and half the other, so that far from them their
            // effects nearly cancel. A full turn around one adds 2 pi, which the cosine does not
            // notice as a break.
            double sign = 1;
            for (const auto &minutia : minutiae)
                phase += (sign = -sign) * std::atan2(y - minutia.y, x - minutia.x);
            grey[y * kSide + x] = uint8_t(128 + 110 * std::cos(phase));
        }
    }
    return Print(kSide, kSide, grey);
}

Print Print::synthetic(unsigned seed)
{
    const SyntheticFinger finger = synthetic_finger(seed);
    Impression plain;
    plain.seed = seed;
    plain.noise = 6;
    return Print(finger.cols, finger.rows, render_impression(finger, plain));
}

std::optional<float> Print::relief(double x, double y) const
{
    x += cols_ / 2;
    y += rows_ / 2;
    // The last column and row are left out because mixing reads the next pixel in both directions.
    // Negative positions must be refused before int(), which would round -0.5 to 0.
    if (x < 0 || y < 0 || x >= cols_ - 1 || y >= rows_ - 1)
        return std::nullopt;
    const int p = int(y) * cols_ + int(x);
    if (!skin_[p])
        return std::nullopt;
    const auto mix = [](float a, float b, double weight) { return float(a + (b - a) * weight); };
    const double across = x - int(x), down = y - int(y);
    return mix(mix(ridge_[p], ridge_[p + 1], across), mix(ridge_[p + cols_], ridge_[p + cols_ + 1], across),
               down);
}

double Contact::level(int pixel_col, int pixel_row) const
{
    // The defaults reach past the window: at pixel (0, 0) the sum is 0.10 + 0.31, well below 1.
    const double x = pixel_col - col, y = pixel_row - row;
    if (!print || x * x / (half_width * half_width) + y * y / (half_height * half_height) > 1)
        return 0;
    // Turns the offset on the window into one on the print: at 90 degrees, one column to the right
    // becomes one row down.
    const double c = std::cos(degrees * M_PI / 180), s = std::sin(degrees * M_PI / 180);
    const auto relief = print->relief(print_x + c * x - s * y, print_y + s * x + c * y);
    return relief ? pressure * (kValleyLevel + (kRidgeLevel - kValleyLevel) * *relief) : 0;
}

Touch hold(const Contact &contact, int frames)
{
    return Touch(frames, Frame{contact});
}

Touch touch_at(const Print &print, double x, double y, double degrees, int frames)
{
    Contact contact{&print};
    contact.print_x = x;
    contact.print_y = y;
    contact.degrees = degrees;
    return hold(contact, frames);
}

std::vector<Touch> enrolment_touches(const Print &print)
{
    std::vector<Touch> touches;
    // Centres lie 24 columns and 30 rows apart, so neighbouring windows share 40 of 64 columns or
    // 114 of 144 rows.
    for (int row = 0; row < 4; row++)
        for (int col = 0; col < 4; col++)
            touches.push_back(touch_at(print, -36 + 24 * col, -75 + 30 * row));
    return touches;
}

std::vector<Touch> other_touches(const Print &print)
{
    std::vector<Touch> touches;
    // Touch 0 lies at (-19, -33) turned by -6 degrees, touch 2 at (29, -33) unturned and touch 5
    // at (29, 12) turned by 9.
    for (int i = 0; i < 6; i++)
        touches.push_back(touch_at(print, -19 + 24 * (i % 3), -33 + 45 * (i / 3), 3 * i - 6));
    return touches;
}

Touch slide(const Print &print, double from_row, double to_row, int frames)
{
    Touch touch = hold(contact_of_area(print, 9), frames);
    // The last frame lands exactly on to_row. A single frame stays at from_row, and the maximum
    // avoids dividing by zero. Only the place on the window moves; the same skin stays in contact.
    for (int i = 0; i < frames; i++)
        touch[i].contact.row = from_row + (to_row - from_row) * i / std::max(frames - 1, 1);
    return touch;
}

Contact contact_of_area(const Print &print, double square_mm)
{
    Contact contact{&print};
    // So wide that the patch is a band across the window.
    contact.half_width = 1000;
    // Ten square millimetres are 3880 pixels, or about 61 full rows, so half the height is 30.3.
    contact.half_height = square_mm * kPixelsPerSquareMm / kWindowCols / 2;
    return contact;
}

Touch with_ac_noise(Touch touch)
{
    for (Frame &frame : touch)
        frame.ac_noise = true;
    return touch;
}

Touch operator+(Touch first, const Touch &second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

} // namespace sim
