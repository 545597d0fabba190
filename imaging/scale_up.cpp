// Bilinear scaling of block fields up to pixels.
//
// The output is made in strips of columns. Between two block rows each column is a running sum, so a pixel
// costs one addition and one division, and for the usual factors the division is a shift.
#include "imaging/resample.h"

#include "imaging/pixels.h"

using namespace imaging;

namespace
{

// Output columns made at a time, so that their work memory fits the stack.
constexpr int kStrip = 128;

// Division by at most kLargestDivisor, as multiplication with the reciprocal rounded up. With kOne at least
// the divisor times the largest dividend the quotient is exact, and the product still fits 32 bits.
template <typename Integer>
struct Reciprocal {
    using Total = Integer;
    static constexpr Total kOne = Total(1) << (std::is_signed_v<Total> ? 23 : 24);
    Total scale;

    explicit Reciprocal(int64_t divisor) : scale((kOne + Total(divisor) - 1) / Total(divisor)) {}
    Total quotient(Total scaled) const { return scaled / kOne; }
};
constexpr int kLargestDivisor = 256;

// The same interface for any divisor.
struct Division {
    using Total = int64_t;
    static constexpr Total scale = 1;
    Total divisor;

    Total quotient(Total scaled) const { return scaled / divisor; }
};

// An output row or column: offset / factor of the way from one block centre to the next.
struct Place {
    int block, next, offset;
};

// Position 0 is the first block centre. Positions outside the interpolated area take its nearest place.
Place place_at(int64_t position, int blocks, int factor)
{
    const int64_t last = int64_t(blocks - 1) * factor - 1;
    const int inside = int(greater<int64_t>(lesser(position, last), 0));
    return {inside / factor, lesser(inside / factor + 1, blocks - 1), inside % factor};
}

// A column between two block rows: y rows down it is base + quotient(start + y * step).
template <typename Total>
struct Ramp {
    uint8_t base;
    Total start, step;
};

template <typename PixelType>
struct Linear {
    using Pixel = PixelType;
    using Narrow = std::conditional_t<std::is_signed_v<Pixel>, int32_t, uint32_t>;

    static int64_t divisor(int factor) { return int64_t(factor) * factor; }
    template <typename Divider, typename Total = typename Divider::Total>
    static Total across(Pixel left, Pixel right, int offset, int factor, Divider)
    {
        return Total(left) * Total(factor - offset) + Total(right) * Total(offset);
    }
    template <typename Divider, typename Total>
    static Ramp<Total> down(Total top, Total bottom, int factor, Divider by)
    {
        return {0, top * Total(factor) * by.scale, (bottom - top) * by.scale};
    }
};

struct Cyclic {
    using Pixel = uint8_t;
    using Narrow = int32_t;
    static constexpr int kTurn = 256;

