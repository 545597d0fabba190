/*
 * Keeps a stack of caller pointers, each with a 32-bit value, in a linked list. Pushes go to the
 * back, pops work at either end and the peek reads the tail. A null entry yields a null item and
 * leaves the value untouched.
 */
#include "qz/tree_stack.h"

#include <stdlib.h>

#include "algorithm/core/list.h"

static_assert(offsetof(lib_tree, count) == 2 * sizeof(void *));

struct lib_tree_entry {
    lib_tree_entry *next;
    lib_tree_entry *previous;
    void *item;
    uint32_t value;
};

namespace
{

void *peek(const lib_tree_entry *entry, uint32_t *value)
{
    if (!entry)
        return nullptr;
    if (value)
        *value = entry->value;
    return entry->item;
}

void *pop(lib_tree *list, lib_tree_entry *entry, uint32_t *value)
{
    // The item and value are read first, because the entry is unlinked and freed below; free
    // accepts null.
    void *item = peek(entry, value);
    if (entry)
        list_unlink(list, entry);
    free(entry);
    return item;
}

} // namespace

qz_rc lib_tree_push_stack(lib_tree *list, void *item, uint32_t value)
{
    auto *entry = static_cast<lib_tree_entry *>(malloc(sizeof(lib_tree_entry)));
    if (!entry)
        return QZ_RC_OUT_OF_MEMORY;
    entry->item = item;
    entry->value = value;
    list_push_back(list, entry);
    return QZ_RC_OK;
}

void *lib_tree_pop_stack_tail(lib_tree *list, uint32_t *value)
{
    return pop(list, list->last, value);
}

void *lib_tree_pop_stack_head(lib_tree *list, uint32_t *value)
{
    return pop(list, list->first, value);
}

void *lib_tree_peek_stack_tail(const lib_tree *list, uint32_t *value)
{
    return peek(list->last, value);
}
