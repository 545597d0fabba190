/*
 * Decides whether a probe matches a multitemplate, or which of several, in one of two ways. Full
 * verification scores the enrolled instances in container order and reports a score. Quick
 * verification ranks them by quick match, verifies them in that order and stops at the first
 * acceptance, with a coherence check over the collected results as a last resort. The public
 * functions clear their outputs, check the arguments and then choose: a caller who wants a score,
 * or no decision, gets the full path. Ranked carries one multitemplate through the quick path and
 * must be released on success and failure alike.
 */
#include <stdlib.h>

#include <atomic>
#include <new>

#include "algorithm/multitemplate/coherence.h"
#include "algorithm/multitemplate/coherence_limit.h"
#include "algorithm/multitemplate/manager.h"
#include "qz/sort.h"

namespace
{

using Instance = multitemplate_instance;

// The EHM score models of these sensor sizes gain from a second score.
constexpr int32_t kSmallestCombiningSensor = 4;
constexpr int32_t kLargestCombiningSensor = 8;
constexpr uint32_t kFewestCombinedTemplates = 8;
// Beyond this many templates the coherence check may decide what no instance decided alone.
constexpr uint32_t kFewestCoherenceTemplates = 16;
// Used when no limit can be read. It still acts as a number: quick verification makes at most 255
// passes.
constexpr uint32_t kNoLimit = 255;

// Null until a reader is installed, which counts as having no limit. Being atomic, it can be
// replaced while another thread verifies.
std::atomic<coherence_limit_reader> limit_reader{nullptr};

bool combines(qz_session *session, uint32_t templates)
{
    const int32_t size = qz_session_get_sensor_size(session);
    return templates >= kFewestCombinedTemplates && size >= kSmallestCombiningSensor &&
           size <= kLargestCombiningSensor;
}

// The best two scores so far, and their combination.
struct TopScores {
    uint16_t top1 = 0;
    uint16_t top2 = 0;

    // Keeps top1 at or above top2. Scores 40, 70, 50 give 40/0, then 70/40, then 70/50. A score
    // equal to top1 still reaches the second branch, so a repeated 70 gives 70/70.
    void add(uint16_t score)
    {
        if (score > top1) {
            top2 = top1;
            top1 = score;
        } else if (score > top2) {
            top2 = score;
        }
    }

