/* Islands: groups of templates linked by accepted matches. An island is a tree of subtemplates, each with
 * the alignment that maps its parent's template onto its own. Islands and subtemplates are counted as
 * qz/finger.h describes. The operations that answer a code answer 0 or QZ_RC_OUT_OF_MEMORY. */
#pragma once

#include "qz/alignment.h"
#include "qz/api.h"
#include "qz/match.h"
#include "qz/result.h"
#include "qz/template.h"

typedef struct qz_island qz_island;
typedef struct qz_subtemplate qz_subtemplate;

/* A node of an island's tree. */
typedef struct qz_subtemplate_leaf {
    struct qz_subtemplate_leaf *next; /* siblings */
    struct qz_subtemplate_leaf *previous;
    struct qz_subtemplate_leaf *first; /* children */
    struct qz_subtemplate_leaf *last;
    uint32_t count;
    struct qz_subtemplate_leaf *parent;
    qz_subtemplate *subtemplate; /* retained */
} qz_subtemplate_leaf;

/* A tree is its root (NULL when empty), and is passed by address. */
typedef qz_subtemplate_leaf *qz_subtemplate_tree;

typedef struct qz_island_node {
    struct qz_island_node *next;
    struct qz_island_node *previous;
    qz_island *island; /* retained */
} qz_island_node;

typedef struct qz_island_list {
    qz_island_node *first;
    qz_island_node *last;
    uint32_t count;
} qz_island_list;

/* Retains the template and the alignment (the identity when NULL), but not the island. */
QZ_API qz_subtemplate *qz_subtemplate_create(qz_template *templ, qz_island *island, qz_alignment *alignment);
/* Shares the template and the alignment. */
QZ_API qz_subtemplate *qz_subtemplate_copy(const qz_subtemplate *subtemplate);
/* 1 when both have the same template object and the same island. */
QZ_API int qz_subtemplate_is_copy(const qz_subtemplate *a, const qz_subtemplate *b);
QZ_API qz_subtemplate *qz_subtemplate_retain(qz_subtemplate *subtemplate);
QZ_API void qz_subtemplate_delete(qz_subtemplate *subtemplate);
QZ_API qz_template *qz_subtemplate_get_template(const qz_subtemplate *subtemplate);
/* Good for as long as that island lives; after a merge it is the island that survived. */
QZ_API qz_island *qz_subtemplate_get_island(const qz_subtemplate *subtemplate);
QZ_API qz_alignment *qz_subtemplate_get_alignment(const qz_subtemplate *subtemplate);
/* Retains the alignment in place of the old one. */
QZ_API void qz_subtemplate_set_alignment(qz_subtemplate *subtemplate, qz_alignment *alignment);

/* An unlinked leaf holding a new subtemplate, or NULL. */
QZ_API qz_subtemplate_leaf *qz_subtemplate_leaf_create(qz_template *templ, qz_island *island,
                                                       qz_alignment *alignment);
/* Frees this one leaf without following its links; accepts NULL. */
QZ_API void qz_subtemplate_leaf_delete(qz_subtemplate_leaf *leaf);

/* The first leaf, breadth first, that holds this very template object, or NULL. */
QZ_API qz_subtemplate_leaf *qz_subtemplate_tree_find_leaf_for_template(qz_subtemplate_tree *tree,
                                                                       const qz_template *templ);
/* Makes a leaf of the tree its root, inverting the alignments on the way. A failure changes nothing. */
QZ_API qz_rc qz_subtemplate_leaf_make_top_leaf(qz_subtemplate_tree *tree, qz_subtemplate_leaf *leaf);

/* `frame` maps the root's template onto the leaf's; retain it to keep it. Non-zero ends the walk. */
typedef int (*qz_subtemplate_visitor)(qz_subtemplate_tree *tree, qz_subtemplate_leaf *leaf,
                                      qz_alignment *frame, void *context);
/* Visits every leaf, breadth first. A failure leaves the rest unvisited. */
QZ_API qz_rc qz_subtemplate_tree_traverse(qz_subtemplate_tree *tree, qz_subtemplate_visitor visit,
                                          void *context);

QZ_API qz_island *qz_island_create(void);
QZ_API qz_island *qz_island_retain(qz_island *island);
QZ_API void qz_island_delete(qz_island *island);
/* Trees are not copied: the copy is a new, empty island, and no island is a copy of another. */
QZ_API qz_island *qz_island_copy(const qz_island *island);
QZ_API int qz_island_is_copy(const qz_island *a, const qz_island *b);
QZ_API qz_subtemplate_tree *qz_island_get_subtemplate_tree(qz_island *island);
/* Replaces the tree by one leaf that retains the subtemplate. With NULL the island lets go of its tree
 * without deleting it. A failure changes nothing. */
QZ_API qz_rc qz_island_set_top_subtemplate(qz_island *island, qz_subtemplate *subtemplate);
/* NULL for an empty island. */
QZ_API qz_subtemplate *qz_island_get_top_subtemplate(const qz_island *island);
QZ_API uint32_t qz_island_get_nbr_of_subtemplates(const qz_island *island);

/* Overwrites *islands with the islands that the matches link, the better matches deciding where a template
 * hangs. A failure leaves the list empty. */
QZ_API qz_rc qz_island_list_from_match_list(const qz_match_list *matches, qz_island_list *islands);
/* Largest first; islands of one size keep their order. */
QZ_API void qz_island_list_sort(qz_island_list *islands);
/* Deletes the list's references and leaves it empty. */
QZ_API void qz_island_list_delete(qz_island_list *islands);
