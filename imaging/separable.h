// One-pass driver for the 3x3 filters that treat all four directions alike: means, medians, morphology.
//
// Each input row is read once. Every run of three pixels in it is reduced to a summary (their sum, their
// minimum, the three in order), which then serves the three windows that contain the run. Two rows of
// summaries are all the work memory, and as they stand in for the rows above, the output may be the input.
//
// A filter is a record of:
//   Pixel, Summary               the pixel type and a std::array
//   summarise(before, at, after) the summary of a run
//   inner(before, at, after)     the result for the three runs of a whole window
//   edge(outer, next)            the result for the run along the border and the one beside it
//   corner(at, beside, below, diagonal)
// All are plain branch-free scalar code, which the compiler vectorises in the loops below.
#pragma once

#include <array>

#include "imaging/pixels.h"

namespace imaging
{
namespace separable
{

// The summaries of one span, each of their members in a vector of its own.
template <typename Filter>
struct Summaries {
    using Summary = typename Filter::Summary;
    static constexpr size_t kMembers = std::tuple_size_v<Summary>;
    typename Summary::value_type members[kMembers][kSpan];
};

template <typename Filter>
inline typename Filter::Summary load(const Summaries<Filter> &from, int lane)
{
    typename Filter::Summary summary;
    for (size_t member = 0; member < from.kMembers; ++member)
        summary[member] = from.members[member][lane];
    return summary;
}

template <typename Filter>
inline void store(Summaries<Filter> &to, int lane, const typename Filter::Summary &summary)
{
    for (size_t member = 0; member < to.kMembers; ++member)
        to.members[member][lane] = summary[member];
}

template <typename Filter, typename Pixel>
inline void summarise_span(const Pixel *__restrict in, Summaries<Filter> *__restrict to, int length)
{
    SPAN_LOOP
    for (int k = 0; k < length; ++k)
        store(*to, k, Filter::summarise(in[k], in[k + 1], in[k + 2]));
}

// The summaries of the row below take the place of those of the row above.
template <typename Filter, typename Pixel>
inline void inner_span(Summaries<Filter> *__restrict above, const Summaries<Filter> *__restrict at,
                       const Pixel *__restrict below, Pixel *__restrict out, int length)
{
    SPAN_LOOP
    for (int k = 0; k < length; ++k) {
        const auto fresh = Filter::summarise(below[k], below[k + 1], below[k + 2]);
        out[k] = Filter::inner(load(*above, k), load(*at, k), fresh);
        store(*above, k, fresh);
    }
}

template <typename Filter, typename Pixel>
inline void edge_span(const Summaries<Filter> *__restrict outer, const Summaries<Filter> *__restrict next,
                      Pixel *__restrict out, int length)
{
    SPAN_LOOP
    for (int k = 0; k < length; ++k)
        out[k] = Filter::edge(load(*outer, k), load(*next, k));
}

// The two outermost pixels at the left or right end of a row.
template <typename Pixel>
struct End {
    Pixel outer, next;
};

// What is remembered of an input row.
template <typename Filter>
struct Row {
    Summaries<Filter> *spans;
    End<typename Filter::Pixel> left, right;
};

template <typename Filter, typename Pixel>
inline Row<Filter> row_with_ends(Summaries<Filter> *spans, const Pixel *in, int cols)
{
    return {spans, {in[0], in[1]}, {in[cols - 1], in[cols - 2]}};
}

template <typename Filter, typename Pixel>
inline Pixel side_pixel(End<Pixel> above, End<Pixel> at, End<Pixel> below)
{
    return Filter::edge(Filter::summarise(above.outer, at.outer, below.outer),
                        Filter::summarise(above.next, at.next, below.next));
}

template <typename Filter, typename Pixel>
Row<Filter> summarise_row(Summaries<Filter> *spans, const Pixel *in, int cols)
{
    Summaries<Filter> *to = spans;
    for_each_span(cols - 2, [&](int start, int length) { summarise_span(in + start, to++, length); });
    return row_with_ends(spans, in, cols);
}

template <typename Filter, typename Pixel>
void filter_edge_row(Row<Filter> outer, Row<Filter> next, int cols, Pixel *out)
{
    for_each_span(cols - 2, [&](int start, int length) {
        edge_span(outer.spans++, next.spans++, out + 1 + start, length);
    });
    out[0] = Filter::corner(outer.left.outer, outer.left.next, next.left.outer, next.left.next);
    out[cols - 1] = Filter::corner(outer.right.outer, outer.right.next, next.right.outer, next.right.next);
}

// Returns the row below, which has taken over the memory of the row above.
template <typename Filter, typename Pixel>
inline Row<Filter> filter_inner_row(Row<Filter> above, Row<Filter> at, const Pixel *in_below, int cols,
                                    Pixel *out)
{
    const Row<Filter> below = row_with_ends(above.spans, in_below, cols);
    for_each_span(cols - 2, [&](int start, int length) {
        inner_span(above.spans++, at.spans++, in_below + start, out + 1 + start, length);
    });
    out[0] = side_pixel<Filter>(above.left, at.left, below.left);
    out[cols - 1] = side_pixel<Filter>(above.right, at.right, below.right);
    return below;
}

// A single row or column. Its window is that of the line laid twice side by side, in the same proportions.
template <typename Filter, typename Pixel>
void filter_line(const Pixel *pixels, size_t count, Pixel *out)
{
    Pixel before = pixels[0];
    out[0] = count == 1 ? before : Filter::corner(before, pixels[1], before, pixels[1]);
    for (size_t k = 1; k < count; ++k) {
        const Pixel at = pixels[k];
        if (k + 1 < count) {
            const auto run = Filter::summarise(before, at, pixels[k + 1]);
            out[k] = Filter::edge(run, run);
        } else {
            out[k] = Filter::corner(at, before, at, before);
        }
        before = at;
    }
}

} // namespace separable

// Filters an image of at least 2 x 2 from top to bottom, each row into destination(row), after which it calls
// done(row). False, with nothing written, when memory runs out. Flattened, because only inlining tells the
// span loops their constant length.
template <typename Filter, typename Pixel, typename Destination, typename Done>
__attribute__((flatten)) bool filter_rows(const Pixel *pixels, int rows, int cols, Destination destination,
                                          Done done)
{
    using namespace separable;
    const int spans = cols / kSpan + 1;
    auto *work = allocate<Summaries<Filter>>(2, spans);
    if (!work)
        return false;

    Row<Filter> above = summarise_row(work, pixels, cols);
    Row<Filter> at = summarise_row(work + spans, pixels + cols, cols);
    filter_edge_row(above, at, cols, destination(0));
    done(0);
    for (int row = 1; row < rows - 1; ++row) {
        const Row<Filter> below =
            filter_inner_row(above, at, row_at(pixels, cols, row + 1), cols, destination(row));
        done(row);
        above = at;
        at = below;
    }
    filter_edge_row(at, above, cols, destination(rows - 1));
    done(rows - 1);
    free(work);
    return true;
}

// Filters an image of any size; copies it when memory runs out.
template <typename Filter, typename Pixel>
void filter_image(const Pixel *pixels, int rows, int cols, Pixel *out)
{
    if (is_empty(rows, cols))
        return;
    if (rows == 1 || cols == 1)
        separable::filter_line<Filter>(pixels, pixel_count(rows, cols), out);
    else if (!filter_rows<Filter>(
                 pixels, rows, cols, [=](int row) { return row_at(out, cols, row); }, [](int) {}))
        copy_image(pixels, rows, cols, out);
}

} // namespace imaging
