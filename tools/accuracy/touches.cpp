/*
 * Reads fingerprint images into memory and simulates the touches a small sensor would take of
 * them. load_folder groups the images by finger, find_foreground marks the blocks that hold
 * ridges, and the place functions draw positions until one lies far enough on those blocks.
 * cut_touch then samples the image at such a position, while map_placement and covered_fraction
 * compare positions. The random numbers come from a Draw that the caller passes in and that
 * advances with each number taken, so repeating a result needs the same seed and the same order of
 * calls.
 */
#include "tools/accuracy/touches.h"

#include <dirent.h>
#include <math.h>
#include <stdio.h>

#include <algorithm>
#include <map>

#include "qz/png.h"

namespace accuracy
{

// "left_thumb_2.png" gives finger "left_thumb" and impression "2". Both parts must hold at least
// one character, so "_2.png" and "thumb_.png" are refused, and the outputs are then left
// unchanged.
bool parse_print_name(const std::string &file, std::string *finger, std::string *impression)
{
    const size_t dot = file.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return false;
    const size_t underscore = file.rfind('_', dot);
    if (underscore == std::string::npos || underscore == 0 || underscore + 1 >= dot)
        return false;
    *finger = file.substr(0, underscore);
    *impression = file.substr(underscore + 1, dot - underscore - 1);
    return true;
}

static bool ends_with(const std::string &text, const char *tail)
{
    const std::string t = tail;
    // The size is compared first because the subtraction would wrap for a text shorter than the
    // tail.
    return text.size() >= t.size() && text.compare(text.size() - t.size(), t.size(), t) == 0;
}

static bool load_pgm(const std::string &path, Print *print, std::string *why)
{
    FILE *file = fopen(path.c_str(), "rb");
    if (!file) {
        *why = "cannot be opened";
        return false;
    }
    int cols = 0, rows = 0, white = 0;
    char magic[3] = {};
    // The final fgetc takes the single whitespace byte that ends the header. Without it the pixels
    // would start one byte early.
    bool ok = fscanf(file, "%2s %d %d %d", magic, &cols, &rows, &white) == 4 && std::string(magic) == "P5" &&
              white == 255 && cols > 0 && rows > 0 && cols <= 8192 && rows <= 8192 && fgetc(file) != EOF;
    if (!ok) {
        *why = "is no 8-bit binary PGM";
    } else {
        // The limit of 8192 a side keeps this buffer to 64 MiB at most.
        print->pixels.resize(size_t(rows) * size_t(cols));
        ok = fread(print->pixels.data(), 1, print->pixels.size(), file) == print->pixels.size();
        if (!ok)
            *why = "is cut short";
    }
    fclose(file);
    print->rows = rows;
    print->cols = cols;
    return ok;
}

static bool load_png(const std::string &path, Print *print, std::string *why)
{
    uint8_t *pixels = nullptr;
    uint32_t width = 0, height = 0;
    if (qzpng_pngfile_to_buffer(path.c_str(), QZPNG_FORMAT_GREY8, &pixels, &width, &height) != 0 ||
        width == 0 || height == 0 || width > 8192 || height > 8192) {
        qzpng_free(pixels);
        *why = "is no grey PNG that can be read";
        return false;
    }
    print->cols = int(width);
    print->rows = int(height);
    // The pixels are copied into the print, so the decoder's buffer can be released straight
    // after.
    print->pixels.assign(pixels, pixels + size_t(width) * height);
    qzpng_free(pixels);
    return true;
}

bool load_print(const std::string &path, Print *print, std::string *why)
{
    if (ends_with(path, ".pgm"))
        return load_pgm(path, print, why);
    if (ends_with(path, ".png"))
        return load_png(path, print, why);
    *why = "is neither .pgm nor .png";
    return false;
}

bool load_folder(const std::string &folder, bool each_file_a_finger, std::vector<Finger> *fingers,
                 std::vector<std::string> *skipped, std::string *why)
{
    DIR *dir = opendir(folder.c_str());
    if (!dir) {
        *why = folder + ": cannot be read";
        return false;
    }
    std::vector<std::string> names;
    while (const dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (ends_with(name, ".pgm") || ends_with(name, ".png"))
            names.push_back(name);
    }
    closedir(dir);
    // readdir promises no order. Sorting here is what puts each finger's impressions in name
    // order.
    std::sort(names.begin(), names.end());

    std::map<std::string, Finger> by_name;
    for (const std::string &name : names) {
        Print print;
        // This check also applies with each_file_a_finger: a file without an underscore is skipped
        // in that mode too.
        if (!parse_print_name(name, &print.finger, &print.impression)) {
            skipped->push_back(name + ": not named <finger>_<impression>");
            continue;
        }
        std::string reason;
        if (!load_print(folder + "/" + name, &print, &reason)) {
            skipped->push_back(name + ": " + reason);
            continue;
        }
        print.path = folder + "/" + name;
        if (FILE *pose = fopen((folder + "/" + name.substr(0, name.rfind('.')) + ".pose").c_str(), "r")) {
            // The pose counts only when all three numbers were read. With no file, or a shorter
            // one, the print is still loaded but stays unposed.
            print.posed =
                fscanf(pose, "%lf %lf %lf", &print.pose_degrees, &print.pose_dx, &print.pose_dy) == 3;
            fclose(pose);
        }
        if (each_file_a_finger)
            print.finger = name.substr(0, name.rfind('.'));
        Finger &finger = by_name[print.finger];
        finger.name = print.finger;
        // The print is moved from here, so its finger name has to be used before this line.
        finger.impressions.push_back(std::move(print));
    }
    // The map is walked in key order, which gives the fingers in name order. They are added behind
    // whatever the caller's vector already holds.
    for (auto &entry : by_name)
        fingers->push_back(std::move(entry.second));
    return true;
}

bool Foreground::at(double x, double y) const
{
    // Negative values are refused before the conversion, since int() cuts towards zero and -0.5
    // would land in block 0.
    if (x < 0 || y < 0)
        return false;
    const int c = int(x) / kBlock, r = int(y) / kBlock;
    // The column needs its own check: one past the right edge would otherwise read the first block
    // of the next row.
    return r < block_rows && c < block_cols && block[size_t(r) * size_t(block_cols) + size_t(c)];
}

int Foreground::count() const
{
    return int(std::count(block.begin(), block.end(), 1));
}

Foreground find_foreground(const Print &print)
{
    Foreground f;
    // Only whole blocks count. A print 100 pixels wide has 6 block columns, and its last 4 pixel
    // columns are never foreground.
    f.block_rows = print.rows / Foreground::kBlock;
    f.block_cols = print.cols / Foreground::kBlock;
    f.block.assign(size_t(f.block_rows) * size_t(f.block_cols), 0);
    for (int br = 0; br < f.block_rows; br++)
        for (int bc = 0; bc < f.block_cols; bc++) {
            double sum = 0, squares = 0;
            for (int r = 0; r < Foreground::kBlock; r++)
                for (int c = 0; c < Foreground::kBlock; c++) {
                    const double v = print.pixels[size_t(br * Foreground::kBlock + r) * size_t(print.cols) +
                                                  size_t(bc * Foreground::kBlock + c)];
                    sum += v;
                    squares += v * v;
                }
            const double n = Foreground::kBlock * Foreground::kBlock, mean = sum / n;
            // Rounding can bring the variance of an even block just below zero, and the maximum
            // keeps the square root defined. Contrast alone is not enough: a white block with 16
            // of its 256 pixels black deviates by about 62, but its mean of 239 leaves it out.
            const double deviation = sqrt(std::max(0.0, squares / n - mean * mean));
            // Ridges and valleys differ by far more than the noise of a blank sensor or paper.
            f.block[size_t(br) * size_t(f.block_cols) + size_t(bc)] = deviation >= 24 && mean < 235;
        }
    return f;
}

Draw::Draw(uint64_t seed) : state(seed ^ 0x9e3779b97f4a7c15ull) {}

uint32_t Draw::next()
{
    // splitmix64
    uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return uint32_t((z ^ (z >> 31)) >> 32);
}

double Draw::uniform(double low, double high)
{
    // The top 24 bits are divided by 2^24, so the fraction stays below 1. uniform(0, 16) reaches
    // at most 16 - 2^-20.
    return low + (high - low) * (next() >> 8) / double(1u << 24);
}

// Takes two numbers from the stream per call, u first. The second value that the method could
// yield is not kept, so the state of a Draw is its seed's progress and nothing else.
double Draw::normal()
{
    // Box-Muller; 1 - u keeps the logarithm finite.
    const double u = 1 - uniform(0, 1), v = uniform(0, 1);
    return sqrt(-2 * log(u)) * cos(2 * M_PI * v);
}

// The print coordinates of a touch pixel.
static void to_print(const Placement &p, double col, double row, double *x, double *y)
{
    // The turn is about the touch's centre, column 31.5 and row 71.5, which lands exactly on (p.x,
    // p.y). With y pointing down, positive degrees turn clockwise as seen.
    const double a = p.degrees * M_PI / 180, u = col - (kTouchCols - 1) / 2.0,
                 v = row - (kTouchRows - 1) / 2.0;
    *x = p.x + u * cos(a) - v * sin(a);
    *y = p.y + u * sin(a) + v * cos(a);
}

// Sampled every 4 pixels: enough to tell a touch on the finger from one over its edge.
static bool lies_on(const Foreground &foreground, const Placement &p)
{
    int inside = 0, all = 0;
    for (int r = 0; r < kTouchRows; r += 4)
        for (int c = 0; c < kTouchCols; c += 4) {
            double x, y;
            to_print(p, c, r, &x, &y);
            inside += foreground.at(x, y);
            all++;
        }
    // Whole numbers avoid rounding at the limit. There are 16 x 36 = 576 samples, so 519 must be
    // inside: 5190 passes against 5184, while 518 gives 5180 and fails.
    return inside * 10 >= all * 9;
}

// Bounds each search, so a print on which no touch fits ends in false instead of an endless loop.
constexpr int kPlacingTries = 500;

// Picks a foreground block, then a point within it, so that tries are not spent on blank areas.
// The placement is written only on success.
bool place_touch(const Foreground &foreground, Draw *draw, Placement *placement)
{
    std::vector<int> blocks;
    for (int i = 0; i < int(foreground.block.size()); i++)
        if (foreground.block[size_t(i)])
            blocks.push_back(i);
    if (blocks.empty())
        return false;
    for (int attempt = 0; attempt < kPlacingTries; attempt++) {
        const int b = blocks[draw->next() % blocks.size()];
        Placement p;
        // The index runs row by row: with 10 block columns, b = 23 is column 3 of row 2, so x is
        // drawn from 48 to 64 and y from 32 to 48.
        p.x = (b % foreground.block_cols) * Foreground::kBlock + draw->uniform(0, Foreground::kBlock);
        p.y = (b / foreground.block_cols) * Foreground::kBlock + draw->uniform(0, Foreground::kBlock);
        p.degrees = draw->uniform(-kMaxDegrees, kMaxDegrees);
        if (lies_on(foreground, p)) {
            *placement = p;
            return true;
        }
    }
    return false;
}

const char *placing_name(Placing placing)
{
    return placing == Placing::kPhone ? "phone" : "uniform";
}

Placement middle_of(const Foreground &foreground)
{
    double x = 0, y = 0;
    long count = 0;
    for (int r = 0; r < foreground.block_rows; r++)
        for (int c = 0; c < foreground.block_cols; c++)
            if (foreground.block[size_t(r) * size_t(foreground.block_cols) + size_t(c)]) {
                // The half makes this the block's centre: column 2 counts as x = 40.
                x += (c + 0.5) * Foreground::kBlock;
                y += (r + 0.5) * Foreground::kBlock;
                count++;
            }
    Placement middle;
    // Without foreground blocks the result stays at (0, 0), so callers that need a real middle
    // check count() first.
    if (count > 0) {
        middle.x = x / double(count);
        middle.y = y / double(count);
    }
    return middle;
}

static bool inside_enrolment_area(const Placement &middle, const Placement &p)
{
    // Each offset is divided by its half-axis in pixels, about 59 across and 79 along, which turns
    // the ellipse into a circle of radius 1.
    const double u = (p.x - middle.x) / (kPhoneEnrolAcrossMm * kPixelsPerMm),
                 v = (p.y - middle.y) / (kPhoneEnrolAlongMm * kPixelsPerMm);
    return u * u + v * v <= 1;
}

// Without a last touch, the first try is the middle itself and later ones fall anywhere in the
// ellipse. With one, tries 0 to 249 step on from it and tries 250 to 499 fall anywhere in the
// ellipse.
bool place_enrolment_touch(Placing placing, const Foreground &foreground, Draw *draw, const Placement *last,
                           Placement *placement)
{
    if (placing == Placing::kUniform)
        return place_touch(foreground, draw, placement);
    if (foreground.count() == 0)
        return false;
    const Placement middle = middle_of(foreground);
    for (int attempt = 0; attempt < kPlacingTries; attempt++) {
        Placement p = middle;
        // A walk that has lost its way (it cannot step on from where it is) starts again in the middle.
        if (last && attempt < kPlacingTries / 2) {
            const double step = draw->uniform(kPhoneStepMm[0], kPhoneStepMm[1]) * kPixelsPerMm,
                         direction = draw->uniform(0, 2 * M_PI);
            p.x = last->x + step * cos(direction);
            p.y = last->y + step * sin(direction);
        } else if (attempt > 0) {
            // The middle itself is off the ridges: anywhere in the area.
            const double radius = sqrt(draw->uniform(0, 1)), direction = draw->uniform(0, 2 * M_PI);
            p.x += radius * kPhoneEnrolAcrossMm * kPixelsPerMm * cos(direction);
            p.y += radius * kPhoneEnrolAlongMm * kPixelsPerMm * sin(direction);
        }
        p.degrees = draw->uniform(-kPhoneEnrolDegrees, kPhoneEnrolDegrees);
        // Steps are not shortened at the edge. One that leaves the ellipse or the ridges is
        // dropped and drawn anew, turn included.
        if (inside_enrolment_area(middle, p) && lies_on(foreground, p)) {
            *placement = p;
            return true;
        }
    }
    return false;
}

bool place_later_touch(Placing placing, const Foreground &foreground, Draw *draw, Placement *placement)
{
    if (placing == Placing::kUniform)
        return place_touch(foreground, draw, placement);
    if (foreground.count() == 0)
        return false;
    const Placement middle = middle_of(foreground);
    // No ellipse limits these touches, unlike the enrolment ones. A draw too far out is rejected
    // only for missing the ridges, and then offsets and turn are all drawn again.
    for (int attempt = 0; attempt < kPlacingTries; attempt++) {
        Placement p;
        p.x = middle.x + draw->normal() * kPhoneSpreadMm * kPixelsPerMm;
        p.y = middle.y + draw->normal() * kPhoneSpreadMm * kPixelsPerMm;
        p.degrees = draw->normal() * kPhoneDegrees;
        if (lies_on(foreground, p)) {
            *placement = p;
            return true;
        }
    }
    return false;
}

std::vector<uint8_t> cut_touch(const Print &print, const Placement &placement)
{
    std::vector<uint8_t> touch(size_t(kTouchRows) * kTouchCols, 255);
    auto at = [&](int x, int y) -> double {
        if (x < 0 || y < 0 || x >= print.cols || y >= print.rows)
            return 255;
        return print.pixels[size_t(y) * size_t(print.cols) + size_t(x)];
    };
    for (int r = 0; r < kTouchRows; r++)
        for (int c = 0; c < kTouchCols; c++) {
            double x, y;
            to_print(placement, c, r, &x, &y);
            // floor, not a cast, keeps the weights between 0 and 1 left of and above the print
            // too: x = -0.25 lies between columns -1 and 0 with weight 0.75 on column 0.
            const double fx = floor(x), fy = floor(y), ax = x - fx, ay = y - fy;
            const int ix = int(fx), iy = int(fy);
            const double v = (at(ix, iy) * (1 - ax) + at(ix + 1, iy) * ax) * (1 - ay) +
                             (at(ix, iy + 1) * (1 - ax) + at(ix + 1, iy + 1) * ax) * ay;
            touch[size_t(r) * kTouchCols + size_t(c)] = uint8_t(lround(std::min(255.0, std::max(0.0, v))));
        }
    return touch;
}

// Undoes the first impression's shift and turn, then applies the second's. For two prints of 200 x
// 200, the first turned by 90 degrees and the second by none, a touch at (100, 150) maps to (150,
// 100) with its turn lowered by 90.
Placement map_placement(const Print &from, const Print &to, const Placement &touch)
{
    // Onto the finger: turned back about the centre of the unmoved image; then as the other impression.
    const double cx = from.cols / 2.0, cy = from.rows / 2.0;
    const double a = from.pose_degrees * M_PI / 180, b = to.pose_degrees * M_PI / 180;
    const double u = touch.x - from.pose_dx - cx, v = touch.y - from.pose_dy - cy;
    const double fx = cos(a) * u + sin(a) * v, fy = -sin(a) * u + cos(a) * v;
    Placement out;
    out.x = cos(b) * fx - sin(b) * fy + to.cols / 2.0 + to.pose_dx;
    out.y = sin(b) * fx + cos(b) * fy + to.rows / 2.0 + to.pose_dy;
    out.degrees = touch.degrees - from.pose_degrees + to.pose_degrees;
    return out;
}

// Counts samples that fall in at least one other touch; the break keeps overlapping touches from
// counting a sample twice. With no others the share is 0. An unturned touch against one moved 32
// pixels across gives 8 of 16 sampled columns, so 0.5.
double covered_fraction(const Placement &touch, const std::vector<Placement> &others)
{
    int covered = 0, all = 0;
    for (int r = 0; r < kTouchRows; r += 4)
        for (int c = 0; c < kTouchCols; c += 4) {
            double x, y;
            to_print(touch, c, r, &x, &y);
            all++;
            for (const Placement &o : others) {
                // Into the other touch's own frame.
                const double a = o.degrees * M_PI / 180, dx = x - o.x, dy = y - o.y;
                const double u = dx * cos(a) + dy * sin(a), v = -dx * sin(a) + dy * cos(a);
                if (fabs(u) <= kTouchCols / 2.0 && fabs(v) <= kTouchRows / 2.0) {
                    covered++;
                    break;
                }
            }
        }
    return double(covered) / double(all);
}

uint64_t seed_of(const std::string &text, uint64_t salt)
{
    uint64_t h = 1469598103934665603ull ^ salt; // FNV-1a
    // Read as unsigned char so that bytes above 127 give the same seed whether or not the
    // platform's char is signed.
    for (const unsigned char c : text)
        h = (h ^ c) * 1099511628211ull;
    return h;
}

} // namespace accuracy
