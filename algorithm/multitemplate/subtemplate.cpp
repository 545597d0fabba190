// Subtemplates and the trees that they form.
#include "algorithm/multitemplate/subtemplate.h"

#include "algorithm/core/list.h"
#include "algorithm/core/object.h"
#include "qz/tree_stack.h"

// Stops the build if the leaf's links ever take up more or less than six pointers ahead of the
// subtemplate.
static_assert(offsetof(qz_subtemplate_leaf, subtemplate) == 6 * sizeof(void *));

struct qz_subtemplate {
    uint32_t refs;
    qz_template *templ;
    // Borrowed: it is never retained here and the destructor leaves it alone. tree_set_island
    // rewrites it when a tree changes island.
    qz_island *island;
    qz_alignment *alignment;
    void (*destroy)(qz_subtemplate *);
};

namespace
{

using Leaf = qz_subtemplate_leaf;

void qz_subtemplate_destroy(qz_subtemplate *subtemplate)
{
    qz_template_delete(subtemplate->templ);
    qz_alignment_delete(subtemplate->alignment);
    free(subtemplate);
}

qz_alignment *create_identity()
{
    return qz_alignment_create(0, 0, 0);
}

// Calls visit(leaf, depth) for every leaf, parents before their children, by following the links.
template <typename Visit>
void for_each_leaf(Leaf *root, Visit visit)
{
    uint32_t depth = 0;
    for (Leaf *leaf = root; leaf;) {
        visit(leaf, depth);
        // The links are read after the visit, so a visitor must not unlink or free the leaf it is
        // given.
        if (leaf->first) {
            leaf = leaf->first;
            depth++;
            continue;
        }
        // Climbs until a leaf with a next sibling turns up, one level per step. With root R,
        // children A and B, and C below A, the visits are R at 0, A at 1, C at 2; one climb then
        // leads from C to A and on to B at 1. Stopping at the root keeps the root's own siblings
        // out.
        for (; leaf != root && !leaf->next; depth--)
            leaf = leaf->parent;
        leaf = leaf == root ? nullptr : leaf->next;
    }
}

// Queues a new alignment, or fails and deletes it.
bool queue_alignment(lib_tree *queue, qz_alignment *alignment)
{
    if (alignment && lib_tree_push_stack(queue, alignment, 0) == QZ_RC_OK)
        return true;
    qz_alignment_delete(alignment);
    return false;
}

qz_alignment *next_alignment(lib_tree *queue)
{
    return static_cast<qz_alignment *>(lib_tree_pop_stack_head(queue, nullptr));
}

void drain_alignments(lib_tree *queue)
{
    while (qz_alignment *alignment = next_alignment(queue))
        qz_alignment_delete(alignment);
}

// The alignments of the path from `leaf` to the root, in that order, once `leaf` is on top.
bool queue_reversed_alignments(lib_tree *queue, const Leaf *leaf)
{
    // The first entry is for the leaf that becomes the root.
    bool ok = queue_alignment(queue, create_identity());
    for (; ok && leaf->parent; leaf = leaf->parent)
        ok = queue_alignment(queue, qz_alignment_inverse(leaf->subtemplate->alignment));
    return ok;
}

// The leaves still to visit and, in step with them, their alignments from the root's frame.
struct Walk {
    lib_tree leaves;
    lib_tree frames;
};

bool queue_leaf(Walk &walk, Leaf *leaf, const qz_alignment *inherited)
{
    // The frame goes in before the leaf. If the second push fails there is one frame too many,
    // which the traversal's loop still pops and deletes.
    return queue_alignment(&walk.frames, qz_alignment_combine(inherited, leaf->subtemplate->alignment)) &&
           lib_tree_push_stack(&walk.leaves, leaf, 0) == QZ_RC_OK;
}

} // namespace

qz_subtemplate *qz_subtemplate_create(qz_template *templ, qz_island *island, qz_alignment *alignment)
{
    qz_subtemplate *subtemplate = object_create(qz_subtemplate_destroy);
    if (!subtemplate)
        return nullptr;
    subtemplate->templ = qz_template_retain(templ);
    subtemplate->island = island;
    // Without an alignment the subtemplate gets the identity, so the field is never null in a
    // subtemplate that this function returns.
    subtemplate->alignment = alignment ? qz_alignment_retain(alignment) : create_identity();
    if (!subtemplate->alignment) {
        qz_subtemplate_delete(subtemplate);
        return nullptr;
    }
    return subtemplate;
}

// The copy shares the alignment object with the original. Setting a new alignment on one replaces
// only its own pointer, so the other keeps the old one.
qz_subtemplate *qz_subtemplate_copy(const qz_subtemplate *subtemplate)
{
    return qz_subtemplate_create(subtemplate->templ, subtemplate->island, subtemplate->alignment);
}

int qz_subtemplate_is_copy(const qz_subtemplate *a, const qz_subtemplate *b)
{
    return a->templ == b->templ && a->island == b->island;
}

qz_subtemplate *qz_subtemplate_retain(qz_subtemplate *subtemplate)
{
    return object_retain(subtemplate);
}

void qz_subtemplate_delete(qz_subtemplate *subtemplate)
{
    object_delete(subtemplate);
}

qz_template *qz_subtemplate_get_template(const qz_subtemplate *subtemplate)
{
    return subtemplate->templ;
}

qz_island *qz_subtemplate_get_island(const qz_subtemplate *subtemplate)
{
    return subtemplate->island;
}

qz_alignment *qz_subtemplate_get_alignment(const qz_subtemplate *subtemplate)
{
    return subtemplate->alignment;
}