    // A weighted mean in which top1 counts 10 and top2 counts 1 to 5 for the template counts that
    // combine. As top2 never exceeds top1, the result never exceeds top1 either, and a lone first
    // score is lowered by the zero beside it.
    uint16_t combined(bool two, uint32_t templates) const
    {
        if (!two)
            return top1;
        // Both divisions round down, in this order. With 20 templates, 180 / 28 is 6 and half of
        // that is 3; scores 100 and 60 then give 1180 / 13, which is 90. The weight is 1 at 8
        // templates, 4 at 35 and 5 from 36 on.
        const uint32_t weight = templates <= 35 ? (6 * templates + 60) / 28 / 2 : 5;
        return uint16_t((10u * top1 + weight * top2) / (10 + weight));
    }
};

// The instance's stored alignment followed by the match's: where the probe lies in the island's frame.
qz_alignment *placement(const Instance *instance, const qz_alignment *match)
{
    qz_alignment *stored = mtm_stored_alignment(instance);
    if (!stored || !match)
        return stored;
    qz_alignment *combined = qz_alignment_combine(stored, match);
    qz_alignment_delete(stored);
    return combined;
}

// Scores every enrolled instance even after one was accepted, since the reported score is the best
// over all of them. Alignment and position belong to the instance with the highest single score
// and are handed out on rejection too; if nothing scores above 0 they stay the identity and 0. On
// failure only the position is written here, so the callers clear the other outputs beforehand.
qz_rc full_verification(qz_multitemplate_manager *manager, const qz_verifier *verifier, qz_session *session,
                        qz_template *probe, uint32_t far_level, uint16_t *score_out, uint32_t *decision_out,
                        qz_alignment **alignment_out, int32_t *position_out, uint32_t *updated_out)
{
    if (updated_out)
        *updated_out = 0;
    const uint32_t templates = qz_multitemplate_manager_get_nbr_of_templates(manager);
    const bool two = combines(session, templates);
    qz_alignment *best_alignment = qz_alignment_create(0, 0, 0);
    if (!best_alignment)
        return QZ_RC_OUT_OF_MEMORY;
    int32_t best_position = 0;
    uint16_t reported = 0;
    uint32_t accepted = 0;
    TopScores top;
    qz_rc rc = QZ_RC_OK;
    const Instance *instance = manager->multitemplate->instances;
    // The step to the next instance may yield null after the last one, but the count is tested
    // before that pointer is used.
    for (uint32_t i = 0; i < templates && rc == QZ_RC_OK; i++, instance = instance->next) {
        // Has no check for the end of the list: it relies on the template count never exceeding
        // the number of enrolled instances.
        while (!mtm_is_enrolled(instance))
            instance = instance->next;
        uint16_t score = 0;
        qz_alignment *match = nullptr;
        rc = verifier->verify_template(session, instance->templ, probe, far_level, &score, nullptr, &match, nullptr);
        // Compared before top.add runs, while top1 still holds the best of the earlier instances.
        // After the add a new best could no longer be recognised.
        if (rc == QZ_RC_OK && score > top.top1) {
            qz_alignment *better = placement(instance, match);
            if (better) {
                qz_alignment_delete(best_alignment);
                best_alignment = better;
                // Counts enrolled instances only. In a container with an enrolled, an unenrolled
                // and another enrolled instance, the last has position 1.
                best_position = int32_t(i);
            } else {
                rc = QZ_RC_OUT_OF_MEMORY;
            }
        }
        qz_alignment_delete(match);
        if (rc != QZ_RC_OK)
            break;
        top.add(score);
        const uint16_t combined = top.combined(two, templates);
        reported = combined > reported ? combined : reported;
        // The first acceptance is final; later instances only raise the score.
        if (!accepted)
            rc = qz_multitemplate_manager_decision_from_score(manager, verifier, session, probe, combined, far_level,
                                                              &accepted);
    }
    if (rc != QZ_RC_OK) {
        qz_alignment_delete(best_alignment);
        if (position_out)
            *position_out = -1;
        return rc;
    }
    // Learning happens only if the caller passed updated_out, and only after the loop, because it
    // works on the same manager whose instances the loop walks.
    if (accepted && updated_out) {
        // Learning does not change the verification's answer.
        uint32_t enrolled = QZ_MTM_RESULT_UNCHANGED;
        if (qz_multitemplate_manager_enroll_templates(manager, &probe, 1, session, verifier,
                                                      mtm_has_unenrolled(manager), &enrolled) == QZ_RC_OK &&
            enrolled != QZ_MTM_RESULT_UNCHANGED)
            *updated_out = 1;
    }
    if (score_out)
        *score_out = reported;
    if (decision_out)
        *decision_out = accepted ? 1 : 0;
    if (alignment_out)
        *alignment_out = best_alignment;
    else
        qz_alignment_delete(best_alignment);
    if (position_out)
        *position_out = best_position;
    return QZ_RC_OK;
}

// The coherence limit of the session's algorithm object: how many instances quick verification tries.
uint32_t coherence_limit(qz_session *session)
{
    const coherence_limit_reader reader = limit_reader.load(std::memory_order_acquire);
    uint32_t limit = kNoLimit;
    // A reader that reports failure is treated like a missing one, whatever it may have written to
    // limit.
    if (!reader || !reader(session, &limit))
        return kNoLimit;
    return limit;
}

// One multitemplate of a quick verification: its enrolled instances in quick-score order.
struct Ranked {
    qz_multitemplate_manager *manager = nullptr;
    const Instance **instances = nullptr; // best quick score first
    uint8_t *positions = nullptr;         // each one's place among the enrolled instances
    uint32_t count = 0;
    uint16_t best_quick = 0;
    // The index in the caller's array. It travels with the record because the order of the
    // multitemplates is sorted later.
    uint16_t input = 0;
    TopScores top;
    uint32_t best = 0; // in quick-score order
    // An owned reference; null until an instance scores above 0.
    qz_alignment *best_alignment = nullptr;
    // Null unless the coherence check is supported, and visit takes that as the sign to collect no
    // data.
    qz_mtcoher *coherence = nullptr;
    bool filled = false;

