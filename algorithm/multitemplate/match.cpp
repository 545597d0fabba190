/*
 * Holds the outcome of comparing two templates: a reference-counted match, and a list of matches
 * kept by descending score. A match retains both templates and its alignment from creation until
 * its last reference goes, and the getters lend those pointers without retaining them. Lists hold
 * a reference of their own to each match, so a caller may drop its own after inserting.
 */
#include "qz/match.h"

#include "algorithm/core/list.h"
#include "algorithm/core/object.h"

static_assert(offsetof(qz_match_node, match) == 2 * sizeof(void *));
static_assert(offsetof(qz_match_list, count) == 2 * sizeof(void *));

struct qz_match {
    uint32_t refs;
    uint16_t score;
    uint32_t decision;
    qz_alignment *alignment;
    qz_template *template1;
    qz_template *template2;
    void (*destroy)(qz_match *);
};

static void qz_match_destroy(qz_match *match)
{
    qz_template_delete(match->template1);
    qz_template_delete(match->template2);
    qz_alignment_delete(match->alignment);
    free(match);
}

qz_match *qz_match_create(qz_template *template1, qz_template *template2, uint16_t score, uint32_t decision,
                          qz_alignment *alignment)
{
    qz_match *match = object_create(qz_match_destroy);
    if (!match)
        return nullptr;
    match->score = score;
    match->decision = decision;
    match->alignment = qz_alignment_retain(alignment);
    match->template1 = qz_template_retain(template1);
    match->template2 = qz_template_retain(template2);
    return match;
}

// Swaps the templates and inverts the alignment; score and decision carry over unchanged.
qz_match *qz_match_create_inverse(const qz_match *match)
{
    qz_alignment *alignment = qz_alignment_inverse(match->alignment);
    if (!alignment)
        return nullptr;
    qz_match *inverse =
        qz_match_create(match->template2, match->template1, match->score, match->decision, alignment);
    // The new match has retained the alignment by now, so this drops the local reference. If
    // creation failed, it frees the alignment.
    qz_alignment_delete(alignment);
    return inverse;
}

qz_match *qz_match_copy(const qz_match *match)
{
    return qz_match_create(match->template1, match->template2, match->score, match->decision,
                           match->alignment);
}

// Compares template pointers, in order, and ignores score, decision and alignment. An inverse is
// therefore no copy unless both templates are the same object.
int qz_match_is_copy(const qz_match *a, const qz_match *b)
{
    return a->template1 == b->template1 && a->template2 == b->template2;
}

qz_match *qz_match_retain(qz_match *match)
{
    return object_retain(match);
}

void qz_match_delete(qz_match *match)
{
    object_delete(match);
}

qz_template *qz_match_get_template1(const qz_match *match)
{
    return match->template1;
}

qz_template *qz_match_get_template2(const qz_match *match)
{
    return match->template2;
}

uint16_t qz_match_get_score(const qz_match *match)
{
    return match->score;
}

uint32_t qz_match_get_decision(const qz_match *match)
{
    return match->decision;
}

qz_alignment *qz_match_get_alignment(const qz_match *match)
{
    return match->alignment;
}

int qz_match_is_accept(const qz_match *match)
{
    return match->decision == QZ_MATCH_ACCEPT;
}

int qz_match_is_reject(const qz_match *match)
{
    return match->decision == QZ_MATCH_REJECT;
}

// On failure the list is untouched and no reference has been taken.
qz_rc qz_match_sort_into_list(qz_match *match, qz_match_list *list)
{
    auto *node = static_cast<qz_match_node *>(malloc(sizeof(qz_match_node)));
    if (!node)
        return QZ_RC_OUT_OF_MEMORY;
    node->match = qz_match_retain(match);
    list_insert_descending(list, node, [](const qz_match_node *entry) { return entry->match->score; });
    return QZ_RC_OK;
}

// Empties the list but does not free the list record itself. Unlinking moves list->first on, which
// is what ends the loop.
void qz_match_list_delete(qz_match_list *list)
{
    while (qz_match_node *node = list->first) {
        list_unlink(list, node);
        qz_match_delete(node->match);
        free(node);
    }
}