void qz_subtemplate_set_alignment(qz_subtemplate *subtemplate, qz_alignment *alignment)
{
    // Retain first: the subtemplate may hold the only reference to this very alignment.
    qz_alignment_retain(alignment);
    qz_alignment_delete(subtemplate->alignment);
    subtemplate->alignment = alignment;
}

Leaf *leaf_create_holding(qz_subtemplate *subtemplate)
{
    auto *leaf = static_cast<Leaf *>(calloc(1, sizeof(Leaf)));
    if (leaf)
        leaf->subtemplate = qz_subtemplate_retain(subtemplate);
    return leaf;
}

Leaf *qz_subtemplate_leaf_create(qz_template *templ, qz_island *island, qz_alignment *alignment)
{
    qz_subtemplate *subtemplate = qz_subtemplate_create(templ, island, alignment);
    Leaf *leaf = subtemplate ? leaf_create_holding(subtemplate) : nullptr;
    // The leaf holds its own reference by now. If the leaf could not be made, this was the only
    // reference and the subtemplate goes too.
    qz_subtemplate_delete(subtemplate);
    return leaf;
}

// Frees this one leaf without unlinking it or touching its children; tree_delete does both in the
// right order.
void qz_subtemplate_leaf_delete(Leaf *leaf)
{
    if (!leaf)
        return;
    qz_subtemplate_delete(leaf->subtemplate);
    free(leaf);
}

void leaf_add_first_child(Leaf *parent, Leaf *child)
{
    list_push_front(parent, child);
    child->parent = parent;
}

uint32_t tree_count_leaves(Leaf *root)
{
    uint32_t count = 0;
    for_each_leaf(root, [&](Leaf *, uint32_t) { count++; });
    return count;
}

// Writes into the subtemplates themselves, so whoever else holds a reference to one sees the new
// island as well.
void tree_set_island(Leaf *root, qz_island *island)
{
    for_each_leaf(root, [&](Leaf *leaf, uint32_t) { leaf->subtemplate->island = island; });
}

// Works without recursion: go down to a childless leaf, unlink it, free it, carry on from its
// parent. The root must have no parent, or the loop would climb on and delete that as well.
void tree_delete(Leaf *root)
{
    for (Leaf *leaf = root; leaf;) {
        while (leaf->first)
            leaf = leaf->first;
        Leaf *parent = leaf->parent;
        if (parent)
            list_unlink(parent, leaf);
        qz_subtemplate_leaf_delete(leaf);
        leaf = parent;
    }
}

Leaf *qz_subtemplate_tree_find_leaf_for_template(qz_subtemplate_tree *tree, const qz_template *templ)
{
    // The first hit breadth first is the earliest of the shallowest: no queue is needed to find it.
    Leaf *found = nullptr;
    uint32_t found_depth = UINT32_MAX;
    for_each_leaf(*tree, [&](Leaf *leaf, uint32_t depth) {
        // The strict comparison keeps the earlier of two hits at the same depth. Hits at depths 2,
        // 1 and 1 yield the second one.
        if (leaf->subtemplate->templ == templ && depth < found_depth) {
            found = leaf;
            found_depth = depth;
        }
    });
    return found;
}

// Turns the links on the path from the leaf to the old root around; subtrees off the path stay
// with their parents. With L below P below R, L ends as root with the identity, P hangs below L
// with the inverse of L's old alignment, and R below P with the inverse of P's. The leaf must
// belong to the given tree.
qz_rc qz_subtemplate_leaf_make_top_leaf(qz_subtemplate_tree *tree, Leaf *leaf)
{
    if (!leaf->parent)
        return QZ_RC_OK;
    // Everything that can fail comes before the first link is moved.
    lib_tree alignments = {};
    if (!queue_reversed_alignments(&alignments, leaf)) {
        drain_alignments(&alignments);
        return QZ_RC_OUT_OF_MEMORY;
    }
    *tree = leaf;
    for (Leaf *below = nullptr; leaf;) {
        // Read before the parent link is overwritten below; it is the only way further up.
        Leaf *above = leaf->parent;
        if (above)
            list_unlink(above, leaf);
        if (below)
            list_push_back(below, leaf);
        leaf->parent = below;
        qz_alignment_delete(leaf->subtemplate->alignment);
        // The queue's reference passes to the subtemplate. One alignment was queued for each leaf
        // on the path, so the queue is empty when the loop ends.
        leaf->subtemplate->alignment = next_alignment(&alignments);
        below = leaf;
        leaf = above;
    }
    return QZ_RC_OK;
}

// Visits breadth first and hands the visitor each leaf's alignment in the root's frame. A nonzero
// return ends the walk, which still counts as success. The frame is deleted after the visit, so a
// visitor that wants to keep it must retain it.
qz_rc qz_subtemplate_tree_traverse(qz_subtemplate_tree *tree, qz_subtemplate_visitor visit, void *context)
{
    Walk walk = {};
    // The root inherits its own alignment, which is the identity.
    bool ok = !*tree || queue_leaf(walk, *tree, (*tree)->subtemplate->alignment);
    bool stopped = false;
    // After a stop or a failure the loop only empties the queues.
    while (qz_alignment *frame = next_alignment(&walk.frames)) {
        auto *leaf = static_cast<Leaf *>(lib_tree_pop_stack_head(&walk.leaves, nullptr));
        // The order of the tests matters: after a failed push the popped leaf can be null, and
        // checking ok first keeps it from being used.
        stopped = stopped || !ok || visit(tree, leaf, frame, context) != 0;
        for (Leaf *child = stopped ? nullptr : leaf->first; ok && child; child = child->next)
            ok = queue_leaf(walk, child, frame);
        qz_alignment_delete(frame);
    }
    return ok ? QZ_RC_OK : QZ_RC_OUT_OF_MEMORY;
}
