// Finds for each probe minutia the reference minutia with the most similar neighbourhood.
#include <stdlib.h>
#include <string.h>

#include "algorithm/match/moc_work.h"

namespace
{

constexpr int DIRECTION_TOLERANCE = 8;
constexpr int ANGLE_TOLERANCE = 12;
constexpr int DISTANCE_TOLERANCE = 4;
constexpr int WAVELENGTH_TOLERANCE = 1;
constexpr int WAVELENGTH_MASK = 0x0F;

constexpr int MIN_LINKS = 2;
// A match with this many links is trusted: it ends its minutia's search and guides the later ones.
constexpr int STRONG_LINKS = 6;
constexpr uint8_t NO_HINT = 255;

constexpr int MIN_ROTATION_SAMPLES = 3;
constexpr int MIN_ROTATION_TOLERANCE = 4;

enum match_result { NO_BETTER_MATCH = 1, WEAK_MATCH, LINK_TABLE_FULL, STRONG_MATCH };

// Comparing two neighbourhoods is most of a verification, and nearly all comparisons of a rejection find
// too few links to matter. A cheap test comes first: a reference neighbour can only link where the probe
// minutia has a neighbour of nearly its direction, angle and distance. The cells of (direction, angle,
// distance) near the probe's neighbours are marked; a pair whose reference neighbours fall in fewer marked
// cells than the links that it would need cannot change the match, so it is not compared.
constexpr int CELL_WIDTH_SHIFT = 3; // cells 8 units wide in each of the three
constexpr int DIRECTION_CELLS = 256 >> CELL_WIDTH_SHIFT;
constexpr int ANGLE_CELLS = 256 >> CELL_WIDTH_SHIFT;
constexpr int DISTANCE_CELLS = 16;
constexpr int CELL_COUNT = DIRECTION_CELLS * ANGLE_CELLS * DISTANCE_CELLS;
static_assert(64 % DISTANCE_CELLS == 0);

struct link_cells {
    uint64_t marked[CELL_COUNT / 64];
    // The cell of each reference neighbour, in the order of its neighbourhood, once located.
    uint16_t reference[QZ_MOC_MAX_MINUTIAE][MOC_MAX_NEIGHBOURS];
    moc_index_set located;
};

constexpr int cell_of(int direction_cell, int angle_cell, int distance_cell)
{
    return (direction_cell * ANGLE_CELLS + angle_cell) * DISTANCE_CELLS + distance_cell;
}

// floor(sqrt(i)).
struct floor_roots {
    uint8_t of[256];
};

constexpr floor_roots make_floor_roots()
{
    floor_roots roots = {};
    for (int i = 0, root = 0; i < 256; i++) {
        while ((root + 1) * (root + 1) <= i)
            root++;
        roots.of[i] = uint8_t(root);
    }
    return roots;
}

constexpr floor_roots FLOOR_ROOTS = make_floor_roots();

// floor(sqrt(squared) / 8), which puts moc_distance (the root rounded) within [8 cell, 8 cell + 8].
int distance_cell(uint32_t squared)
{
    return std::min<int>(FLOOR_ROOTS.of[std::min<uint32_t>(squared >> 6, 255)], DISTANCE_CELLS - 1);
}

void locate_reference_neighbours(const moc_reference &reference, int centre, link_cells *cells)
{
    const lc_minutia *minutiae = reference.minutiae->at;
    const moc_neighbourhood &neighbourhood = reference.neighbourhoods[centre];
    const uint8_t *direction = neighbourhood.directions;
    uint16_t *cell = cells->reference[centre];
    for (moc_index_set rest = moc_members(neighbourhood); rest != 0; rest &= rest - 1) {
        const lc_minutia &neighbour = minutiae[__builtin_ctzll(rest)];
        const uint8_t angle = uint8_t(minutiae[centre].angle - neighbour.angle);
        const uint32_t squared = moc_squared_distance(minutiae[centre], neighbour.x, neighbour.y);
        *cell++ = uint16_t(
            cell_of(*direction++ >> CELL_WIDTH_SHIFT, angle >> CELL_WIDTH_SHIFT, distance_cell(squared)));
    }
    cells->located |= moc_bit(centre);
}

// The cells where a reference neighbour passes the tolerances of link_neighbour with one of these.
void mark_probe_neighbours(const moc_neighbours &neighbours, link_cells *cells)
{
    memset(cells->marked, 0, sizeof cells->marked);
    for (int i = 0; i < neighbours.count; i++) {
        const moc_neighbour &probe = neighbours.at[i];
        const int first_direction = uint8_t(probe.direction - DIRECTION_TOLERANCE) >> CELL_WIDTH_SHIFT;
        const int first_angle = uint8_t(probe.angle_difference - ANGLE_TOLERANCE) >> CELL_WIDTH_SHIFT;
        // Distances within the tolerance of this one, and the cells that can hold them.
        const int nearest = probe.distance - DISTANCE_TOLERANCE;
        const int first_distance = nearest > 8 ? (nearest - 8 + 7) >> CELL_WIDTH_SHIFT : 0;
        const int last_distance =
            std::min((probe.distance + DISTANCE_TOLERANCE) >> CELL_WIDTH_SHIFT, DISTANCE_CELLS - 1);
        // The distance cells of one direction and angle are neighbouring bits of one word.
        const uint64_t distances = ((uint64_t(2) << (last_distance - first_distance)) - 1) << first_distance;
        // 17 directions span 3 cells, 25 angles 4.
        for (int d = 0; d < 3; d++) {
            for (int a = 0; a < 4; a++) {
                const int cell = cell_of((first_direction + d) % DIRECTION_CELLS, (first_angle + a) % ANGLE_CELLS, 0);
                cells->marked[cell / 64] |= distances << (cell % 64);
            }
        }
    }
}

// The neighbours of the reference minutia (by their place in its neighbourhood) that lie in marked cells:
// the only ones that can link.
struct linkable_set {
    uint32_t members;
    int count;
};

linkable_set linkable_neighbours(link_cells *cells, const moc_reference &reference, int centre)
{
    if (!(cells->located & moc_bit(centre)))
        locate_reference_neighbours(reference, centre, cells);
    const int count = reference.neighbourhoods[centre].count;
    const uint16_t *cell = cells->reference[centre];
    linkable_set linkable = {0, 0};
    for (int i = 0; i < count; i++) {
        const uint32_t marked = (cells->marked[cell[i] / 64] >> (cell[i] % 64)) & 1;
        linkable.members |= marked << i;
        linkable.count += int(marked);
    }
    return linkable;
}

// Q14 to Q9, halves away from zero: 64 samples then sum within 16 bits.
int to_q9(int value)
{
    return (value + (value < 0 ? -16 : 16)) / 32;
}

// The length of the mean unit vector tells how well the samples agree.
uint8_t rotation_tolerance(const moc_rotation_estimate &estimate)
{
    constexpr int UNIT_LENGTH = 256;
    constexpr int VARIANCE_PER_LOST_LENGTH = 52;
    const int mean_x = estimate.cosine_sum / estimate.samples;
    const int mean_y = estimate.sine_sum / estimate.samples;
    const int squared_length = (moc_square(mean_x) + moc_square(mean_y)) / 4;
    if (squared_length < moc_square(UNIT_LENGTH) / 2)
        return estimate.search_range;
    const int tolerance =
        moc_limited_sqrt((UNIT_LENGTH - moc_limited_sqrt(squared_length)) * VARIANCE_PER_LOST_LENGTH);
    return uint8_t(std::clamp<int>(tolerance, MIN_ROTATION_TOLERANCE, estimate.search_range));
}

void add_rotation_sample(moc_rotation_estimate *estimate, uint8_t rotation)
{
    estimate->cosine_sum = int16_t(estimate->cosine_sum + to_q9(cos_(rotation)));
    estimate->sine_sum = int16_t(estimate->sine_sum + to_q9(sin_(rotation)));
    if (++estimate->samples < MIN_ROTATION_SAMPLES)
        return;
    estimate->rotation = moc_angle_of_sums(estimate->sine_sum, estimate->cosine_sum);
    estimate->tolerance = rotation_tolerance(*estimate);
}

void prepare_neighbours(moc_search *search, const moc_minutiae &probe, int centre)
{
    moc_collect_neighbours(probe, centre, &moc_neighbour::direction, &search->neighbours);
    const moc_neighbours &neighbours = search->neighbours;
    int first = 0;
    for (int sector = 0; sector < int(sizeof search->sector_start); sector++) {
        while (first < neighbours.count && neighbours.at[first].direction < sector * MOC_DIRECTION_SECTOR)
            first++;
        search->sector_start[sector] = uint8_t(first < neighbours.count ? first : 0);
    }
}

// The link that a new candidate has to beat: its reference neighbour's, else its probe neighbour's latest.
moc_candidate *find_rival(moc_candidate *candidates, int count, moc_pair link)
{
    moc_candidate *rival = nullptr;
    for (int i = 0; i < count; i++) {
        if (candidates[i].link.reference == link.reference)
            return &candidates[i];
        if (candidates[i].link.probe == link.probe)
            rival = &candidates[i];
    }
    return rival;
}

// Answers the new number of candidates. A reference neighbour never holds two, so they cannot overflow.
int offer_candidate(moc_candidate *candidates, int count, moc_candidate offered)
{
    moc_candidate *rival = find_rival(candidates, count, offered.link);
    if (!rival)
        candidates[count++] = offered;
    else if (offered.error < rival->error)
        *rival = offered;
    return count;
}

// Offers every probe neighbour that agrees with the reference neighbour `index`, which lies in `direction`
// of `centre`. Answers the new number of candidates.
int link_neighbour(moc_search *search, int count, const lc_minutia &centre, const lc_minutia &neighbour,
                   uint8_t index, uint8_t direction)
{
    const moc_neighbours &probe = search->neighbours;
    int position = search->sector_start[uint8_t(direction - DIRECTION_TOLERANCE) / MOC_DIRECTION_SECTOR];
    int distance = -1; // found when first needed
    for (int visited = 0; visited < probe.count; visited++) {
        const moc_neighbour &other = probe.at[position];
        position = position + 1 < probe.count ? position + 1 : 0;

        const int direction_error = int8_t(direction - other.direction);
        // The first sector begins somewhat before the tolerated directions; anything else lies past them.
        if (direction_error < -DIRECTION_TOLERANCE ||
            direction_error >= DIRECTION_TOLERANCE + MOC_DIRECTION_SECTOR)
            break;
        const int angle_error = int8_t(centre.angle - neighbour.angle - other.angle_difference);
        if (direction_error > DIRECTION_TOLERANCE || abs(angle_error) > ANGLE_TOLERANCE)
            continue;
        if (distance < 0)
            distance = moc_distance(centre, neighbour);
        const int distance_error = distance - other.distance;
        if (abs(distance_error) > DISTANCE_TOLERANCE)
            continue;
        const int error =
            moc_square(angle_error) + 2 * moc_square(direction_error) + 4 * moc_square(distance_error);
        count = offer_candidate(search->candidates, count, {{other.index, index}, uint16_t(error)});
    }
    return count;
}

// Answers the number of links, or any number below `needed` once it cannot reach that. Neighbours that
// are not `linkable` would find no link, and are skipped.
int link_neighbourhood(moc_search *search, const moc_reference &reference, int centre, linkable_set linkable,
                       int needed)
{
    const lc_minutia *minutiae = reference.minutiae->at;
    const moc_neighbourhood &neighbourhood = reference.neighbourhoods[centre];
    const uint8_t *direction = neighbourhood.directions;
    int count = 0;
    int left = linkable.count;
    for (moc_index_set rest = moc_members(neighbourhood); rest != 0; rest &= rest - 1, direction++) {
        const bool may = linkable.members & 1;
        linkable.members >>= 1;
        if (!may)
            continue;
        const uint8_t index = uint8_t(__builtin_ctzll(rest));
        count = link_neighbour(search, count, minutiae[centre], minutiae[index], index, *direction);
        // A neighbour adds at most one link.
        if (count + --left < needed)
            return count;
    }
    return count;
}

bool may_correspond(const moc_work &work, const moc_minutiae &reference, moc_pair pair)
{
    const lc_minutia &ours = work.probe.at[pair.probe];
    const lc_minutia &theirs = reference.at[pair.reference];
    const moc_rotation_estimate &estimate = work.search.estimate;
    if (angle_difference(uint8_t(theirs.angle - ours.angle), estimate.rotation) > estimate.tolerance)
        return false;
    return !work.probe.has_proprietary || !reference.has_proprietary ||
           abs((ours.quality & WAVELENGTH_MASK) - (theirs.quality & WAVELENGTH_MASK)) <= WAVELENGTH_TOLERANCE;
}

// Makes `pair` the match of its probe minutia when it has more links than the match so far.
// Without `cells` every neighbour is compared.
match_result moc_match_neighbourhoods(moc_work *work, const moc_reference &reference, link_cells *cells,
                                      moc_pair pair)
{
    if (!may_correspond(*work, *reference.minutiae, pair))
        return NO_BETTER_MATCH;
    moc_match &match = work->matches[pair.probe];
    // Fewer links than this change nothing.
    const int needed = std::max(MIN_LINKS, match.link_count + 1);
    const linkable_set linkable = cells ? linkable_neighbours(cells, reference, pair.reference)
                                        : linkable_set{~0u, reference.neighbourhoods[pair.reference].count};
    if (linkable.count < needed)
        return NO_BETTER_MATCH;
    const int count = link_neighbourhood(&work->search, reference, pair.reference, linkable, needed);
    if (count < needed)
        return NO_BETTER_MATCH;

    // The links being replaced are the last in the table.
    work->link_fill = uint16_t(work->link_fill - match.link_count);
    if (work->link_fill + count >= MOC_LINK_TABLE_SIZE) {
        match.link_count = 0;
        return LINK_TABLE_FULL;
    }
    match = {work->link_fill, uint8_t(count), pair.reference};
    const bool strong = count >= STRONG_LINKS;
    for (int i = 0; i < count; i++) {
        const moc_pair link = work->search.candidates[i].link;
        work->links[work->link_fill++] = link;
        if (strong && link.probe > pair.probe)
            work->search.hints[link.probe] = link.reference;
    }
    return strong ? STRONG_MATCH : WEAK_MATCH;
}

// False when the link table is full.
bool search_minutia(moc_work *work, const moc_reference &reference, link_cells *cells, uint8_t probe)
{
    prepare_neighbours(&work->search, work->probe, probe);
    const uint8_t hint = work->search.hints[probe];
    match_result result = NO_BETTER_MATCH;
    // The hint usually ends the search, and is worth no filter.
    if (hint != NO_HINT)
        result = moc_match_neighbourhoods(work, reference, nullptr, {probe, hint});
    if (result != STRONG_MATCH && result != LINK_TABLE_FULL)
        mark_probe_neighbours(work->search.neighbours, cells);
    for (uint8_t r = 0; r < reference.minutiae->count && result != STRONG_MATCH && result != LINK_TABLE_FULL;
         r++) {
        if (r != hint)
            result = moc_match_neighbourhoods(work, reference, cells, {probe, r});
    }
    return result != LINK_TABLE_FULL;
}

} // namespace

void moc_search_matches(moc_work *work, const moc_reference &reference, uint8_t search_range)
{
    work->link_fill = 0;
    memset(work->matches, 0, sizeof work->matches);
    memset(work->search.hints, NO_HINT, sizeof work->search.hints);
    work->search.estimate = {0, search_range, search_range, 0, 0, 0};

    link_cells cells;
    cells.located = 0;
    for (uint8_t i = 0; i < work->probe.count; i++) {
        if (!search_minutia(work, reference, &cells, i))
            return;
        const moc_match &match = work->matches[i];
        if (match.link_count >= STRONG_LINKS)
            add_rotation_sample(
                &work->search.estimate,
                uint8_t(reference.minutiae->at[match.reference].angle - work->probe.at[i].angle));
    }
}
