// Writes made-up prints as <finger>_<impression>.pgm files, for measurements on many fingers, each with
// its pose in <finger>_<impression>.pose: "<degrees> <dx> <dy>", how the impression is turned about the
// image's centre and moved against the finger, then its distortion, pressure, dryness and noise. The accuracy
// measured on them compares versions of the algorithm; it calibrates nothing. usage: synthetic_prints
// <folder> <fingers> <impressions> [first seed]
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "sim/prints/synthetic.h"

int main(int argc, char **argv)
{
    if (argc < 4 || argc > 5) {
        fprintf(stderr, "usage: %s <folder> <fingers> <impressions> [first seed]\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const long fingers = strtol(argv[2], nullptr, 10), impressions = strtol(argv[3], nullptr, 10);
    const unsigned first = argc == 5 ? unsigned(strtoul(argv[4], nullptr, 10)) : 1;
    if (fingers < 1 || impressions < 1) {
        fprintf(stderr, "%s: the counts must be positive\n", argv[0]);
        return 2;
    }
    for (long f = 0; f < fingers; f++) {
        const unsigned seed = first + unsigned(f);
        const sim::SyntheticFinger finger = sim::synthetic_finger(seed);
        for (long i = 0; i < impressions; i++) {
            const sim::Impression impression = sim::random_impression(seed, unsigned(i));
            const auto pixels = sim::render_impression(finger, impression);
            char name[64];
            snprintf(name, sizeof name, "/s%05u_%02ld.pgm", seed, i + 1);
            FILE *out = fopen((folder + name).c_str(), "wb");
            if (!out) {
                perror((folder + name).c_str());
                return 1;
            }
            fprintf(out, "P5 %d %d 255\n", finger.cols, finger.rows);
            const bool written = fwrite(pixels.data(), 1, pixels.size(), out) == pixels.size();
            if (fclose(out) != 0 || !written) {
                perror((folder + name).c_str());
                return 1;
            }
            snprintf(name, sizeof name, "/s%05u_%02ld.pose", seed, i + 1);
            FILE *pose = fopen((folder + name).c_str(), "w");
            const bool posed =
                pose && fprintf(pose, "%.6f %.6f %.6f %.6f %.6f %.6f %.6f\n", impression.degrees,
                                impression.dx, impression.dy, impression.distortion, impression.pressure,
                                impression.dryness, impression.noise) > 0;
            if (!pose || fclose(pose) != 0 || !posed) {
                perror((folder + name).c_str());
                return 1;
            }
        }
    }
    return 0;
}