    // The signed way along the shorter arc; through 0 when both arcs are equal.
    static int arc(int from, int to)
    {
        const int direct = to - from;
        return direct >= kTurn / 2 ? direct - kTurn : direct <= -kTurn / 2 ? direct + kTurn : direct;
    }
    static int64_t divisor(int factor) { return factor; }
    template <typename Divider, typename Total = typename Divider::Total>
    static Total across(Pixel left, Pixel right, int offset, int, Divider by)
    {
        return Pixel(left + by.quotient(Total(offset) * arc(left, right) * by.scale));
    }
    template <typename Divider, typename Total>
    static Ramp<Total> down(Total top, Total bottom, int, Divider by)
    {
        return {Pixel(top), 0, arc(int(top), int(bottom)) * by.scale};
    }
};

template <typename Pixel>
struct Job {
    const Pixel *blocks;
    int block_rows, block_cols, factor;
    int first_centre; // output row and column of the first block's centre
    Pixel *out;
    int out_rows, out_cols;
};

// The ramps of a strip, member by member for the sake of the vector unit.
template <typename Total>
struct Ramps {
    uint8_t base[kStrip];
    Total sum[kStrip], step[kStrip];
};

template <typename Pixel, typename Total, typename Divider>
void emit_row(Ramps<Total> *__restrict ramps, int width, Divider by, Pixel *__restrict out)
{
    for (int k = 0; k < width; ++k) {
        out[k] = Pixel(ramps->base[k] + by.quotient(ramps->sum[k]));
        ramps->sum[k] += ramps->step[k];
    }
}

template <typename Kind, typename Pixel, typename Divider>
void scale_up_strip(const Job<Pixel> &job, int left, int width, Divider by)
{
    using Total = typename Divider::Total;
    Place places[kStrip];
    for (int k = 0; k < width; ++k)
        places[k] = place_at(int64_t(left + k) - job.first_centre, job.block_cols, job.factor);
    const auto interpolate = [&](int block_row, Total *line) {
        const Pixel *in = row_at(job.blocks, job.block_cols, block_row);
        for (int k = 0; k < width; ++k)
            line[k] = Kind::across(in[places[k].block], in[places[k].next], places[k].offset, job.factor, by);
    };

    Total lines[2][kStrip]; // block rows by their parity
    Ramps<Total> ramps;
    Place previous = {-1, -1, 0};
    for (int row = 0; row < job.out_rows; ++row) {
        const Place place = place_at(int64_t(row) - job.first_centre, job.block_rows, job.factor);
        Pixel *to = row_at(job.out, job.out_cols, row) + left;
        if (place.block != previous.block) {
            Total *top = lines[place.block % 2], *bottom = lines[place.next % 2];
            if (place.block != previous.next)
                interpolate(place.block, top);
            interpolate(place.next, bottom);
            for (int k = 0; k < width; ++k) {
                const Ramp<Total> ramp = Kind::down(top[k], bottom[k], job.factor, by);
                ramps.base[k] = ramp.base;
                ramps.sum[k] = ramp.start + Total(place.offset) * ramp.step;
                ramps.step[k] = ramp.step;
            }
        }
        if (place.block == previous.block && place.offset == previous.offset)
            copy_image(to - job.out_cols, 1, width, to);
        else
            emit_row(&ramps, width, by, to);
        previous = place;
    }
}

template <typename Kind>
void scale_up(const Job<typename Kind::Pixel> &job)
{
    if (is_empty(job.block_rows, job.block_cols) || is_empty(job.out_rows, job.out_cols) || job.factor < 1)
        return;
    const int64_t divisor = Kind::divisor(job.factor);
    for (int left = 0; left < job.out_cols; left += kStrip) {
        const int width = lesser(kStrip, job.out_cols - left);
        if (divisor <= kLargestDivisor)
            scale_up_strip<Kind>(job, left, width, Reciprocal<typename Kind::Narrow>(divisor));
        else
            scale_up_strip<Kind>(job, left, width, Division{divisor});
    }
}

} // namespace

void scale_up_bilinear_uint8(const uint8_t *blocks, int block_rows, int block_cols, int factor, uint8_t *out,
                             int out_rows, int out_cols)
{
    scale_up<Linear<uint8_t>>({blocks, block_rows, block_cols, factor, factor / 2, out, out_rows, out_cols});
}

void scale_up_bilinear_int8(const int8_t *blocks, int block_rows, int block_cols, int factor, int8_t *out,
                            int out_rows, int out_cols)
{
    scale_up<Linear<int8_t>>({blocks, block_rows, block_cols, factor, factor / 2, out, out_rows, out_cols});
}

void scale_up_bilinear_cyclic(const uint8_t *blocks, int block_rows, int block_cols, int factor, uint8_t *out,
                              int out_rows, int out_cols)
{
    scale_up<Cyclic>({blocks, block_rows, block_cols, factor, factor / 2, out, out_rows, out_cols});
}

qzi_rc scale_up_bilinear_pad_uint8(const uint8_t *blocks, int block_rows, int block_cols, int factor,
                                   uint8_t frame, uint8_t *out, int out_rows, int out_cols)
{
    // A field without blocks is all frame.
    const int rows = greater(block_rows, 0), cols = greater(block_cols, 0);
    uint8_t *framed = allocate<uint8_t>(int64_t(rows) + 2, int64_t(cols) + 2);
    if (!framed)
        return QZ_RC_OUT_OF_MEMORY;
    bal_increase_image_size(blocks, rows, cols, framed, rows + 2, cols + 2, 1, 1, frame);
    scale_up<Linear<uint8_t>>(
        {framed, rows + 2, cols + 2, factor, factor / 2 - factor, out, out_rows, out_cols});
    free(framed);
    return QZ_RC_OK;
}