    // Leaves the manager alone, since only some callers own it. Clearing the pointers makes a
    // second call harmless.
    void release()
    {
        free(instances);
        free(positions);
        qz_alignment_delete(best_alignment);
        qz_mtcoher_delete(coherence);
        instances = nullptr;
        positions = nullptr;
        best_alignment = nullptr;
        coherence = nullptr;
    }
};

struct QuickScore {
    uint16_t score;
    uint8_t position;
    const Instance *instance;
};

int by_descending_quick_score(const void *a, const void *b)
{
    const uint16_t x = static_cast<const QuickScore *>(a)->score;
    const uint16_t y = static_cast<const QuickScore *>(b)->score;
    return x < y ? 1 : x > y ? -1 : 0;
}

// Ranks the manager's enrolled instances by the verifier's quick match with the probe.
qz_rc rank(qz_multitemplate_manager *manager, const qz_verifier *verifier, qz_session *session, qz_template *probe,
           Ranked *ranked)
{
    ranked->manager = manager;
    ranked->count = qz_multitemplate_manager_get_nbr_of_templates(manager);
    if (ranked->count == 0)
        return QZ_RC_OK;
    auto *scores = static_cast<QuickScore *>(malloc(ranked->count * sizeof(QuickScore)));
    ranked->instances = static_cast<const Instance **>(malloc(ranked->count * sizeof(Instance *)));
    ranked->positions = static_cast<uint8_t *>(malloc(ranked->count));
    if (!scores || !ranked->instances || !ranked->positions) {
        free(scores);
        return QZ_RC_OUT_OF_MEMORY;
    }
    qz_rc rc = QZ_RC_OK;
    const Instance *instance = manager->multitemplate->instances;
    for (uint32_t i = 0; i < ranked->count; i++, instance = instance->next) {
        while (!mtm_is_enrolled(instance))
            instance = instance->next;
        uint16_t score = 0;
        if (verifier->quick_match)
            rc = verifier->quick_match(session, instance->templ, probe, &score);
        // A verifier without quick matching, or without it for this sensor, is no error: the score
        // stays as it is, normally 0, and the instance is still ranked and verified.
        if (rc != QZ_RC_OK && rc != QZ_RC_NOT_SUPPORTED && rc != QZ_RC_SENSOR_NOT_SUPPORTED)
            break;
        rc = QZ_RC_OK;
        // The position is stored with the score, because the sort loses the container order that
        // accept must report.
        scores[i] = {score, uint8_t(i), instance};
    }
    if (rc == QZ_RC_OK) {
        qz_sort(scores, ranked->count, sizeof *scores, by_descending_quick_score);
        for (uint32_t i = 0; i < ranked->count; i++) {
            ranked->instances[i] = scores[i].instance;
            ranked->positions[i] = scores[i].position;
        }
        ranked->best_quick = scores[0].score;
    }
    free(scores);
    return rc;
}

// Verifies the k-th instance in quick-score order; *accepted tells whether the multitemplate now accepts.
qz_rc visit(Ranked *ranked, uint32_t k, const qz_verifier *verifier, qz_session *session, qz_template *probe,
            uint32_t far_level, bool two, uint32_t *accepted)
{
    const Instance *instance = ranked->instances[k];
    uint16_t score = 0;
    qz_alignment *match = nullptr;
    qz_rc rc = verifier->verify_template(session, instance->templ, probe, far_level, &score, nullptr, &match, nullptr);
    if (rc == QZ_RC_OK && ranked->coherence) {
        qz_alignment *stored = mtm_stored_alignment(instance);
        if (stored) {
            // Filled at k, the place in quick-score order, so that ranked->best names the same
            // entry when the coherence check is asked later.
            qz_mtcoher_fill_data(ranked->coherence, k, stored, match, score, mtm_read_island(instance));
            ranked->filled = true;
        } else {
            rc = QZ_RC_OUT_OF_MEMORY;
        }
        qz_alignment_delete(stored);
    }
    if (rc == QZ_RC_OK && score > ranked->top.top1) {
        qz_alignment *better = placement(instance, match);
        if (better) {
            qz_alignment_delete(ranked->best_alignment);
            ranked->best_alignment = better;
            ranked->best = k;
        } else {
            rc = QZ_RC_OUT_OF_MEMORY;
        }
    }
    qz_alignment_delete(match);
    if (rc != QZ_RC_OK)
        return rc;
    ranked->top.add(score);
    // The caller derives two from the largest multitemplate, but the weight comes from this one's
    // own count. With 3 templates beside one of 20, 78 / 28 / 2 gives a weight of 1.
    return qz_verifier_decision_from_score(verifier, session, ranked->top.combined(two, ranked->count),
                                           ranked->count, far_level, accepted);
}

// The outputs of an acceptance by the multitemplate's instance at place k of its quick-score order.
qz_rc accept(Ranked *ranked, uint32_t k, uint32_t *decision, qz_alignment **alignment, int32_t *index,
             int32_t *position)
{
    // The caller gets a reference of its own, since release drops the one in ranked. The identity
    // stands in when no instance scored above 0. The decision is set only after this step, so
    // running out of memory never leaves an acceptance behind.
    if (alignment) {
        *alignment = ranked->best_alignment ? qz_alignment_retain(ranked->best_alignment)
                                            : qz_alignment_create(0, 0, 0);
        if (!*alignment)
            return QZ_RC_OUT_OF_MEMORY;
    }
    *decision = 1;
    if (index)
        *index = ranked->input;
    if (position)
        *position = ranked->positions[k];
    return QZ_RC_OK;
}

int by_descending_best_quick_score(const void *a, const void *b)
{
    const uint16_t x = (*static_cast<Ranked *const *>(a))->best_quick;
    const uint16_t y = (*static_cast<Ranked *const *>(b))->best_quick;
    return x < y ? 1 : x > y ? -1 : 0;
}

// Quick verification of ranked multitemplates, in the order given: one instance of each per pass.
qz_rc verify_ranked(Ranked **order, uint32_t count, const qz_verifier *verifier, qz_session *session,
                    qz_template *probe, uint32_t far_level, uint32_t *decision, qz_alignment **alignment,
                    int32_t *index, int32_t *position)
{
    uint32_t most = 0;
    for (uint32_t m = 0; m < count; m++)
        most = order[m]->count > most ? order[m]->count : most;
    if (most == 0)
        return QZ_RC_OK;
    const Ranked *first = order[0];
    const bool coherent =
        first->count && qz_mtcoher_supported(session, mtm_read_island(first->instances[0])) != 0;
    const bool two = combines(session, most);
    const uint32_t limit = coherence_limit(session);
    // Every instance decides at the caller's level, as the coherence check does.
    const uint32_t decision_level = far_level;
    for (uint32_t m = 0; m < count && coherent; m++) {
        if (order[m]->count) {
            // Sized by the instance count, as visit fills it by rank. If a later creation fails,
            // the earlier objects are freed by the caller's release.
            order[m]->coherence = qz_mtcoher_create(order[m]->count);
            if (!order[m]->coherence)
                return QZ_RC_OUT_OF_MEMORY;
        }
    }

    // A limit of 0 means that no instance is verified, and then no coherence check runs either.
    for (uint32_t pass = 0; pass < most && pass < limit; pass++) {
        for (uint32_t m = 0; m < count; m++) {
            Ranked *ranked = order[m];
            if (ranked->count <= pass)
                continue;
            uint32_t accepted = 0;
            const qz_rc rc = visit(ranked, pass, verifier, session, probe, decision_level, two, &accepted);
            if (rc != QZ_RC_OK)
                return rc;
            if (accepted)
                return accept(ranked, pass, decision, alignment, index, position);
        }
    }

    // Reached only when no instance led to an acceptance. A multitemplate of exactly 16 templates
    // takes part; the test looks at its size, not at how many instances the limit let through.
    for (uint32_t m = 0; m < count && coherent; m++) {
        Ranked *ranked = order[m];
        // Without a verified instance there is nothing to weigh.
        if (ranked->count < kFewestCoherenceTemplates || !ranked->filled)
            continue;
        uint32_t accepted = 0;
        const qz_rc rc =
            qz_mtcoher_verify_template(session, ranked->coherence, probe, ranked->best, far_level, &accepted);
        if (rc != QZ_RC_OK)
            return rc;
        if (accepted)
            return accept(ranked, ranked->best, decision, alignment, index, position);
    }
    return QZ_RC_OK;
}

qz_rc quick_verification(qz_multitemplate_manager *manager, const qz_verifier *verifier, qz_session *session,
                         qz_template *probe, uint32_t far_level, uint32_t *decision, qz_alignment **alignment,
                         int32_t *position)
{
    Ranked ranked;
    Ranked *order = &ranked;
    qz_rc rc = rank(manager, verifier, session, probe, &ranked);
    if (rc == QZ_RC_OK)
        rc = verify_ranked(&order, 1, verifier, session, probe, far_level, decision, alignment, nullptr, position);
    // Runs after a failure as well, since ranking may have allocated some of the arrays. The
    // manager stays with the caller.
    ranked.release();
    return rc;
}

void clear(uint16_t *score, uint32_t *decision, qz_alignment **alignment, int32_t *position)
{
    if (score)
        *score = 0;
    if (decision)
        *decision = 0;
    if (alignment)
        *alignment = nullptr;
    if (position)
        *position = -1;
}

bool valid_verifier(const qz_verifier *verifier)
{
    return verifier && verifier->verify_template && verifier->get_far_table;
}

} // namespace

