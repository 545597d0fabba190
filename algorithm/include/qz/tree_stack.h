/* A list of work items for tree walks: a stack when popped at the tail, a queue at the head. */
#pragma once

#include "qz/result.h"

typedef struct lib_tree_entry lib_tree_entry;

/* Starts zeroed. The caller owns it and the items, and pops it empty to free the entries. */
typedef struct lib_tree {
    lib_tree_entry *first; /* the head */
    lib_tree_entry *last;  /* the tail */
    uint32_t count;
} lib_tree;

/* Appends at the tail. 0, or QZ_RC_OUT_OF_MEMORY with the list unchanged. */
QZ_API qz_rc lib_tree_push_stack(lib_tree *list, void *item, uint32_t value);
/* These answer the item and write its value (may be NULL); an empty list answers NULL and writes nothing. */
QZ_API void *lib_tree_pop_stack_tail(lib_tree *list, uint32_t *value);
QZ_API void *lib_tree_pop_stack_head(lib_tree *list, uint32_t *value);
QZ_API void *lib_tree_peek_stack_tail(const lib_tree *list, uint32_t *value);
