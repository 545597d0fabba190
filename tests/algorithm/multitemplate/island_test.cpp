/*
 * Builds islands, trees of templates linked by pairwise matches, from short texts such as "AB BC"
 * and compares the results with trees written the same way. Matches collect in the fixture's
 * sorted list, build() turns that list into islands, and shapes() prints them while checking their
 * links; walk() records each leaf's name and pose in traversal order. Tests that read the first
 * island's tree have to build a non-empty list beforehand. The closing tests cover hand-made
 * islands and failing allocations.
 */
#include "qz/island.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <vector>

#include "tests/support/failing_allocation.h"
#include "tests/support/pose.h"

namespace
{

using Island = Owned<qz_island, qz_island_delete>;
using Match = Owned<qz_match, qz_match_delete>;
using Subtemplate = Owned<qz_subtemplate, qz_subtemplate_delete>;
using Template = Owned<qz_template, qz_template_delete>;
using Frames = std::vector<std::pair<char, Pose>>;

// A template's name, a letter, is its only byte.
char name_of(const qz_subtemplate_leaf *leaf)
{
    return *qz_template_get_data(qz_subtemplate_get_template(leaf->subtemplate));
}

// A tree written as "A(B(C)D)". Checks every link on the way.
std::string shape_of(const qz_subtemplate_leaf *leaf, const qz_island *island)
{
    EXPECT_EQ(qz_subtemplate_get_island(leaf->subtemplate), island);
    std::string children;
    const qz_subtemplate_leaf *previous = nullptr;
    uint32_t count = 0;
    for (const auto *child = leaf->first; child; previous = child, child = child->next, count++) {
        EXPECT_EQ(child->parent, leaf);
        EXPECT_EQ(child->previous, previous);
        // Recursion follows sibling order, so the text pins down the order of children as well as
        // their parents.
        children += shape_of(child, island);
    }
    EXPECT_EQ(leaf->last, previous);
    EXPECT_EQ(leaf->count, count);
    return name_of(leaf) + (count ? "(" + children + ")" : "");
}

// Collects name and pose per visited leaf, stopping after limit leaves. With rc null the walk has
// to end in QZ_RC_OK, even when it is cut short; a caller that expects failure passes rc and gets
// the leaves visited until then.
Frames walk(qz_subtemplate_tree *tree, size_t limit = SIZE_MAX, qz_rc *rc = nullptr)
{
    std::pair<Frames, size_t> state = {{}, limit};
    const auto visit = [](qz_subtemplate_tree *, qz_subtemplate_leaf *leaf, qz_alignment *frame,
                          void *context) {
        auto &[frames, most] = *static_cast<decltype(state) *>(context);
        frames.emplace_back(name_of(leaf), pose_of(frame));
        // Nonzero ends the traversal. The size is compared after the append, so a limit of 2
        // yields two frames, and a limit of 0 would not stop it.
        return int{frames.size() == most};
    };
    const qz_rc result = qz_subtemplate_tree_traverse(tree, visit, &state);
    if (rc)
        *rc = result;
    else
        EXPECT_EQ(result, QZ_RC_OK);
    return state.first;
}

class Islands : public testing::Test
{
protected:
    // The destructor body runs before the members are destroyed, so the lists are released while
    // the templates they refer to still exist.
    ~Islands() override { clear(); }

    void clear()
    {
        qz_island_list_delete(&islands);
        qz_match_list_delete(&matches);
    }

    qz_template *templ(uint8_t name)
    {
        // One template per name is made on first use and then reused. Matches naming the same
        // letter thus share one pointer, which is what joins them into one tree.
        if (!templates[name])
            templates[name].reset(qz_template_create(QZ_TEMPLATE_TYPE_EHM, &name, 1));
        return templates[name].get();
    }

    Match make_match(const std::string &pair, const Pose &pose = {}, uint16_t score = 0)
    {
        return Match(qz_match_create(templ(pair[0]), templ(pair[1]), score, QZ_MATCH_ACCEPT,
                                     make_alignment(pose).get()));
    }

    // The temporary match is released when the statement ends, so the list must hold on to it by
    // itself. A failed ASSERT leaves this helper, not the calling test.
    void add(const std::string &pair, const Pose &pose = {}, uint16_t score = 0)
    {
        ASSERT_EQ(qz_match_sort_into_list(make_match(pair, pose, score).get(), &matches), QZ_RC_OK);
    }