void multitemplate_set_coherence_limit_reader(coherence_limit_reader reader)
{
    // Pairs with the acquire load in coherence_limit: a thread that sees the new reader also sees
    // everything written before it was installed.
    limit_reader.store(reader, std::memory_order_release);
}

qz_rc qz_multitemplate_manager_decision_from_score(qz_multitemplate_manager *manager, const qz_verifier *verifier,
                                                   qz_session *session, qz_template *, uint16_t score,
                                                   uint32_t far_level, uint32_t *decision)
{
    if (decision)
        *decision = 0;
    if (!manager)
        return QZ_RC_INVALID_ARGUMENT;
    return qz_verifier_decision_from_score(verifier, session, score,
                                           qz_multitemplate_manager_get_nbr_of_templates(manager), far_level,
                                           decision);
}

// Builds a manager just for this call, because the decision depends on the number of templates as
// well as on the score.
qz_rc qz_multitemplate_decision_from_score(qz_template *multitemplate, const qz_verifier *verifier,
                                           qz_session *session, qz_template *probe, uint16_t score,
                                           uint32_t far_level, uint32_t *decision)
{
    if (decision)
        *decision = 0;
    if (!multitemplate || qz_template_get_type(multitemplate) != QZ_TEMPLATE_TYPE_MULTITEMPLATE)
        return QZ_RC_NOT_SUPPORTED;
    qz_multitemplate_manager *manager = qz_multitemplate_manager_create_with_template(multitemplate);
    if (!manager)
        return QZ_RC_INVALID_DATA;
    const qz_rc rc =
        qz_multitemplate_manager_decision_from_score(manager, verifier, session, probe, score, far_level, decision);
    qz_multitemplate_manager_delete(manager);
    return rc;
}

