// Made-up fingerprints for tests and measurements: a ridge pattern grown by oriented filtering around the
// singular points of a finger class, and impressions of it that differ as touches of one finger do.
// Deterministic for a seed. Accuracy measured on them compares versions of the algorithm; it calibrates
// nothing.
#pragma once

#include <stdint.h>

#include <vector>

namespace sim
{

// 500 dpi: 20 x 16 millimetres.
constexpr int kSyntheticRows = 400;
constexpr int kSyntheticCols = 320;

enum class FingerClass { kArch, kLeftLoop, kRightLoop, kWhorl };

struct SyntheticFinger {
    FingerClass finger_class;
    int rows = kSyntheticRows, cols = kSyntheticCols;
    std::vector<float> ridge;  // 1 on a ridge's crest, -1 in a valley
    std::vector<uint8_t> skin; // 1 on the fingertip
};

// How one touch differs from another.
struct Impression {
    double degrees = 0;      // turned about the image's centre
    double dx = 0, dy = 0;   // moved, in pixels
    double distortion = 0;   // amplitude of the skin's elastic stretch, in pixels
    double pressure = 1;     // the contact's size; below 1 a light touch
    double dryness = 0;      // 0 .. 1: ridges break up and fade
    double noise = 0;        // grey levels of sensor noise
    unsigned seed = 0;       // of the distortion, the breaks and the noise
};

SyntheticFinger synthetic_finger(unsigned seed);

// A plausible touch: turned within 20 degrees, moved within 30 pixels, some stretch, pressure and noise.
Impression random_impression(unsigned finger_seed, unsigned impression);

// 8-bit grey, dark ridges on white, of the finger's size.
std::vector<uint8_t> render_impression(const SyntheticFinger &finger, const Impression &impression);

} // namespace sim
