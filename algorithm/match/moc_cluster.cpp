// Grows the cluster: the matches that can be reached from the best one through links that agree with them.
#include "algorithm/match/moc_work.h"

namespace
{

constexpr int MIN_SCORED_PAIRS = 2;

// Leaves each reference minutia to the probe minutia with the most links, the first of them on a tie.
void drop_weaker_matches(moc_match *matches, int count)
{
    for (int i = 0; i < count; i++) {
        for (int later = i + 1; later < count && matches[i].link_count != 0; later++) {
            if (matches[later].reference == matches[i].reference)
                matches[matches[later].link_count > matches[i].link_count ? i : later].link_count = 0;
        }
    }
}

bool is_match(const moc_match *matches, moc_pair pair)
{
    return matches[pair.probe].link_count != 0 && matches[pair.probe].reference == pair.reference;
}

// Breadth first, with the pair list as the queue. Every link counts that contradicts no pair found so far.
void grow_from_seed(moc_work *work, moc_pair seed)
{
    moc_cluster &cluster = work->cluster;
    moc_index_set paired_probe = 0;
    moc_index_set paired_reference = 0;
    const auto append = [&](moc_pair pair) {
        cluster.pairs[cluster.pair_count++] = pair;
        paired_probe |= moc_bit(pair.probe);
        paired_reference |= moc_bit(pair.reference);
    };

    append(seed);
    for (int next = 0; next < cluster.pair_count; next++) {
        const moc_match &match = work->matches[cluster.pairs[next].probe];
        for (int i = 0; i < match.link_count; i++) {
            const moc_pair link = work->links[match.first_link + i];
            const bool confirmed = is_match(work->matches, link);
            if (paired_probe & moc_bit(link.probe)) {
                if (confirmed)
                    cluster.link_count++;
            } else if (!(paired_reference & moc_bit(link.reference))) {
                cluster.link_count++;
                if (confirmed)
                    append(link);
            }
        }
    }
}

} // namespace

uint16_t moc_grow_clusters(moc_work *work, const moc_reference &reference, uint8_t search_range,
                           uint16_t *features)
{
    moc_search_matches(work, reference, search_range);

    work->cluster = {};
    const moc_match *seed =
        std::max_element(work->matches, work->matches + QZ_MOC_MAX_MINUTIAE,
                         [](const moc_match &a, const moc_match &b) { return a.link_count < b.link_count; });
    if (seed->link_count == 0)
        return 0;
    drop_weaker_matches(work->matches, work->probe.count);
    grow_from_seed(work, {uint8_t(seed - work->matches), seed->reference});
    if (work->cluster.pair_count < MIN_SCORED_PAIRS)
        return 0;
    return moc_score_cluster(work, *reference.minutiae, features);
}
