// What islands need of subtemplate trees. Nothing here but the leaf's creation allocates, so that counting,
// merging and deleting cannot fail halfway.
#pragma once

#include "qz/island.h"

// An unlinked leaf that retains the subtemplate, or null.
qz_subtemplate_leaf *leaf_create_holding(qz_subtemplate *subtemplate);

void leaf_add_first_child(qz_subtemplate_leaf *parent, qz_subtemplate_leaf *child);

// These take a root, which may be null.
uint32_t tree_count_leaves(qz_subtemplate_leaf *root);
void tree_set_island(qz_subtemplate_leaf *root, qz_island *island);
void tree_delete(qz_subtemplate_leaf *root);
