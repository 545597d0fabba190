/*
 * Grows a ridge pattern from a seed and renders touches of it as grey images. A finger starts as a
 * field of ridge directions, which is cut into bins that choose a filter for each pixel; repeated
 * filtering of sparse random dots then draws the ridges. Rendering walks the output pixels and
 * looks up where each one lies on the finger. All randomness comes from generators seeded by the
 * arguments, so adding, removing or reordering a draw changes every result after it.
 */
#include "sim/prints/synthetic.h"

#include <stddef.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace sim
{
namespace
{

constexpr double kPi = 3.14159265358979323846;
constexpr int kOrientationBins = 36;
constexpr int kPeriodBins = 5;
constexpr double kShortestPeriod = 8.2, kPeriodStep = 0.4; // 8.2 .. 9.8 pixels
constexpr int kKernelRadius = 7;
constexpr int kKernelSide = 2 * kKernelRadius + 1;
constexpr int kGrowthRounds = 12;

// A uniform number in [0, 1) from the generator's raw output, the same on every platform.
double uniform(std::mt19937 &random)
{
    // The standard fixes the output of mt19937 but not that of its distributions, hence the plain
    // division by 2^32.
    return double(random()) / 4294967296.0;
}

double between(std::mt19937 &random, double low, double high)
{
    return low + (high - low) * uniform(random);
}

struct Point {
    double x, y;
};

// Ridge direction in radians (half a turn), from the singular points: each core adds half of its
// angle and each delta takes half of its angle away.
std::vector<double> orientation_field(FingerClass finger_class, std::mt19937 &random, int rows, int cols)
{
    std::vector<Point> cores, deltas;
    // The draws here are in separate declarators and those below in braces, both evaluated left to
    // right, so their order is the same with every compiler.
    const double cx = cols * between(random, 0.42, 0.58), cy = rows * between(random, 0.38, 0.5);
    // Each class has as many cores as deltas. Far from all of them the half angles cancel, and the
    // ridges there run close to `twist`.
    switch (finger_class) {
    case FingerClass::kArch:
        break;
    case FingerClass::kLeftLoop:
        cores.push_back({cx, cy});
        deltas.push_back({cx - cols * between(random, 0.2, 0.3), cy + rows * between(random, 0.2, 0.3)});
        break;
    case FingerClass::kRightLoop:
        cores.push_back({cx, cy});
        deltas.push_back({cx + cols * between(random, 0.2, 0.3), cy + rows * between(random, 0.2, 0.3)});
        break;
    case FingerClass::kWhorl: {
        const double half = between(random, 8, 20);
        cores.push_back({cx - half * 0.3, cy - half});
        cores.push_back({cx + half * 0.3, cy + half});
        deltas.push_back({cx - cols * between(random, 0.25, 0.33), cy + rows * between(random, 0.22, 0.3)});
        deltas.push_back({cx + cols * between(random, 0.25, 0.33), cy + rows * between(random, 0.22, 0.3)});
        break;
    }
    }
    // Drawn for every class, though only the arch uses `bend`.
    const double bend = between(random, 1.2, 2.2), twist = between(random, -0.15, 0.15);
    std::vector<double> field(size_t(rows) * size_t(cols));
    for (int y = 0; y < rows; y++) {
        for (int x = 0; x < cols; x++) {
            double angle = twist;
            if (finger_class == FingerClass::kArch) {
                // Level at the top and the bottom, arched in the middle.
                const double u = (x - cx) / cols, v = (y - cy) / (0.35 * rows);
                // The slope changes sign at `cx` and fades above and below `cy`. With bend 2, u =
                // 0.25 and v = 0 it is atan(-1), or -45 degrees.
                angle += std::atan(-bend * u * std::exp(-v * v) * 2);
            } else {
                // atan2 jumps by a full turn at its cut. Half of that is a half turn, which is the
                // same ridge direction, so no seam appears.
                for (const Point &c : cores)
                    angle += 0.5 * std::atan2(y - c.y, x - c.x);
                for (const Point &d : deltas)
                    angle -= 0.5 * std::atan2(y - d.y, x - d.x);
            }
            field[size_t(y) * size_t(cols) + size_t(x)] = angle;
        }
    }
    return field;
}

// The fingertip: a rounded shape, wider at the top.
bool on_fingertip(double x, double y, int rows, int cols, double scale)
{
    const double u = (x - cols / 2.0) / (0.46 * cols * scale);
    const double v = (y - rows * 0.52) / (0.47 * rows * scale);
    // Below the middle `u` is stretched, which narrows the shape there: at v = 0.8 by a factor of
    // 1.2.
    const double widen = v < 0 ? 1.0 : 1.0 + 0.25 * v;
    const double w = u * widen;
    // The second test rounds the corners: u = 0.82, v = -0.82 gives 0.90 in the first and passes,
    // but 1.34 in the second and fails.
    return w * w * w * w + v * v * v * v < 1 && u * u + v * v < 1.3;
}

// One filter for each pair of period and direction, 5 x 36 of them with 15 x 15 taps: a cosine
// wave across the ridge under a bell-shaped envelope. It answers most strongly on a crest that has
// its direction and spacing.
struct Kernels {
    // [period bin][orientation bin][tap]
    std::vector<float> taps = std::vector<float>(size_t(kPeriodBins) * kOrientationBins * kKernelSide * kKernelSide);

    Kernels()
    {
        for (int p = 0; p < kPeriodBins; p++) {
            const double period = kShortestPeriod + p * kPeriodStep;
            for (int o = 0; o < kOrientationBins; o++) {
                // Steps of 5 degrees from 0 to 175; 180 would repeat 0.
                const double angle = kPi * o / kOrientationBins;
                const double along_x = std::cos(angle), along_y = std::sin(angle);
                float *k = kernel(p, o);
                for (int dy = -kKernelRadius; dy <= kKernelRadius; dy++) {
                    for (int dx = -kKernelRadius; dx <= kKernelRadius; dx++) {
                        const double along = dx * along_x + dy * along_y;
                        const double across = -dx * along_y + dy * along_x;
                        // Longer along the ridge than across it, so that filtering joins dots into
                        // lines.
                        const double envelope = std::exp(-(along * along / (2 * 4.5 * 4.5) + across * across / (2 * 3.5 * 3.5)));
                        // Positive at the centre and negative half a period away: with period 8.2
                        // the wave is at -1 when `across` is 4.1.
                        k[(dy + kKernelRadius) * kKernelSide + dx + kKernelRadius] =
                            float(envelope * std::cos(2 * kPi * across / period));
                    }
                }
            }
        }
    }
    float *kernel(int period_bin, int orientation_bin)
    {
        // Period bin 1 with direction bin 2 starts at (36 + 2) * 225 = 8550.
        return &taps[(size_t(period_bin) * kOrientationBins + size_t(orientation_bin)) * kKernelSide * kKernelSide];
    }
    const float *kernel(int period_bin, int orientation_bin) const
    {
        return &taps[(size_t(period_bin) * kOrientationBins + size_t(orientation_bin)) * kKernelSide * kKernelSide];
    }
};

const Kernels &kernels()
{
    // Built at the first call and only read afterwards; the language makes that initialisation
    // happen once even with several threads.
    static Kernels k;
    return k;
}

} // namespace

SyntheticFinger synthetic_finger(unsigned seed)
{
    std::mt19937 random(seed * 2654435761u + 17);
    SyntheticFinger finger;
    // Relies on the enumeration having exactly four values, numbered from 0.
    finger.finger_class = FingerClass(random() % 4);
    const int rows = finger.rows, cols = finger.cols;
    const size_t area = size_t(rows) * size_t(cols);
    const std::vector<double> field = orientation_field(finger.finger_class, random, rows, cols);

    // The ridge period drifts slowly across the finger.
    const double period_phase = between(random, 0, 2 * kPi), period_tilt = between(random, 0, kPi);
    std::vector<uint8_t> orientation_bin(area), period_bin(area);
    for (int y = 0; y < rows; y++) {
        for (int x = 0; x < cols; x++) {
            const size_t p = size_t(y) * size_t(cols) + size_t(x);
            // fmod keeps the sign of its argument, so negative angles are lifted into 0..pi
            // afterwards.
            double a = std::fmod(field[p], kPi);
            if (a < 0)
                a += kPi;
            // Rounds to the nearest bin, and the remainder wraps the top: 178 degrees gives 36.1,
            // so 36, which becomes bin 0.
            orientation_bin[p] = uint8_t(int(a / kPi * kOrientationBins + 0.5) % kOrientationBins);
            // One full wave takes 2 * pi * 90, about 565 pixels, which is more than the finger's
            // height.
            const double s = std::sin(period_phase + (x * std::cos(period_tilt) + y * std::sin(period_tilt)) / 90);
            // A sine of 0 gives bin 2, a period of 9.0 pixels. A sine of exactly 1 would give bin
            // 5, which the clamp brings back to 4.
            period_bin[p] = uint8_t(std::clamp(int((s + 1) / 2 * kPeriodBins), 0, kPeriodBins - 1));
        }
    }

    // The mask is not applied to the ridges, which grow beyond the fingertip too. Rendering needs
    // that, because a pressure above 1 makes the contact larger than this mask.
    finger.skin.resize(area);
    for (int y = 0; y < rows; y++)
        for (int x = 0; x < cols; x++)
            finger.skin[size_t(y) * size_t(cols) + size_t(x)] = on_fingertip(x, y, rows, cols, 1.0);

    // Grown from sparse seeds: repeated oriented filtering turns them into ridges, and where ridges of
    // different phase meet they end or fork.
    std::vector<float> image(area, 0), next(area, 0);
    for (size_t p = 0; p < area; p++)
        if (random() % 64 == 0)
            image[p] = random() % 2 ? 1.0f : -1.0f;
    const Kernels &k = kernels();
    for (int round = 0; round < kGrowthRounds; round++) {
        double energy = 0;
        // The margin keeps every tap inside the image. `next` is never written there, so the
        // border is 0 after the first round.
        for (int y = kKernelRadius; y < rows - kKernelRadius; y++) {
            for (int x = kKernelRadius; x < cols - kKernelRadius; x++) {
                const size_t p = size_t(y) * size_t(cols) + size_t(x);
                const float *taps = k.kernel(period_bin[p], orientation_bin[p]);
                float sum = 0;
                for (int dy = -kKernelRadius; dy <= kKernelRadius; dy++) {
                    // For a negative `dy` the converted offset wraps round, and the unsigned sum
                    // wraps back to the intended row.
                    const float *row = &image[p + size_t(ptrdiff_t(dy) * cols) - kKernelRadius];
                    const float *t = taps + (dy + kKernelRadius) * kKernelSide;
                    for (int i = 0; i < kKernelSide; i++)
                        sum += t[i] * row[i];
                }
                // Kept apart from `image`, so that a round sees only the values of the round
                // before.
                next[p] = sum;
                energy += double(sum) * sum;
            }
        }
        // Brings the root mean square to 1.6 before the clamp, which drives much of the pattern to
        // full crests and valleys: a level of 0.4 is scaled by 4. The small constant avoids a
        // division by zero on an empty image.
        const float scale = float(1.6 / std::sqrt(energy / double(area) + 1e-12));
        for (size_t p = 0; p < area; p++)
            image[p] = std::clamp(next[p] * scale, -1.0f, 1.0f);
    }
    finger.ridge = std::move(image);
    return finger;
}

Impression random_impression(unsigned finger_seed, unsigned impression)
{
    // Unsigned arithmetic wraps by definition, so any pair of numbers is a valid seed.
    std::mt19937 random(finger_seed * 40503u + impression * 2246822519u + 3);
    Impression i;
    i.degrees = between(random, -20, 20);
    i.dx = between(random, -30, 30);
    i.dy = between(random, -30, 30);
    i.distortion = between(random, 0, 4);
    i.pressure = between(random, 0.8, 1.05);
    i.dryness = between(random, 0, 0.5);
    i.noise = between(random, 5, 25);
    i.seed = random();
    return i;
}

std::vector<uint8_t> render_impression(const SyntheticFinger &finger, const Impression &impression)
{
    const int rows = finger.rows, cols = finger.cols;
    std::mt19937 random(impression.seed + 1);
    // A smooth stretch of the skin: a few long waves in each direction.
    struct Wave {
        double fx, fy, phase, amplitude_x, amplitude_y;
    } waves[3];
    for (Wave &w : waves) {
        // Wave lengths are at least 120 pixels along each axis. The three shifts can add up, so a
        // pixel may move by up to three times `distortion` on an axis.
        w = {between(random, -1, 1) / 120, between(random, -1, 1) / 120, between(random, 0, 2 * kPi),
             impression.distortion * between(random, -1, 1), impression.distortion * between(random, -1, 1)};
    }
    const double turn = impression.degrees * kPi / 180, c = std::cos(turn), s = std::sin(turn);
    const double cx = cols / 2.0, cy = rows / 2.0;
    const double contrast = between(random, 0.7, 1.0);
    // Dry skin inks in patches: a coarse random field lowers the ink here and there.
    const int patch = 12;
    // The two extra cells leave room for the partial patch at the end: row 399 falls in patch 33
    // of 35.
    const int prows = rows / patch + 2, pcols = cols / patch + 2;
    std::vector<float> patches(size_t(prows) * size_t(pcols));
    for (float &v : patches)
        v = float(uniform(random));

    std::vector<uint8_t> out(size_t(rows) * size_t(cols), 255);
    for (int y = 0; y < rows; y++) {
        for (int x = 0; x < cols; x++) {
            // Where this pixel of the touch lies on the finger.
            double u = x - impression.dx - cx, v = y - impression.dy - cy;
            // Turns backwards, from the image to the finger. At 90 degrees a pixel 10 to the right
            // of the centre reads the finger 10 above it, so the print appears turned clockwise.
            double fx = c * u + s * v + cx, fy = -s * u + c * v + cy;
            for (const Wave &w : waves) {
                // Taken once before both shifts, so x and y move by the same wave; the next wave
                // starts from the shifted position.
                const double wave = std::sin(2 * kPi * (w.fx * fx + w.fy * fy) + w.phase);
                fx += w.amplitude_x * wave;
                fy += w.amplitude_y * wave;
            }
            if (!on_fingertip(fx, fy, rows, cols, impression.pressure))
                continue;
            // Rounding down rather than towards zero turns -0.3 into -1, which the next test
            // rejects. That test also keeps the right and lower neighbours inside the grid for the
            // interpolation.
            const int ix = int(std::floor(fx)), iy = int(std::floor(fy));
            if (ix < 0 || iy < 0 || ix >= cols - 1 || iy >= rows - 1)
                continue;
            const double ax = fx - ix, ay = fy - iy;
            const auto at = [&](int yy, int xx) { return double(finger.ridge[size_t(yy) * size_t(cols) + size_t(xx)]); };
            const double ridge = (1 - ay) * ((1 - ax) * at(iy, ix) + ax * at(iy, ix + 1)) +
                                 ay * ((1 - ax) * at(iy + 1, ix) + ax * at(iy + 1, ix + 1));
            const double dry = impression.dryness * patches[size_t(y / patch) * size_t(pcols) + size_t(x / patch)];
            // A full crest without dryness gives 1.5 and is cut to 1, so slight dryness does not
            // show on it. With dryness 0.5 and a patch of 0.8, the crest drops to 0.9 and a ridge
            // value of 0.5 to 0.15.
            double ink = std::clamp((ridge - dry) * 1.5, -1.0, 1.0);
            // At full contrast and without noise a crest is 33 and a valley 223.
            const double grey = 128 - 95 * contrast * ink + impression.noise * (uniform(random) * 2 - 1);
            // Stops at 254, so that 255 is left for pixels without contact.
            out[size_t(y) * size_t(cols) + size_t(x)] = uint8_t(std::clamp(grey, 0.0, 254.0));
        }
    }
    return out;
}

} // namespace sim
