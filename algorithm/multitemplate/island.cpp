// Islands, and how a list of matches groups templates into them.
#include "qz/island.h"

#include "algorithm/core/list.h"
#include "algorithm/core/object.h"
#include "algorithm/multitemplate/subtemplate.h"

// Moving these fields, or putting another one ahead of them, stops the build here.
static_assert(offsetof(qz_island_node, island) == 2 * sizeof(void *));
static_assert(offsetof(qz_island_list, count) == 2 * sizeof(void *));

// A reference-counted tree of subtemplates. The island owns the tree under `root`, which is null
// while it is empty, and the leaves are created with a pointer back to their island.
struct qz_island {
    uint32_t refs;
    qz_subtemplate_tree root;
    void (*destroy)(qz_island *);
};

namespace
{

void qz_island_destroy(qz_island *island)
{
    tree_delete(island->root);
    free(island);
}

// Where a template hangs; all null when it is in no island.
struct Place {
    qz_island_node *node;
    qz_subtemplate_leaf *leaf;
};

// Searches the islands one after another for a leaf with this template.
Place find_place(const qz_island_list *islands, const qz_template *templ)
{
    for (qz_island_node *node = islands->first; node; node = node->next)
        if (qz_subtemplate_leaf *leaf =
                qz_subtemplate_tree_find_leaf_for_template(&node->island->root, templ))
            return {node, leaf};
    return {};
}

void erase_island(qz_island_list *islands, qz_island_node *node)
{
    list_unlink(islands, node);
    qz_island_delete(node->island);
    free(node);
}

// Appends an island of one template. No leaf means that memory ran out and the list is fit only to delete.
Place append_island(qz_island_list *islands, qz_template *top)
{
    auto *node = static_cast<qz_island_node *>(malloc(sizeof(qz_island_node)));
    if (!node)
        return {};
    // Linked before its island exists, so that after a failure the list still owns the node and
    // deleting the list frees it.
    list_push_back(islands, node);
    node->island = qz_island_create();
    if (!node->island)
        return {};
    // The top leaf gets no alignment, as its own frame is the island's frame.
    node->island->root = qz_subtemplate_leaf_create(top, node->island, nullptr);
    return {node, node->island->root};
}

bool hang_under(Place parent, qz_template *templ, qz_alignment *alignment)
{
    qz_subtemplate_leaf *child = qz_subtemplate_leaf_create(templ, parent.node->island, alignment);
    if (child)
        leaf_add_first_child(parent.leaf, child);
    return child;
}

// The match's alignment fits template2 hanging under template1. Here template2 is the one already
// placed, so the link runs the other way and needs the inverse.
bool hang_under_inverted(Place parent, qz_template *templ, const qz_alignment *alignment)
{
    qz_alignment *inverse = qz_alignment_inverse(alignment);
    const bool ok = inverse && hang_under(parent, templ, inverse);
    qz_alignment_delete(inverse);
    return ok;
}

// Hangs the whole island of `child`, by that leaf, under `parent`.
bool merge(qz_island_list *islands, Place parent, Place child, qz_alignment *alignment)
{
    qz_island *absorbed = child.node->island;
    // The absorbed tree is turned first so that `child.leaf` is its top and can be hung as a
    // whole. This is the step that can fail, and it comes before either island's links are joined.
    if (qz_subtemplate_leaf_make_top_leaf(&absorbed->root, child.leaf) != QZ_RC_OK)
        return false;
    qz_subtemplate_set_alignment(child.leaf->subtemplate, alignment);
    tree_set_island(child.leaf, parent.node->island);
    leaf_add_first_child(parent.leaf, child.leaf);
    // The leaves now belong to the parent's island. Without clearing the root, erasing the
    // absorbed island would delete them there.
    absorbed->root = nullptr;
    erase_island(islands, child.node);
    return true;
}

// False when memory runs out.
bool add_match(qz_island_list *islands, const qz_match *match)
{
    qz_template *template1 = qz_match_get_template1(match);
    qz_template *template2 = qz_match_get_template2(match);
    qz_alignment *alignment = qz_match_get_alignment(match);
    const Place place1 = find_place(islands, template1);
    const Place place2 = find_place(islands, template2);
    // Two templates already in one island gain no second link, which keeps the tree free of
    // cycles; the link made by an earlier match stands.
    if (place1.leaf && place2.leaf)
        return place1.node == place2.node || merge(islands, place1, place2, alignment);
    if (place2.leaf)
        return hang_under_inverted(place2, template1, alignment);
    const Place parent = place1.leaf ? place1 : append_island(islands, template1);
    return parent.leaf && hang_under(parent, template2, alignment);
}

} // namespace

qz_island *qz_island_create(void)
{
    return object_create(qz_island_destroy);
}

qz_island *qz_island_retain(qz_island *island)
{
    return object_retain(island);
}

void qz_island_delete(qz_island *island)
{
    object_delete(island);
}

qz_island *qz_island_copy(const qz_island *)
{
    return qz_island_create();
}

int qz_island_is_copy(const qz_island *, const qz_island *)
{
    return 0;
}

qz_subtemplate_tree *qz_island_get_subtemplate_tree(qz_island *island)
{
    return &island->root;
}

qz_rc qz_island_set_top_subtemplate(qz_island *island, qz_subtemplate *subtemplate)
{
    qz_subtemplate_leaf *root = nullptr;
    if (subtemplate) {
        // The new leaf is made before the old tree goes, so running out of memory leaves the
        // island as it was.
        root = leaf_create_holding(subtemplate);
        if (!root)
            return QZ_RC_OUT_OF_MEMORY;
        tree_delete(island->root);
    }
    island->root = root;
    return QZ_RC_OK;
}

qz_subtemplate *qz_island_get_top_subtemplate(const qz_island *island)
{
    return island->root ? island->root->subtemplate : nullptr;
}

uint32_t qz_island_get_nbr_of_subtemplates(const qz_island *island)
{
    return tree_count_leaves(island->root);
}

qz_rc qz_island_list_from_match_list(const qz_match_list *matches, qz_island_list *islands)
{
    *islands = {};
    for (const qz_match_node *node = matches->first; node; node = node->next) {
        if (!add_match(islands, node->match)) {
            // A partly built list is not handed out: the caller gets it empty.
            qz_island_list_delete(islands);
            return QZ_RC_OUT_OF_MEMORY;
        }
    }
    return QZ_RC_OK;
}

void qz_island_list_sort(qz_island_list *islands)
{
    qz_island_list sorted = {};
    while (qz_island_node *node = islands->first) {
        // Nodes are moved, not copied, into the sorted list, so the biggest island ends up first
        // and no allocation can fail.
        list_unlink(islands, node);
        list_insert_descending(&sorted, node, [](const qz_island_node *entry) {
            return qz_island_get_nbr_of_subtemplates(entry->island);
        });
    }
    *islands = sorted;
}

void qz_island_list_delete(qz_island_list *islands)
{
    while (islands->first)
        erase_island(islands, islands->first);
}
