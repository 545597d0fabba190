// Fingers for the simulated sensor: pictures, how they lie on the window, and scripts of touches.
#pragma once

#include <stdint.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sim
{

constexpr int kWindowCols = 64;
constexpr int kWindowRows = 144;
constexpr int kWindowPixels = kWindowCols * kWindowRows;

// A fingerprint at about 500 dpi.
class Print
{
public:
    // From 8-bit grey pixels, dark ridges on a light ground.
    Print(int cols, int rows, const std::vector<uint8_t> &grey);
    // From a binary PGM file; nothing when it cannot be read.
    static std::optional<Print> load(const std::string &host_path);
    // A made-up whorl; each seed gives another finger.
    static Print generate(unsigned seed);
    // A made-up finger of any class, grown as real ridges are (sim/prints); fingers of different
    // seeds are told apart as real ones are.
    static Print synthetic(unsigned seed);

    // 0 in a valley to 1 on a ridge at a position relative to the centre; nothing where there is no skin.
    std::optional<float> relief(double x, double y) const;

private:
    int cols_, rows_;
    std::vector<float> ridge_;
    std::vector<bool> skin_;
};

// An elliptical patch of a print pressed onto the window. The default covers all of it.
struct Contact {
    const Print *print = nullptr;                        // null: no finger
    double col = kWindowCols / 2, row = kWindowRows / 2; // the patch's centre on the window
    double half_width = 100, half_height = 130;
    double print_x = 0, print_y = 0; // the patch's centre on the print
    double degrees = 0;
    double pressure = 1;

    // The signal of one pixel, in raw levels.
    double level(int pixel_col, int pixel_row) const;
};

// What one frame read sees. Frames are the simulation's only clock.
struct Frame {
    Contact contact;
    bool ac_noise = false;
    bool read_error = false;
    // Runs on the reading thread, to make something happen at exactly this moment.
    std::function<void()> before = nullptr;
};

// The finger lifts when the frames are used up.
using Touch = std::vector<Frame>;

Touch hold(const Contact &contact, int frames);
// A fingertip moving along the window's long axis.
Touch slide(const Print &print, double from_row, double to_row, int frames);
// A contact that covers about that much of the window (23 square millimetres in all), from its middle.
Contact contact_of_area(const Print &print, double square_mm);
Touch with_ac_noise(Touch touch);
// The whole window on the print, its middle at (x, y) from the print's centre, turned by degrees.
Touch touch_at(const Print &print, double x, double y, double degrees = 0, int frames = 3);
// Sixteen touches that spread over the middle of a print, each overlapping its neighbours, as an
// enrolment asks for them.
std::vector<Touch> enrolment_touches(const Print &print);
// Touches of the same middle at places and turns that no enrolment touch had.
std::vector<Touch> other_touches(const Print &print);
Touch operator+(Touch first, const Touch &second);

} // namespace sim