qz_rc qz_multitemplate_manager_verify_template(qz_multitemplate_manager *manager, const qz_verifier *verifier,
                                               qz_session *session, qz_template *probe, uint32_t far_level,
                                               uint16_t *score, uint32_t *decision, qz_alignment **alignment,
                                               int32_t *position, uint32_t *updated)
{
    clear(score, decision, alignment, position);
    if (updated)
        *updated = 0;
    if (!manager || !probe || !valid_verifier(verifier))
        return QZ_RC_INVALID_ARGUMENT;
    // Only the full path can set updated; after a quick verification it is still 0.
    if (score || !decision)
        return full_verification(manager, verifier, session, probe, far_level, score, decision, alignment, position,
                                 updated);
    return quick_verification(manager, verifier, session, probe, far_level, decision, alignment, position);
}

qz_rc qz_multitemplate_verify_template(qz_template *multitemplate, const qz_verifier *verifier, qz_session *session,
                                       qz_template *probe, uint32_t far_level, uint16_t *score, uint32_t *decision,
                                       qz_alignment **alignment, int32_t *position, qz_template **updated)
{
    clear(score, decision, alignment, position);
    if (updated)
        *updated = nullptr;
    if (!multitemplate || !probe || !valid_verifier(verifier))
        return QZ_RC_INVALID_ARGUMENT;
    qz_multitemplate_manager *manager = qz_multitemplate_manager_create_with_template(multitemplate);
    if (!manager)
        return QZ_RC_INVALID_DATA;
    uint32_t learnt = 0;
    qz_rc rc;
    if (score || !decision) {
        rc = full_verification(manager, verifier, session, probe, far_level, score, decision, alignment, position,
                               updated ? &learnt : nullptr);
    } else {
        rc = quick_verification(manager, verifier, session, probe, far_level, decision, alignment, position);
        // As in full verification, a failure to learn leaves the acceptance standing.
        uint32_t enrolled = QZ_MTM_RESULT_UNCHANGED;
        // Dereferencing decision is valid here: this branch is taken only when it is not null.
        if (rc == QZ_RC_OK && *decision && updated &&
            qz_multitemplate_manager_enroll_templates(manager, &probe, 1, session, verifier,
                                                      mtm_has_unenrolled(manager), &enrolled) == QZ_RC_OK)
            learnt = enrolled != QZ_MTM_RESULT_UNCHANGED;
    }
    // The new encoding includes what was learnt and belongs to the caller. The input multitemplate
    // is not replaced.
    if (rc == QZ_RC_OK && learnt && updated)
        *updated = qz_multitemplate_manager_encode(manager, 0);
    qz_multitemplate_manager_delete(manager);
    return rc;
}

