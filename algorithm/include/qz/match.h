/* The outcome of matching two templates, counted as qz/finger.h describes, and lists of them by score. */
#pragma once

#include "qz/alignment.h"
#include "qz/api.h"
#include "qz/result.h"
#include "qz/template.h"

typedef struct qz_match qz_match;

#define QZ_MATCH_REJECT 0u
#define QZ_MATCH_ACCEPT 1u

typedef struct qz_match_node {
    struct qz_match_node *next;
    struct qz_match_node *previous;
    qz_match *match; /* retained */
} qz_match_node;

/* By descending score. Starts zeroed. */
typedef struct qz_match_list {
    qz_match_node *first;
    qz_match_node *last;
    uint32_t count;
} qz_match_list;

/* Retains the templates and the alignment, which maps template1 onto template2. */
QZ_API qz_match *qz_match_create(qz_template *template1, qz_template *template2, uint16_t score,
                                 uint32_t decision, qz_alignment *alignment);
/* The same match seen from template2. */
QZ_API qz_match *qz_match_create_inverse(const qz_match *match);
/* Shares the templates and the alignment. */
QZ_API qz_match *qz_match_copy(const qz_match *match);
/* 1 when both are of the same two template objects, in the same order. */
QZ_API int qz_match_is_copy(const qz_match *a, const qz_match *b);
QZ_API qz_match *qz_match_retain(qz_match *match);
QZ_API void qz_match_delete(qz_match *match);

QZ_API qz_template *qz_match_get_template1(const qz_match *match);
QZ_API qz_template *qz_match_get_template2(const qz_match *match);
QZ_API uint16_t qz_match_get_score(const qz_match *match);
QZ_API uint32_t qz_match_get_decision(const qz_match *match);
QZ_API qz_alignment *qz_match_get_alignment(const qz_match *match);
QZ_API int qz_match_is_accept(const qz_match *match);
QZ_API int qz_match_is_reject(const qz_match *match);

/* Retains the match and inserts it behind all that score as high. OUT_OF_MEMORY changes nothing. */
QZ_API qz_rc qz_match_sort_into_list(qz_match *match, qz_match_list *list);
/* Deletes the list's references and leaves it empty. */
QZ_API void qz_match_list_delete(qz_match_list *list);
