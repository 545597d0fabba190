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
        const int distance_error = moc_distance(centre, neighbour) - other.distance;
        if (abs(distance_error) > DISTANCE_TOLERANCE)
            continue;
        const int error =
            moc_square(angle_error) + 2 * moc_square(direction_error) + 4 * moc_square(distance_error);
        count = offer_candidate(search->candidates, count, {{other.index, index}, uint16_t(error)});
    }
    return count;
}

int link_neighbourhood(moc_search *search, const moc_reference &reference, int centre)
{
    const lc_minutia *minutiae = reference.minutiae->at;
    const moc_neighbourhood &neighbourhood = reference.neighbourhoods[centre];
    const uint8_t *direction = neighbourhood.directions;
    int count = 0;
    for (moc_index_set rest = moc_members(neighbourhood); rest != 0; rest &= rest - 1) {
        const uint8_t index = uint8_t(__builtin_ctzll(rest));
        count = link_neighbour(search, count, minutiae[centre], minutiae[index], index, *direction++);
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
match_result moc_match_neighbourhoods(moc_work *work, const moc_reference &reference, moc_pair pair)
{
    if (!may_correspond(*work, *reference.minutiae, pair))
        return NO_BETTER_MATCH;
    moc_match &match = work->matches[pair.probe];
    const int count = link_neighbourhood(&work->search, reference, pair.reference);
    if (count < MIN_LINKS || count <= match.link_count)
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
bool search_minutia(moc_work *work, const moc_reference &reference, uint8_t probe)
{
    prepare_neighbours(&work->search, work->probe, probe);
    const uint8_t hint = work->search.hints[probe];
    match_result result = NO_BETTER_MATCH;
    if (hint != NO_HINT)
        result = moc_match_neighbourhoods(work, reference, {probe, hint});
    for (uint8_t r = 0; r < reference.minutiae->count && result != STRONG_MATCH && result != LINK_TABLE_FULL;
         r++) {
        if (r != hint)
            result = moc_match_neighbourhoods(work, reference, {probe, r});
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

    for (uint8_t i = 0; i < work->probe.count; i++) {
        if (!search_minutia(work, reference, i))
            return;
        const moc_match &match = work->matches[i];
        if (match.link_count >= STRONG_LINKS)
            add_rotation_sample(
                &work->search.estimate,
                uint8_t(reference.minutiae->at[match.reference].angle - work->probe.at[i].angle));
    }
}