qz_rc qz_multitemplate_verify_template_quickly(qz_template **multitemplates, uint16_t count,
                                               const qz_verifier *verifier, qz_session *session, qz_template *probe,
                                               uint32_t far_level, uint32_t *decision, qz_alignment **alignment,
                                               int32_t *index, int32_t *position)
{
    clear(nullptr, decision, alignment, position);
    if (index)
        *index = -1;
    if (count == 0 || !decision || !multitemplates || !probe || !valid_verifier(verifier))
        return QZ_RC_INVALID_ARGUMENT;
    auto *ranked = static_cast<Ranked *>(calloc(count, sizeof(Ranked)));
    auto **order = static_cast<Ranked **>(calloc(count, sizeof(Ranked *)));
    qz_rc rc = ranked && order ? QZ_RC_OK : QZ_RC_OUT_OF_MEMORY;
    uint32_t made = 0;
    for (; made < count && rc == QZ_RC_OK; made++) {
        // The zeroed memory becomes a real object here, with its default member values. Ranked has
        // no destructor work, so freeing the array later is enough.
        new (&ranked[made]) Ranked();
        ranked[made].input = uint16_t(made);
        order[made] = &ranked[made];
        qz_multitemplate_manager *manager = multitemplates[made] && qz_template_get_type(multitemplates[made]) ==
                                                                        QZ_TEMPLATE_TYPE_MULTITEMPLATE
                                                ? qz_multitemplate_manager_create_with_template(multitemplates[made])
                                                : nullptr;
        if (!manager) {
            // A null entry or one of another type fails the whole call, not just that entry.
            // Leaving by break keeps made from counting this record, which owns nothing yet.
            rc = QZ_RC_INVALID_DATA;
            break;
        }
        // If this fails, made still advances once before the loop ends, so the cleanup covers the
        // partly filled record too.
        rc = rank(manager, verifier, session, probe, &ranked[made]);
    }
    if (rc == QZ_RC_OK) {
        // Sorts pointers only. The records stay in input order, which the cleanup below relies on.
        qz_sort(order, count, sizeof *order, by_descending_best_quick_score);
        rc = verify_ranked(order, count, verifier, session, probe, far_level, decision, alignment, index, position);
    }
    for (uint32_t m = 0; ranked && m < made && m < count; m++) {
        // The managers were created above and are deleted here. Doing so before release is fine,
        // because release frees the arrays without following the instance pointers in them.
        qz_multitemplate_manager_delete(ranked[m].manager);
        ranked[m].release();
    }
    free(ranked);
    free(order);
    if (rc != QZ_RC_OK)
        clear(nullptr, decision, alignment, position);
    return rc;
}
