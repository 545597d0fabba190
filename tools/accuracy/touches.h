// Prints read from a folder and the small-sensor touches cut from them, for the accuracy measurement.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace accuracy
{

// The module's sensor: 64 columns by 144 rows at 500 dpi.
constexpr int kTouchCols = 64;
constexpr int kTouchRows = 144;
// Touches placed uniformly turn at most this far either way.
constexpr double kMaxDegrees = 20;
constexpr double kPixelsPerMm = 500 / 25.4;

struct Print {
    std::string path;
    std::string finger, impression; // from <finger>_<impression>.<ext>
    int rows = 0, cols = 0;
    std::vector<uint8_t> pixels;
    // From <finger>_<impression>.pose when there is one ("<degrees> <dx> <dy>", as the generator of
    // made-up prints writes it): the impression turned about its centre and moved against the finger.
    bool posed = false;
    double pose_degrees = 0, pose_dx = 0, pose_dy = 0;
};

// A finger's prints, its impressions in name order.
struct Finger {
    std::string name;
    std::vector<Print> impressions;
};

// Splits a file name at its last underscore and its last dot. False for a name of another form.
bool parse_print_name(const std::string &file, std::string *finger, std::string *impression);

// An 8-bit binary PGM or a grey PNG. False with a reason when the file is not one.
bool load_print(const std::string &path, Print *print, std::string *why);

// The prints of a folder grouped by finger, fingers in name order. With each_file_a_finger every file is a
// finger of its own (a collection with one impression per finger whose names say otherwise). Files of
// another name or format are listed in skipped with the reason.
bool load_folder(const std::string &folder, bool each_file_a_finger, std::vector<Finger> *fingers,
                 std::vector<std::string> *skipped, std::string *why);

// Where a touch lies on its print: its centre and its turn.
struct Placement {
    double x = 0, y = 0, degrees = 0;
};

// The 16 x 16 blocks of a print that hold ridges: grey, and with the contrast of ridges and valleys.
struct Foreground {
    static constexpr int kBlock = 16;
    int block_rows = 0, block_cols = 0;
    std::vector<uint8_t> block; // 1 in the foreground
    bool at(double x, double y) const;
    int count() const;
};
Foreground find_foreground(const Print &print);

// A deterministic stream of numbers, the same on every platform.
struct Draw {
    uint64_t state;
    explicit Draw(uint64_t seed);
    uint32_t next();
    double uniform(double low, double high); // in [low, high)
    double normal();                         // mean 0, deviation 1
};

// Draws a placement whose touch lies on the foreground (at least 90 % of it); false when none was found
// in many tries (a print too small or blank).
bool place_touch(const Foreground &foreground, Draw *draw, Placement *placement);

// Where touches land is the measurement's choice, not the module's. Every touch lies on the foreground
// (90 % of it at least).
// - kUniform: enrolment and later touches alike anywhere on the print's ridges (place_touch).
// - kPhone: as people touch a phone. Enrolment touches walk over the middle of the finger, as the
//   enrolment screen asks ("lift, and touch again a little further"): the first on the middle, each next
//   one kPhoneStepMm from the touch before in a uniform direction, staying inside an ellipse of
//   kPhoneEnrolAcrossMm by kPhoneEnrolAlongMm (half-axes) around the middle, turned uniformly within
//   kPhoneEnrolDegrees. Later touches land where the finger naturally does: the middle moved by a normal
//   offset of kPhoneSpreadMm deviation across and along, turned by a normal angle of kPhoneDegrees
//   deviation. The middle of a print is the centroid of its foreground blocks.
enum class Placing { kUniform, kPhone };
constexpr double kPhoneStepMm[2] = {1.0, 2.5};
constexpr double kPhoneEnrolAcrossMm = 3, kPhoneEnrolAlongMm = 4;
constexpr double kPhoneEnrolDegrees = 10;
constexpr double kPhoneSpreadMm = 1.5, kPhoneDegrees = 5;

const char *placing_name(Placing placing);
// The centroid of the foreground blocks, in print pixels.
Placement middle_of(const Foreground &foreground);
// An enrolment touch; last is the touch before it (none for the first).
bool place_enrolment_touch(Placing placing, const Foreground &foreground, Draw *draw, const Placement *last,
                           Placement *placement);
// A touch after the enrolment.
bool place_later_touch(Placing placing, const Foreground &foreground, Draw *draw, Placement *placement);

// The touch at a placement, resampled bilinearly; outside the print is white.
std::vector<uint8_t> cut_touch(const Print &print, const Placement &placement);

// Where a touch of one impression lies on another impression of the same finger; both must be posed.
Placement map_placement(const Print &from, const Print &to, const Placement &touch);

// The share of a touch's area that other touches of the same print cover (sampled every 4 pixels).
double covered_fraction(const Placement &touch, const std::vector<Placement> &others);

// A seed of a name, for the draws of one print.
uint64_t seed_of(const std::string &text, uint64_t salt);

} // namespace accuracy