    // Builds the islands of the matches added so far and of the pairs in a text like "AB BC".
    void build(const std::string &pairs = "")
    {
        // Two letters and a space make a step of 3: "AB BC" gives pairs at 0 and 3. These pairs
        // all score 0, so they stay in the order of the text.
        for (size_t i = 0; i < pairs.size(); i += 3)
            add(pairs.substr(i, 2));
        ASSERT_EQ(qz_island_list_from_match_list(&matches, &islands), QZ_RC_OK);
    }

    std::string shapes() const
    {
        std::string text;
        for (const qz_island_node *node = islands.first; node; node = node->next) {
            const qz_subtemplate_leaf *root = *qz_island_get_subtemplate_tree(node->island);
            EXPECT_FALSE(root->parent || root->next || root->previous);
            // The space depends on islands.last, so a wrong last pointer shows up as a stray or
            // missing space.
            text += shape_of(root, node->island) + (node == islands.last ? "" : " ");
        }
        return text;
    }

    qz_subtemplate_tree *tree() const { return qz_island_get_subtemplate_tree(islands.first->island); }
    qz_subtemplate_leaf *leaf(char name)
    {
        return qz_subtemplate_tree_find_leaf_for_template(tree(), templ(name));
    }

    std::map<uint8_t, Template> templates;
    qz_match_list matches = {};
    qz_island_list islands = {};
};

TEST_F(Islands, AMatchCanBeSeenFromEitherTemplate)
{
    const Match match = make_match("AB", {10, 0, 64}, 700);
    const Match inverse(qz_match_create_inverse(match.get()));
    EXPECT_EQ(qz_match_get_template1(inverse.get()), templ('B'));
    // Undoing a quarter turn (64 of 256) gives 256 - 64 = 192, and turning (10, 0) back and
    // negating it gives (0, 10).
    EXPECT_EQ(pose_of(qz_match_get_alignment(inverse.get())), (Pose{0, 10, 192}));
    EXPECT_EQ(qz_match_get_score(inverse.get()), 700);
    EXPECT_TRUE(qz_match_is_accept(inverse.get()) && !qz_match_is_reject(inverse.get()));
    EXPECT_FALSE(qz_match_is_copy(match.get(), inverse.get()));
    EXPECT_FALSE(qz_match_is_copy(match.get(), make_match("AC").get()));
    EXPECT_TRUE(qz_match_is_copy(match.get(), Match(qz_match_create_inverse(inverse.get())).get()));

    const Match copy(qz_match_copy(match.get()));
    EXPECT_TRUE(qz_match_is_copy(match.get(), copy.get()));
    EXPECT_EQ(qz_match_get_alignment(copy.get()), qz_match_get_alignment(match.get()));
}

TEST_F(Islands, BetterMatchesComeFirstAndEqualOnesInTurn)
{
    add("AB", {}, 5);
    add("CD", {}, 9);
    add("EF", {}, 5);
    add("GH", {}, 7);
    build();
    EXPECT_EQ(shapes(), "C(D) G(H) A(B) E(F)");
}

TEST_F(Islands, MatchesGrowAndMergeTrees)
{
    // A newly linked leaf becomes the first child: "AB AC DA" gives A(DCB). A match within one
    // tree changes nothing. When two trees meet, the second template's tree is rerooted at that
    // template and hung under the first. Rerooting appends the old parent as last child: in the
    // final case F has child H, then gains D, which in turn gains C after G.
    const std::pair<const char *, const char *> cases[] = {
        {"", ""},
        {"AB BC DE", "A(B(C)) D(E)"},
        {"AB AC DA", "A(DCB)"},
        {"AB BC CA BA", "A(B(C))"},
        {"AB BC DE CE", "A(B(C(E(D))))"},
        {"AB CD AC", "A(C(D)B)"},
        {"AB CD EF EB", "C(D) E(B(A)F)"},
        {"AB CD CE DF DG FH BF", "A(B(F(HD(GC(E)))))"},
    };
    for (const auto &[pairs, expected] : cases) {
        build(pairs);
        EXPECT_EQ(shapes(), expected) << pairs;
        clear();
    }
}

TEST_F(Islands, SortPutsLargerOnesFirstAndIsStable)
{
    // The islands hold 2, 5, 2 and 3 templates. A(B) and H(I) tie and must keep their order.
    build("AB CD DE EF FG HI JK JL");
    qz_island_list_sort(&islands);
    EXPECT_EQ(shapes(), "C(D(E(F(G)))) J(LK) A(B) H(I)");
    EXPECT_EQ(islands.count, 4u);
}

TEST_F(Islands, TheWalkIsBreadthFirstComposesAlignmentsAndCanStop)
{
    add("AB", {10, 0, 0});
    add("BC", {0, 5, 64});
    add("DA", {3, 4, 0});
    add("DE", {1, 1, 128});
    add("AC", {99, 99, 99}); // already linked: ignored
    build();
    // Each step turns the parent's position by the link's angle, then adds the link's offset. C:
    // (10, 0) turned by 64 is (0, 10), plus (0, 5) is (0, 15). D comes from the inverse of DA,
    // hence (-3, -4); E: that turned by 128 is (3, 4), plus (1, 1) is (4, 5).
    const Frames expected = {
        {'A', {0, 0, 0}}, {'D', {-3, -4, 0}}, {'B', {10, 0, 0}}, {'E', {4, 5, 128}}, {'C', {0, 15, 64}}};
    EXPECT_EQ(walk(tree()), expected);
    EXPECT_EQ(walk(tree(), 2), Frames(expected.begin(), expected.begin() + 2));
}

// Captures lie at known poses on a finger. Whatever the order of the matches and whichever capture is on
// top, the walk must tell where each one lies. Quarter turns keep the arithmetic exact.
TEST_F(Islands, FramesAgreeWithTheTruePosesThroughMergesAndRerooting)
{
    const std::string names = "ABCDEFGHIJKLMNOP";
    std::mt19937 random(1);
    const auto below = [&](int limit) { return static_cast<int>(random() % limit); };
    for (int round = 0; round < 40; round++) {
        std::map<char, Alignment> truth;
        for (char name : names)
            truth[name] = make_alignment({below(200) - 100, below(200) - 100, below(4) * 64});
        // Links are derived from the true poses, so they agree with one another and it doesn't
        // matter which of them the tree ends up using.
        const auto between = [&](char from, char to) {
            return pose_of(Alignment(qz_alignment_difference(truth[to].get(), truth[from].get())).get());
        };
        // Each capture links twice to earlier ones, which guarantees a single island and adds
        // redundant matches. Random scores shuffle the order in which they are applied, so
        // separate trees grow and have to merge.
        for (size_t i = 1; i < names.size(); i++) {
            for (int link = 0; link < 2; link++) {
                std::string pair = {names[i], names[below(i)]};
                // Swapping with index 0 changes nothing and with index 1 reverses the pair, so
                // links run in both directions.
                std::swap(pair[0], pair[below(2)]);
                add(pair, between(pair[0], pair[1]), below(1000));
            }
        }
        build();
        ASSERT_EQ(islands.count, 1u);
        EXPECT_EQ(qz_island_get_nbr_of_subtemplates(islands.first->island), names.size());
        // The current top goes first, to cover rerooting a tree at the leaf it already has on top.
        for (char top : name_of(*tree()) + names) {
            ASSERT_EQ(qz_subtemplate_leaf_make_top_leaf(tree(), leaf(top)), QZ_RC_OK);
            EXPECT_EQ(shapes()[0], top);
            std::set<char> seen;
            for (const auto &[name, frame] : walk(tree())) {
                EXPECT_EQ(frame, between(top, name));
                seen.insert(name);
            }
            EXPECT_EQ(seen.size(), names.size());
        }
        clear();
    }
}

TEST_F(Islands, FindAnswersTheShallowestLeafOfThatVeryTemplate)
{
    build("AB AC CD AE EF");
    ASSERT_EQ(shapes(), "A(E(F)C(D)B)");
    // Equal content is not enough: a copy of B is a different template and is not found.
    EXPECT_FALSE(
        qz_subtemplate_tree_find_leaf_for_template(tree(), Template(qz_template_copy(templ('B'))).get()));
    // Hosts may link trees of their own, in which a template occurs more than once.
    qz_subtemplate_leaf *const first = leaf('C');
    // F lies deeper but under the first child, where a depth-first search would meet it before C.
    // B is as shallow as C but comes after it. The search must still answer C.
    for (char name : {'F', 'B'}) {
        qz_subtemplate_leaf *other = leaf(name);
        qz_subtemplate_delete(other->subtemplate);
        other->subtemplate = qz_subtemplate_copy(first->subtemplate);
        EXPECT_TRUE(qz_subtemplate_is_copy(other->subtemplate, first->subtemplate));
    }
    EXPECT_EQ(leaf('C'), first);
}

TEST_F(Islands, AnIslandOfOneCanBeMadeByHand)
{
    const Island island(qz_island_create());
    qz_subtemplate_tree *own_tree = qz_island_get_subtemplate_tree(island.get());
    EXPECT_EQ(walk(own_tree), Frames());
    EXPECT_EQ(qz_island_get_nbr_of_subtemplates(island.get()), 0u);
    for (char name : {'A', 'B'}) {
        const Subtemplate top(qz_subtemplate_create(templ(name), island.get(), nullptr));
        // The subtemplate holds the only reference to its alignment.
        qz_subtemplate_set_alignment(top.get(), qz_subtemplate_get_alignment(top.get()));
        // The second round replaces A by B without clearing the island first.
        EXPECT_EQ(qz_island_set_top_subtemplate(island.get(), top.get()), QZ_RC_OK);
        EXPECT_EQ(qz_island_get_top_subtemplate(island.get()), top.get());
    }
    // The fixture's own reference is the one left, so replacing the top has released everything
    // that held A.
    EXPECT_EQ(qz_template_get_num_refs(templ('A')), 1u);
    EXPECT_EQ(walk(own_tree), (Frames{{'B', {0, 0, 0}}}));
    EXPECT_FALSE(qz_island_get_top_subtemplate(Island(qz_island_copy(island.get())).get()));

    // Setting a null top detaches the leaf without freeing it, so its pointer is saved beforehand
    // and deleted by hand.
    qz_subtemplate_leaf *let_go = *own_tree;
    qz_island_set_top_subtemplate(island.get(), nullptr);
    EXPECT_FALSE(*own_tree);
    qz_subtemplate_leaf_delete(let_go);
}

TEST_F(Islands, RunningOutOfMemoryIsReportedAndCorruptsNothing)
{
    const Match match = make_match("AB", {1, 2, 64});
    // Each callable returns whether it succeeded, and its checks must hold on failure too. This
    // one leaves the match BA in the list, which is why B is the root below.
    expect_survives_out_of_memory([&] {
        const Match inverse(qz_match_create_inverse(match.get()));
        return inverse && qz_match_sort_into_list(inverse.get(), &matches) == QZ_RC_OK;
    });
    for (const char *pair : {"CA", "DE", "EF", "AF"})
        add(pair, {5, 6, 128});
    expect_survives_out_of_memory([&] {
        const qz_rc rc = qz_island_list_from_match_list(&matches, &islands);
        // A failed build must leave the island list empty, not half filled.
        EXPECT_EQ(shapes(), rc == QZ_RC_OK ? "B(A(F(E(D))C))" : "");
        return rc == QZ_RC_OK;
    });

    const Frames before = walk(tree());
    expect_survives_out_of_memory([&] {
        qz_rc rc;
        const Frames frames = walk(tree(), SIZE_MAX, &rc);
        // An interrupted walk may be shorter, but what it reported must be a prefix of the full
        // walk.
        EXPECT_TRUE(std::equal(frames.begin(), frames.end(), before.begin()));
        return rc == QZ_RC_OK;
    });
    expect_survives_out_of_memory([&] {
        const bool moved = qz_subtemplate_leaf_make_top_leaf(tree(), leaf('E')) == QZ_RC_OK;
        // Rerooting either completes or leaves the tree with the same order and poses as before.
        EXPECT_TRUE(moved || walk(tree()) == before);
        return moved;
    });
    EXPECT_EQ(shapes(), "E(DF(A(CB)))");
}

} // namespace
