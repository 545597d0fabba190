// The multitemplate manager: its header and metadata, the enrolment selection, incremental mode and
// conversion, with a verifier that answers from a table.
#include "qz/multitemplate_manager.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "qz/fusion.h"
#include "tests/algorithm/match/ehm_templates.h"
#include "tests/algorithm/match/synthetic_cards.h"
#include "tests/algorithm/multitemplate/table_verifier.h"
#include "tests/support/failing_allocation.h"
#include "tests/support/owned.h"

namespace
{

using namespace std::string_literals;
using table_verifier::Answer;
using table_verifier::Table;
using Manager = Owned<qz_multitemplate_manager, qz_multitemplate_manager_delete>;
using Template = Owned<qz_template, qz_template_delete>;
using Alignment = Owned<qz_alignment, qz_alignment_delete>;
using Container = Owned<qz_multitemplate, qz_multitemplate_delete>;

const qz_verifier *const kVerifier = &table_verifier::verifier;

std::string bytes(const qz_template *templ)
{
    const auto *data = reinterpret_cast<const char *>(qz_template_get_data(templ));
    return {data, qz_template_get_data_size(templ)};
}

std::string encoding(qz_multitemplate_manager *manager, int lock = 0)
{
    Template encoded(qz_multitemplate_manager_encode(manager, lock));
    return encoded ? bytes(encoded.get()) : "(none)";
}

std::string header_of(qz_multitemplate_manager *manager)
{
    uint16_t size = 0;
    const uint8_t *data = qz_multitemplate_get_metadata(qz_multitemplate_manager_get_multitemplate(manager),
                                                        QZ_MULTITEMPLATE_TAG_GLOBAL, QZ_MTM_HEADER_TYPE, &size);
    return data ? std::string(reinterpret_cast<const char *>(data), size) : "(none)";
}

// Templates known to the table by their bytes.
struct Fixture {
    Table table;
    table_verifier::Scope scope{&table};
    std::vector<Template> templates;

    qz_template *add(const std::string &data, uint32_t type = QZ_TEMPLATE_TYPE_EHM)
    {
        templates.emplace_back(
            qz_template_create(type, reinterpret_cast<const uint8_t *>(data.data()), uint32_t(data.size())));
        table.names.push_back(data);
        return templates.back().get();
    }
    // Plain ones, whose minutiae do not decode: "t0", "t1", ...
    std::vector<qz_template *> plain(int count)
    {
        std::vector<qz_template *> made;
        for (int i = 0; i < count; i++)
            made.push_back(add("t" + std::to_string(templates.size())));
        return made;
    }
    qz_template *card(const Minutiae &minutiae)
    {
        const Bytes card = plain_card(minutiae);
        return add(std::string(card.begin(), card.end()), QZ_TEMPLATE_TYPE_COMPACT_CARD);
    }
    void link_all(const std::vector<qz_template *> &members, uint16_t score = 5000)
    {
        for (size_t a = 0; a < members.size(); a++) {
            for (size_t b = a + 1; b < members.size(); b++)
                table.accept(table.id(members[a]), table.id(members[b]), score);
        }
    }

    std::vector<int> ids(qz_multitemplate_manager *manager, bool enrolled = true) const
    {
        std::vector<int> found;
        for (uint32_t i = 0;; i++) {
            Template templ(enrolled ? qz_multitemplate_manager_get_template(manager, i, nullptr, nullptr)
                                    : qz_multitemplate_manager_get_unenrolled_template(manager, i, nullptr, nullptr));
            if (!templ)
                return found;
            found.push_back(table.id(templ.get()));
        }
    }
    std::vector<uint8_t> islands(qz_multitemplate_manager *manager, bool enrolled = true) const
    {
        std::vector<uint8_t> found;
        for (uint32_t i = 0;; i++) {
            uint8_t island = 0;
            Template templ(enrolled ? qz_multitemplate_manager_get_template(manager, i, nullptr, &island)
                                    : qz_multitemplate_manager_get_unenrolled_template(manager, i, nullptr, &island));
            if (!templ)
                return found;
            found.push_back(island);
        }
    }
    bool called(int a, int b) const
    {
        for (const table_verifier::Call &call : table.calls) {
            if ((call.enrolled == a && call.probe == b) || (call.enrolled == b && call.probe == a))
                return true;
        }
        return false;
    }
};

qz_rc enroll(qz_multitemplate_manager *manager, std::vector<qz_template *> templates, int strict = 0,
             uint32_t *result = nullptr)
{
    uint32_t ignored = 0;
    return qz_multitemplate_manager_enroll_templates(manager, templates.data(), uint32_t(templates.size()), nullptr,
                                                     kVerifier, strict, result ? result : &ignored);
}

TEST(ManagerHeader, NewManagersWriteTheirHeaderAndTheLockOnlyGoesIntoTheEncoding)
{
    Manager manager(qz_multitemplate_manager_create(20));
    ASSERT_TRUE(manager);
    EXPECT_EQ(header_of(manager.get()), "\x14\x08\x03\0\0\0\0"s);
    qz_multitemplate_manager_set_max_template_size(manager.get(), 0x01020304);

    Template locked(qz_multitemplate_manager_encode(manager.get(), 1));
    ASSERT_TRUE(locked);
    EXPECT_EQ(qz_template_get_type(locked.get()), QZ_TEMPLATE_TYPE_MULTITEMPLATE);
    EXPECT_EQ(qz_multitemplate_manager_allows_further_updates(manager.get()), 1);
    Manager read(qz_multitemplate_manager_create_with_template(locked.get()));
    ASSERT_TRUE(read);
    EXPECT_EQ(header_of(read.get()), "\x14\x08\x01\x01\x02\x03\x04"s);
    EXPECT_EQ(qz_multitemplate_manager_get_max_nbr_of_templates(read.get()), 20);
    EXPECT_EQ(qz_multitemplate_manager_allows_further_updates(read.get()), 0);

    Manager copy(qz_multitemplate_manager_copy(manager.get()));
    ASSERT_TRUE(copy);
    EXPECT_EQ(qz_multitemplate_manager_is_copy(manager.get(), copy.get()), 1);
    EXPECT_EQ(qz_multitemplate_manager_allows_further_updates(copy.get()), 1);
    EXPECT_EQ(qz_multitemplate_manager_is_copy(manager.get(), read.get()), 0);
}

// A container made by hand: a header (or none) and instances with the given metadata.
struct Stored {
    std::string header; // empty for none
    struct Instance {
        std::string name;
        std::string entry1 = "";
        std::string entry2 = "";
        bool has1 = false;
        bool has2 = false;
    };
    std::vector<Instance> instances;

    Template encode() const
    {
        Container container(qz_multitemplate_create());
        if (!header.empty())
            qz_multitemplate_add_metadata(container.get(), QZ_MULTITEMPLATE_TAG_GLOBAL, 1,
                                          reinterpret_cast<const uint8_t *>(header.data()), uint16_t(header.size()));
        uint32_t tag = 0;
        for (const Instance &instance : instances) {
            Template templ(qz_template_create(QZ_TEMPLATE_TYPE_EHM,
                                              reinterpret_cast<const uint8_t *>(instance.name.data()),
                                              uint32_t(instance.name.size())));
            qz_multitemplate_add_instance_no_tag(container.get(), templ.get(), &tag);
            if (instance.has1)
                qz_multitemplate_add_metadata(container.get(), tag, 1,
                                              reinterpret_cast<const uint8_t *>(instance.entry1.data()),
                                              uint16_t(instance.entry1.size()));
            if (instance.has2)
                qz_multitemplate_add_metadata(container.get(), tag, 2,
                                              reinterpret_cast<const uint8_t *>(instance.entry2.data()),
                                              uint16_t(instance.entry2.size()));
        }
        qz_template *encoded = nullptr;
        qz_multitemplate_encode(container.get(), &encoded);
        return Template(encoded);
    }
};

TEST(ManagerHeader, DecodingReadsTheHeaderOrFallsBackToAManagerThatKeepsNothing)
{
    struct Case {
        const char *name;
        std::string header;
        std::vector<Stored::Instance> instances;
        uint8_t max, updates, templates, unenrolled, fill;
        int incremental; // seen through set_incremental_mode being refused or not
    };
    const Stored::Instance island0{"a", "", "\0"s, false, true};
    const Stored::Instance bare{"b", "", "", false, false};
    const Stored::Instance unenrolled{"c", "\0\1\0\2\3\1"s, "\0"s, true, true};
    const Stored::Instance short_entry{"d", "\0\1\0\2\3"s, ""s, true, true};
    const Case cases[] = {
        {"header", "\4\x09\2\0\0\0\0"s, {island0, unenrolled}, 4, 1, 1, 1, 25, 0},
        {"no header", "", {island0, bare}, 0, 0, 2, 0, 0, 0},
        {"header of another size", "\4\x09\2\0\0\0"s, {island0}, 0, 0, 1, 0, 0, 0},
        {"without islands", "\2\x09\2\0\0\0\0"s, {bare, short_entry}, 2, 1, 2, 0, 100, 1},
        {"more templates than the maximum", "\1\x09\2\0\0\0\0"s, {island0, bare, bare}, 1, 1, 3, 0, 255, 0},
        {"empty", "\3\x09\0\0\0\0\0"s, {}, 3, 0, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Stored stored{c.header, c.instances};
        if (std::string(c.name) == "more templates than the maximum") {
            stored.instances[1].name = "e";
            stored.instances[2].name = "f";
        }
        Template encoded = stored.encode();
        ASSERT_TRUE(encoded);
        Manager manager(qz_multitemplate_manager_create_with_template(encoded.get()));
        ASSERT_TRUE(manager);
        EXPECT_EQ(qz_multitemplate_manager_get_max_nbr_of_templates(manager.get()), c.max);
        EXPECT_EQ(qz_multitemplate_manager_allows_further_updates(manager.get()), c.updates);
        EXPECT_EQ(qz_multitemplate_manager_get_nbr_of_templates(manager.get()), c.templates);
        EXPECT_EQ(qz_multitemplate_manager_get_nbr_of_unenrolled_templates(manager.get()), c.unenrolled);
        EXPECT_EQ(qz_multitemplate_manager_get_fill_grade(manager.get()), c.fill);
        if (c.header.size() != QZ_MTM_HEADER_SIZE) {
            EXPECT_EQ(header_of(Manager(qz_multitemplate_manager_copy(manager.get())).get()), "\0\x0c\0\0\0\0\0"s);
        }
        // In incremental mode, enrolment appends without asking the verifier.
        if (c.incremental) {
            Fixture f;
            uint32_t result = 99;
            // Already full: nothing is appended, and the verifier is not asked.
            EXPECT_EQ(enroll(manager.get(), f.plain(1), 0, &result), QZ_RC_OK);
            EXPECT_EQ(result, QZ_MTM_RESULT_UNCHANGED);
            EXPECT_TRUE(f.table.calls.empty());
        }
    }
    Template bad(qz_template_create(QZ_TEMPLATE_TYPE_MULTITEMPLATE, reinterpret_cast<const uint8_t *>("QZMX"), 4));
    EXPECT_EQ(qz_multitemplate_manager_create_with_template(bad.get()), nullptr);
    EXPECT_EQ(qz_multitemplate_manager_create_with_template(nullptr), nullptr);
}

TEST(ManagerTemplates, GettersReadEachInstancesAlignmentAndIsland)
{
    Stored stored{"\4\x09\2\0\0\0\0"s,
                  {{"a", "\xff\xfe\0\x05\x40\0"s, "\3"s, true, true},
                   {"u", "\0\1\0\2\3\1"s, "\1"s, true, true},
                   {"b", "\0\1"s, ""s, true, true},
                   {"c", "", "", false, false}}};
    Template encoded = stored.encode();
    Manager manager(qz_multitemplate_manager_create_with_template(encoded.get()));
    ASSERT_TRUE(manager);
    struct Expected {
        std::string name;
        int16_t dx, dy;
        uint8_t rotation, island;
    };
    const Expected enrolled[] = {{"a", -2, 5, 0x40, 3}, {"b", 0, 0, 0, 255}, {"c", 0, 0, 0, 255}};
    for (uint32_t i = 0; i < 3; i++) {
        SCOPED_TRACE(enrolled[i].name);
        qz_alignment *alignment = nullptr;
        uint8_t island = 0;
        Template templ(qz_multitemplate_manager_get_template(manager.get(), i, &alignment, &island));
        Alignment owned(alignment);
        ASSERT_TRUE(templ && alignment);
        EXPECT_EQ(bytes(templ.get()), enrolled[i].name);
        EXPECT_EQ(qz_alignment_get_dx(alignment), enrolled[i].dx);
        EXPECT_EQ(qz_alignment_get_dy(alignment), enrolled[i].dy);
        EXPECT_EQ(qz_alignment_get_rotation(alignment), enrolled[i].rotation);
        EXPECT_EQ(island, enrolled[i].island);

        uint8_t found = 0;
        Alignment again(qz_multitemplate_manager_get_subtemplate_alignment(manager.get(), templ.get(), &found));
        ASSERT_TRUE(again);
        EXPECT_EQ(qz_alignment_get_dx(again.get()), enrolled[i].dx);
        EXPECT_EQ(found, enrolled[i].island);
    }
    qz_alignment *alignment = reinterpret_cast<qz_alignment *>(1);
    EXPECT_EQ(qz_multitemplate_manager_get_template(manager.get(), 3, &alignment, nullptr), nullptr);
    EXPECT_EQ(alignment, nullptr);

    uint8_t island = 0;
    Template unenrolled(qz_multitemplate_manager_get_unenrolled_template(manager.get(), 0, nullptr, &island));
    ASSERT_TRUE(unenrolled);
    EXPECT_EQ(bytes(unenrolled.get()), "u");
    EXPECT_EQ(island, 1);
    EXPECT_EQ(qz_multitemplate_manager_get_unenrolled_template(manager.get(), 1, nullptr, nullptr), nullptr);

    // Only the very object counts, not a copy of its bytes.
    Template copy(qz_template_create(QZ_TEMPLATE_TYPE_EHM, reinterpret_cast<const uint8_t *>("a"), 1));
    island = 77;
    EXPECT_EQ(qz_multitemplate_manager_get_subtemplate_alignment(manager.get(), copy.get(), &island), nullptr);
    EXPECT_EQ(island, 77);
}

// Minutiae in card units: each `unique` template covers a column of four cells of its own, while each
// `redundant` one lies in a cell that a unique one covers too.
Minutiae unique_column(int column)
{
    Minutiae minutiae;
    for (int row = 0; row < 4; row++)
        minutiae.push_back({uint8_t(20 + 40 * column), uint8_t(20 + 40 * row), uint8_t(16 * row), 0xF0});
    return minutiae;
}

TEST(ManagerEnrolment, AnIslandAboveItsQuotaKeepsTheMembersThatCoverTheMostCells)
{
    Fixture f;
    const std::vector<int> unique_at = {1, 4, 6, 9, 11};
    std::vector<qz_template *> templates;
    int column = 0, redundant = 0;
    for (int i = 0; i < 12; i++) {
        if (column < 5 && i == unique_at[column]) {
            templates.push_back(f.card(unique_column(column++)));
        } else {
            const int over = redundant++ % 5;
            templates.push_back(f.card({{uint8_t(20 + 40 * over), 20, uint8_t(4 * redundant), 0xF0},
                                        {uint8_t(21 + 40 * over), 22, uint8_t(8 * redundant), 0xF0}}));
        }
    }
    f.link_all(templates);

    Manager manager(qz_multitemplate_manager_create(5));
    uint32_t result = 99;
    ASSERT_EQ(enroll(manager.get(), templates, 0, &result), QZ_RC_OK);
    EXPECT_EQ(result, QZ_MTM_RESULT_ENROLLED);
    EXPECT_EQ(f.ids(manager.get()), (std::vector<int>{1, 4, 6, 9, 11}));
    EXPECT_EQ(f.islands(manager.get()), std::vector<uint8_t>(5, 0));
    EXPECT_EQ(qz_multitemplate_manager_get_nbr_of_unenrolled_templates(manager.get()), 0);
    EXPECT_EQ(qz_multitemplate_manager_get_fill_grade(manager.get()), 100);
    // Every pair was matched once, at the lenient level.
    EXPECT_EQ(f.table.calls.size(), 66u);
    for (const table_verifier::Call &call : f.table.calls)
        EXPECT_EQ(call.far_level, 6u);
}

// A card minutia near a pixel position.
lc_minutia at_pixel(int x, int y, uint8_t angle)
{
    return {uint8_t(x * 100 / 197), uint8_t(y * 100 / 197), angle, 0xF0};
}

TEST(ManagerEnrolment, CoverageIsCountedInTheIslandsFrame)
{
    // B is A turned a quarter and shifted: in A's frame they cover the same cells. C matches A unmoved and
    // holds B's raw positions, which lie elsewhere in A's frame. So B adds nothing and goes.
    Fixture f;
    const int column[3] = {48, 112, 176};
    Minutiae a, b, c;
    for (int i = 0; i < 3; i++) {
        a.push_back(at_pixel(48, column[i], uint8_t(8 * i)));
        b.push_back(at_pixel(300 - column[i], 48, uint8_t(8 * i + 64)));
        c.push_back(at_pixel(300 - column[i], 48, uint8_t(8 * i + 128)));
    }
    qz_template *ta = f.card(a), *tb = f.card(b), *tc = f.card(c);
    f.table.set(0, 1, {5000, true, 300, 0, 64});
    f.table.set(0, 2, {4000, true, 0, 0, 0});
    Manager manager(qz_multitemplate_manager_create(2));
    uint32_t result = 0;
    ASSERT_EQ(enroll(manager.get(), {ta, tb, tc}, 0, &result), QZ_RC_OK);
    EXPECT_EQ(f.ids(manager.get()), (std::vector<int>{0, 2}));
}

// The cells are 32 pixels wide from a multiple of 32, and a grid row holds every column: which member goes
// depends on both.
TEST(ManagerEnrolment, CoverageCellsLieOnMultiplesOfThirtyTwo)
{
    struct Case {
        const char *what;
        std::vector<std::vector<std::pair<int, int>>> members; // minutiae (x, y) in pixels
        std::vector<int> kept;
    };
    const Case cases[] = {
        // Without A, B and C share a cell; without B or C, two cells are covered: C, the later, goes. Cells
        // counted from the lowest minutia would put A and B together and drop B instead.
        {"anchored", {{{10, 40}}, {{40, 40}}, {{60, 40}}}, {0, 1}},
        // Without B, three cells of two columns; a row of too few columns would fold them onto two.
        {"two columns", {{{10, 10}}, {{40, 10}}, {{10, 40}, {40, 10}}}, {0, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        std::vector<qz_template *> templates;
        for (const auto &member : c.members) {
            Minutiae minutiae;
            for (const auto &[x, y] : member)
                minutiae.push_back(at_pixel(x, y, uint8_t(16 * minutiae.size())));
            templates.push_back(f.card(minutiae));
        }
        f.link_all(templates);
        // Quota min(2, 3, 2 x 3 / 3 + 1) = 2.
        Manager manager(qz_multitemplate_manager_create(2));
        ASSERT_EQ(enroll(manager.get(), templates), QZ_RC_OK);
        EXPECT_EQ(f.ids(manager.get()), c.kept);
    }
}

std::array<int, 3> pose_of(const qz_alignment *alignment)
{
    return {qz_alignment_get_dx(alignment), qz_alignment_get_dy(alignment), qz_alignment_get_rotation(alignment)};
}

// Where the n-th enrolled instance lies relative to the m-th, by their stored placements.
std::array<int, 3> relative(qz_multitemplate_manager *manager, uint32_t from, uint32_t to)
{
    qz_alignment *raw_from = nullptr, *raw_to = nullptr;
    Template a(qz_multitemplate_manager_get_template(manager, from, &raw_from, nullptr));
    Template b(qz_multitemplate_manager_get_template(manager, to, &raw_to, nullptr));
    Alignment stored_from(raw_from), stored_to(raw_to);
    EXPECT_TRUE(stored_from && stored_to);
    if (!stored_from || !stored_to)
        return {};
    Alignment between(qz_alignment_difference(stored_to.get(), stored_from.get()));
    return pose_of(between.get());
}

// Instances of one island are paired from their stored placements at the next enrolment: the placements
// must come out as the matcher found them, turned captures too (quarter turns keep the arithmetic exact).
TEST(ManagerEnrolment, InstancesOfAnIslandKeepWhereTheMatcherPlacedThem)
{
    // The better match decides which instance the island's frame starts from.
    for (const std::array<uint16_t, 2> &scores : {std::array<uint16_t, 2>{6000, 5000}, {5000, 6000}}) {
        SCOPED_TRACE(scores[0]);
        Fixture f;
        const std::vector<qz_template *> t = f.plain(4);
        const std::array<int, 3> ab = {30, -10, 64}, bc = {20, 5, 64};
        f.table.set(0, 1, {scores[0], true, int16_t(ab[0]), int16_t(ab[1]), uint8_t(ab[2])});
        f.table.set(1, 2, {scores[1], true, int16_t(bc[0]), int16_t(bc[1]), uint8_t(bc[2])});
        Manager manager(qz_multitemplate_manager_create(10));
        ASSERT_EQ(enroll(manager.get(), {t[0], t[1], t[2]}), QZ_RC_OK);
        ASSERT_EQ(f.ids(manager.get()), (std::vector<int>{0, 1, 2}));
        EXPECT_EQ(relative(manager.get(), 0, 1), ab);
        EXPECT_EQ(relative(manager.get(), 1, 2), bc);

        // An unrelated template: the three are paired without the matcher, and their placements rewritten.
        f.table.calls.clear();
        ASSERT_EQ(enroll(manager.get(), {t[3]}), QZ_RC_OK);
        EXPECT_FALSE(f.called(0, 1) || f.called(1, 2) || f.called(0, 2));
        ASSERT_EQ(f.ids(manager.get()), (std::vector<int>{0, 1, 2, 3}));
        EXPECT_EQ(relative(manager.get(), 0, 1), ab);
        EXPECT_EQ(relative(manager.get(), 1, 2), bc);
    }
}

TEST(ManagerEnrolment, StrictModeEnrolsTheFirstIslandAndKeepsTheOthersForLater)
{
    for (int strict : {0, 1}) {
        SCOPED_TRACE(strict);
        Fixture f;
        const std::vector<qz_template *> first = f.plain(3), second = f.plain(2);
        f.link_all(first);
        f.link_all(second);
        std::vector<qz_template *> all = {first[0], second[0], first[1], second[1], first[2]};
        Manager manager(qz_multitemplate_manager_create(10));
        uint32_t result = 99;
        ASSERT_EQ(enroll(manager.get(), all, strict, &result), QZ_RC_OK);
        EXPECT_EQ(result, QZ_MTM_RESULT_ENROLLED);
        for (const table_verifier::Call &call : f.table.calls)
            EXPECT_EQ(call.far_level, strict ? 8u : 6u);
        if (!strict) {
            EXPECT_EQ(f.ids(manager.get()), (std::vector<int>{0, 3, 1, 4, 2}));
            EXPECT_TRUE(f.ids(manager.get(), false).empty());
            continue;
        }
        // Island 0 enrolled, island 1 kept unenrolled.
        const std::vector<int> enrolled = f.ids(manager.get()), kept = f.ids(manager.get(), false);
        ASSERT_EQ(enrolled.size() + kept.size(), 5u);
        EXPECT_EQ(f.islands(manager.get()), std::vector<uint8_t>(enrolled.size(), 0));
        EXPECT_EQ(f.islands(manager.get(), false), std::vector<uint8_t>(kept.size(), 1));
        EXPECT_TRUE(enrolled == (std::vector<int>{0, 1, 2}) || enrolled == (std::vector<int>{3, 4}));

        // The next enrolment offers the unenrolled ones again: a template that joins both islands brings
        // them all into island 0.
        qz_template *bridge = f.add("bridge");
        f.table.accept(f.table.id(bridge), 0);
        f.table.accept(f.table.id(bridge), 3);
        f.table.calls.clear();
        ASSERT_EQ(enroll(manager.get(), {bridge}, 1, &result), QZ_RC_OK);
        EXPECT_EQ(result, QZ_MTM_RESULT_ENROLLED);
        EXPECT_TRUE(f.called(kept[0], f.table.id(bridge)));
        EXPECT_EQ(f.ids(manager.get()).size(), 6u);
        EXPECT_TRUE(f.ids(manager.get(), false).empty());
    }
}

TEST(ManagerEnrolment, StoredIslandsPairInstancesWithoutTheMatcherButAMissingIslandIsMatched)
{
    Fixture f;
    const std::vector<qz_template *> pair = f.plain(2);
    qz_template *alone = f.plain(1)[0];
    f.link_all(pair);
    Manager manager(qz_multitemplate_manager_create(10));
    ASSERT_EQ(enroll(manager.get(), {pair[0], pair[1], alone}), QZ_RC_OK);
    ASSERT_EQ(f.islands(manager.get()), (std::vector<uint8_t>{0, 0, 1}));

    // Now the table says the opposite of what the islands say: the islands still hold.
    f.table.answers.clear();
    f.table.accept(0, 2);
    f.table.calls.clear();
    qz_template *next = f.plain(1)[0];
    ASSERT_EQ(enroll(manager.get(), {next}), QZ_RC_OK);
    EXPECT_FALSE(f.called(0, 1));
    EXPECT_FALSE(f.called(0, 2));
    EXPECT_FALSE(f.called(1, 2));
    EXPECT_TRUE(f.called(0, 3) && f.called(1, 3) && f.called(2, 3));
    EXPECT_EQ(f.islands(manager.get()), (std::vector<uint8_t>{0, 0, 1, 2}));

    // Two instances without an island entry are no island of their own: the matcher decides.
    Fixture g;
    g.add("a");
    g.add("b");
    g.add("c");
    g.table.accept(1, 2);
    Stored stored{"\x0a\x08\x03\0\0\0\0"s, {{"a", "\0\0\0\0\0\0"s, "\0"s, true, true}, {"b", "", "", false, false}, {"c", "", "", false, false}}};
    Template encoded = stored.encode();
    Manager decoded(qz_multitemplate_manager_create_with_template(encoded.get()));
    ASSERT_TRUE(decoded);
    ASSERT_EQ(enroll(decoded.get(), {}), QZ_RC_OK);
    EXPECT_TRUE(g.called(1, 2));
    EXPECT_EQ(g.islands(decoded.get()), (std::vector<uint8_t>{1, 0, 0}));

    // Nor is one without an island entry beside one with: still the matcher decides.
    Fixture h;
    h.add("a");
    h.add("b");
    h.table.accept(0, 1);
    Stored mixed{"\x0a\x08\x03\0\0\0\0"s, {{"a", "\0\0\0\0\0\0"s, "\0"s, true, true}, {"b", "", "", false, false}}};
    for (bool island_first : {true, false}) {
        SCOPED_TRACE(island_first);
        Stored order = mixed;
        if (!island_first)
            std::swap(order.instances[0], order.instances[1]);
        Template bytes = order.encode();
        Manager two(qz_multitemplate_manager_create_with_template(bytes.get()));
        ASSERT_TRUE(two);
        h.table.calls.clear();
        ASSERT_EQ(enroll(two.get(), {}), QZ_RC_OK);
        EXPECT_TRUE(h.called(0, 1));
        EXPECT_EQ(h.islands(two.get()), (std::vector<uint8_t>{0, 0}));
    }
}

TEST(ManagerEnrolment, ASizeLimitLowersTheMaximumPassByPassAndAFailureKeepsTheContainer)
{
    Fixture f;
    const std::vector<qz_template *> templates = f.plain(6);
    // Without matches every template is an island of its own, kept in order while the quota lasts.
    Manager sized(qz_multitemplate_manager_create(3));
    ASSERT_EQ(enroll(sized.get(), {templates[0], templates[1], templates[2]}), QZ_RC_OK);
    const uint32_t three = uint32_t(encoding(sized.get()).size());

    Manager manager(qz_multitemplate_manager_create(6));
    qz_multitemplate_manager_set_max_template_size(manager.get(), three);
    uint32_t result = 0;
    ASSERT_EQ(enroll(manager.get(), templates, 0, &result), QZ_RC_OK);
    EXPECT_EQ(result, QZ_MTM_RESULT_REARRANGED);
    EXPECT_EQ(f.ids(manager.get()), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(qz_multitemplate_manager_get_max_nbr_of_templates(manager.get()), 3);
    EXPECT_EQ(header_of(manager.get())[0], '\3');
    EXPECT_LE(encoding(manager.get()).size(), three);

    // A limit that not even one template fits: capacity, and everything as it was.
    Manager small(qz_multitemplate_manager_create(6));
    ASSERT_EQ(enroll(small.get(), {templates[0]}), QZ_RC_OK);
    qz_multitemplate_manager_set_max_template_size(small.get(), 10);
    const std::string before = encoding(small.get());
    ASSERT_EQ(enroll(small.get(), {templates[1], templates[2]}, 0, &result), QZ_RC_CAPACITY);
    EXPECT_EQ(result, QZ_MTM_RESULT_UNCHANGED);
    EXPECT_EQ(encoding(small.get()), before);
    EXPECT_EQ(qz_multitemplate_manager_get_max_nbr_of_templates(small.get()), 6);
    EXPECT_EQ(f.ids(small.get()), (std::vector<int>{0}));
}

TEST(ManagerEnrolment, AVerifierErrorLeavesTheContainerByteForByte)
{
    for (int fail : {0, 1, 4, 8}) {
        SCOPED_TRACE(fail);
        Fixture f;
        const std::vector<qz_template *> templates = f.plain(5);
        f.link_all({templates[0], templates[1], templates[3]});
        Manager manager(qz_multitemplate_manager_create(4));
        ASSERT_EQ(enroll(manager.get(), {templates[0], templates[1]}), QZ_RC_OK);
        const std::string before = encoding(manager.get());
        // 2 enrolled on one island and 3 new: 9 pairs go to the verifier.
        f.table.calls.clear();
        f.table.fail_call = fail;
        f.table.fail_code = QZ_RC_SENSOR_NOT_SUPPORTED;
        uint32_t result = 99;
        EXPECT_EQ(enroll(manager.get(), {templates[2], templates[3], templates[4]}, 0, &result),
                  QZ_RC_SENSOR_NOT_SUPPORTED);
        EXPECT_EQ(result, QZ_MTM_RESULT_UNCHANGED);
        EXPECT_EQ(f.table.calls.size(), size_t(fail + 1));
        EXPECT_EQ(encoding(manager.get()), before);
    }
}

TEST(ManagerEnrolment, ResultsTellWhatChanged)
{
    Fixture f;
    const std::vector<qz_template *> t = f.plain(4);
    f.link_all({t[0], t[1], t[2]});
    Manager manager(qz_multitemplate_manager_create(2));
    uint32_t result = 99;
    ASSERT_EQ(enroll(manager.get(), {t[0], t[1]}, 0, &result), QZ_RC_OK);
    EXPECT_EQ(result, QZ_MTM_RESULT_ENROLLED);
    // The island is full: nothing new is chosen and nothing removed.
    ASSERT_EQ(enroll(manager.get(), {t[2]}, 0, &result), QZ_RC_OK);
    EXPECT_EQ(result, QZ_MTM_RESULT_UNCHANGED);
    EXPECT_EQ(f.ids(manager.get()), (std::vector<int>{0, 1}));
    // A new island takes the quota of the old one: quota min(2, 2, 2 * 2 / 3 + 1) = 2 for island 0, none left
    // for the single one, so the new template is dropped again.
    ASSERT_EQ(enroll(manager.get(), {t[3]}, 0, &result), QZ_RC_OK);
    EXPECT_EQ(result, QZ_MTM_RESULT_UNCHANGED);
    // Strict with a second island: the new template is kept unenrolled.
    Manager wide(qz_multitemplate_manager_create(4));
    ASSERT_EQ(enroll(wide.get(), {t[0], t[1]}, 1, &result), QZ_RC_OK);
    ASSERT_EQ(enroll(wide.get(), {t[3]}, 1, &result), QZ_RC_OK);
    EXPECT_EQ(result, QZ_MTM_RESULT_KEPT_UNENROLLED);
    // A lower maximum removes an instance.
    Stored stored{"\1\x08\x03\0\0\0\0"s, {{"t0", "\0\0\0\0\0\0"s, "\0"s, true, true},
                                          {"t3", "\0\0\0\0\0\0"s, "\1"s, true, true}}};
    Template encoded = stored.encode();
    Manager lowered(qz_multitemplate_manager_create_with_template(encoded.get()));
    ASSERT_EQ(enroll(lowered.get(), {}, 0, &result), QZ_RC_OK);
    EXPECT_EQ(result, QZ_MTM_RESULT_REARRANGED);
    EXPECT_EQ(f.ids(lowered.get()), (std::vector<int>{0}));
}

TEST(ManagerEnrolment, NothingChangesWithoutUpdatesOrWithoutRoom)
{
    Fixture f;
    const std::vector<qz_template *> t = f.plain(2);
    Stored stored{"\4\x08\x01\0\0\0\0"s, {{"t0", "\0\0\0\0\0\0"s, "\0"s, true, true}}};
    Template encoded = stored.encode();
    Manager locked(qz_multitemplate_manager_create_with_template(encoded.get()));
    const std::string before = encoding(locked.get());
    uint32_t result = 99;
    EXPECT_EQ(enroll(locked.get(), t, 0, &result), QZ_RC_OK);
    EXPECT_EQ(result, QZ_MTM_RESULT_UNCHANGED);
    EXPECT_EQ(encoding(locked.get()), before);
    EXPECT_TRUE(f.table.calls.empty());

    Manager none(qz_multitemplate_manager_create(0));
    EXPECT_EQ(enroll(none.get(), t, 0, &result), QZ_RC_CAPACITY);
    EXPECT_EQ(qz_multitemplate_manager_get_fill_grade(none.get()), 0);
    EXPECT_EQ(qz_multitemplate_manager_enroll_templates(nullptr, nullptr, 0, nullptr, kVerifier, 0, &result),
              QZ_RC_INVALID_ARGUMENT);
    std::vector<qz_template *> with_hole = {t[0], nullptr};
    EXPECT_EQ(enroll(none.get(), with_hole), QZ_RC_INVALID_ARGUMENT);
}

TEST(ManagerEnrolment, IncrementalModeAppendsWhileThereIsRoom)
{
    Fixture f;
    const std::vector<qz_template *> t = f.plain(5);
    Manager manager(qz_multitemplate_manager_create(3));
    qz_multitemplate_manager_set_incremental_mode(manager.get());
    uint32_t result = 0;
    ASSERT_EQ(enroll(manager.get(), {t[0], t[1]}, 0, &result), QZ_RC_OK);
    EXPECT_EQ(result, QZ_MTM_RESULT_ENROLLED);
    ASSERT_EQ(enroll(manager.get(), {t[2], t[3]}, 0, &result), QZ_RC_OK);
    EXPECT_EQ(f.ids(manager.get()), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(f.islands(manager.get()), (std::vector<uint8_t>{255, 255, 255}));
    ASSERT_EQ(enroll(manager.get(), {t[4]}, 0, &result), QZ_RC_OK);
    EXPECT_EQ(result, QZ_MTM_RESULT_UNCHANGED);
    EXPECT_TRUE(f.table.calls.empty());
    // Once instances carry islands, the mode cannot be switched on.
    Manager selecting(qz_multitemplate_manager_create(3));
    ASSERT_EQ(enroll(selecting.get(), {t[0]}), QZ_RC_OK);
    qz_multitemplate_manager_set_incremental_mode(selecting.get());
    ASSERT_EQ(enroll(selecting.get(), {t[1]}), QZ_RC_OK);
    EXPECT_EQ(f.islands(selecting.get()), (std::vector<uint8_t>{0, 1}));

    // A template too large for the limit is taken out again, leaving the container empty.
    Manager limited(qz_multitemplate_manager_create(3));
    qz_multitemplate_manager_set_incremental_mode(limited.get());
    qz_multitemplate_manager_set_max_template_size(limited.get(), 10);
    EXPECT_EQ(enroll(limited.get(), {t[0]}, 0, &result), QZ_RC_CAPACITY);
    EXPECT_EQ(qz_multitemplate_manager_get_nbr_of_templates(limited.get()), 0);
}

// The enrolment engine keeps its captures' matches in a square of its own: both directions, a stride of
// all captures, and room for captures not yet taken.
TEST(ManagerSelection, ReadsOnlyTheUpperCellsOfAMatrixWithItsOwnStride)
{
    Fixture f;
    const std::vector<qz_template *> t = f.plain(3);
    constexpr uint32_t kStride = 5;
    std::vector<qz_match *> matrix(kStride * kStride, nullptr);
    qz_alignment *identity = qz_alignment_create(0, 0, 0);
    const auto cell = [&](uint32_t row, uint32_t column, uint32_t decision) {
        qz_template *a = row < 3 ? t[row] : t[0];
        qz_template *b = column < 3 ? t[column] : t[0];
        matrix[row * kStride + column] = qz_match_create(a, b, 4000, decision, identity);
    };
    cell(0, 1, QZ_MATCH_ACCEPT);
    cell(1, 0, QZ_MATCH_ACCEPT);
    // Below the diagonal and beyond the candidates: never read.
    cell(2, 0, QZ_MATCH_ACCEPT);
    cell(2, 1, QZ_MATCH_ACCEPT);
    cell(0, 3, QZ_MATCH_ACCEPT);
    cell(2, 4, QZ_MATCH_ACCEPT);
    cell(0, 2, QZ_MATCH_REJECT);

    std::vector<qz_mtm_template *> candidates;
    for (qz_template *templ : t)
        candidates.push_back(qz_mtm_template_create(templ, QZ_MTM_STATE_NEW, QZ_MTM_NO_TAG));
    Manager manager(qz_multitemplate_manager_create(5));
    uint32_t result = 0;
    ASSERT_EQ(qz_mtm_enroll_templates_from_match_matrix(manager.get(), matrix.data(), kStride, candidates.data(), 3, 0,
                                                        &result),
              QZ_RC_OK);
    EXPECT_EQ(result, QZ_MTM_RESULT_ENROLLED);
    EXPECT_EQ(f.ids(manager.get()), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(f.islands(manager.get()), (std::vector<uint8_t>{0, 0, 1}));

    for (qz_mtm_template *candidate : candidates)
        qz_mtm_template_delete(candidate);
    for (qz_match *match : matrix)
        qz_match_delete(match);
    qz_alignment_delete(identity);
}

TEST(ManagerEnrolment, SurvivesRunningOutOfMemory)
{
    Fixture f;
    const std::vector<qz_template *> t = f.plain(4);
    f.link_all({t[0], t[1], t[2]});
    Manager base(qz_multitemplate_manager_create(3));
    ASSERT_EQ(enroll(base.get(), {t[0]}), QZ_RC_OK);
    const std::string before = encoding(base.get());
    expect_survives_out_of_memory([&] {
        Manager manager(qz_multitemplate_manager_copy(base.get()));
        if (!manager)
            return false;
        const std::string start = encoding(manager.get());
        if (start != before)
            return false;
        const qz_rc rc = enroll(manager.get(), {t[1], t[2], t[3]});
        if (rc != QZ_RC_OK) {
            EXPECT_EQ(encoding(manager.get()), before);
        }
        return rc == QZ_RC_OK;
    });
}

// Conversion to ehm instances.
TEST(ManagerConversion, FusionInstancesBecomeEhmWithTheirMetadata)
{
    using namespace ehm_templates;
    const RidgeField ridges(7);
    const Minutiae minutiae = frame_minutiae(7, 12);
    Options fusion_options;
    fusion_options.shape = Shape::FUSION;
    Template fusion(make_template(minutiae, ridges, fusion_options));
    Options ehm_options;
    ehm_options.shape = Shape::EHM;
    Template ehm(make_template(minutiae, ridges, ehm_options));
    ASSERT_TRUE(fusion && ehm);

    Container container(qz_multitemplate_create());
    qz_multitemplate_add_metadata(container.get(), QZ_MULTITEMPLATE_TAG_GLOBAL, 1,
                                  reinterpret_cast<const uint8_t *>("\4\x08\x03\0\0\0\0"), 7);
    const std::string entries[3][2] = {{"\0\1\0\2\3\0"s, "\0"s}, {"\0\0\0\0\0\1"s, "\0"s}, {"\0\5\0\6\7\0"s, "\2"s}};
    qz_template *instances[3] = {fusion.get(), fusion.get(), ehm.get()};
    for (int i = 0; i < 3; i++) {
        uint32_t tag = 0;
        qz_multitemplate_add_instance_no_tag(container.get(), instances[i], &tag);
        for (int type = 1; type <= 2; type++)
            qz_multitemplate_add_metadata(container.get(), tag, type,
                                          reinterpret_cast<const uint8_t *>(entries[i][type - 1].data()),
                                          uint16_t(entries[i][type - 1].size()));
    }
    qz_template *encoded_raw = nullptr;
    ASSERT_EQ(qz_multitemplate_encode(container.get(), &encoded_raw), QZ_RC_OK);
    Template encoded(encoded_raw);

    qz_template *converted_raw = nullptr;
    ASSERT_EQ(qz_multitemplate_manager_convert(encoded.get(), QZ_TEMPLATE_TYPE_EHM, &converted_raw), QZ_RC_OK);
    Template converted(converted_raw);
    Manager manager(qz_multitemplate_manager_create_with_template(converted.get()));
    ASSERT_TRUE(manager);
    EXPECT_EQ(header_of(manager.get()), "\4\x08\x03\0\0\0\0"s);
    ASSERT_EQ(qz_multitemplate_manager_get_nbr_of_templates(manager.get()), 2);
    EXPECT_EQ(qz_multitemplate_manager_get_nbr_of_unenrolled_templates(manager.get()), 0);
    uint8_t *expected = nullptr;
    uint32_t expected_size = 0;
    ASSERT_EQ(qz_fusion_to_ehm(qz_template_get_data(fusion.get()), qz_template_get_data_size(fusion.get()), &expected,
                               &expected_size),
              0u);
    const std::string from_fusion(reinterpret_cast<char *>(expected), expected_size);
    free(expected);
    const std::string names[2] = {from_fusion, bytes(ehm.get())};
    const uint8_t islands[2] = {0, 2};
    const int16_t dx[2] = {1, 5};
    for (uint32_t i = 0; i < 2; i++) {
        qz_alignment *alignment = nullptr;
        uint8_t island = 0;
        Template templ(qz_multitemplate_manager_get_template(manager.get(), i, &alignment, &island));
        Alignment owned(alignment);
        ASSERT_TRUE(templ);
        EXPECT_EQ(qz_template_get_type(templ.get()), QZ_TEMPLATE_TYPE_EHM);
        EXPECT_EQ(bytes(templ.get()), names[i]);
        EXPECT_EQ(island, islands[i]);
        EXPECT_EQ(qz_alignment_get_dx(alignment), dx[i]);
    }

    // hmoc is refused up front, whatever the manager holds; so are other targets and other instances.
    Manager empty(qz_multitemplate_manager_create(3));
    Template empty_encoded(qz_multitemplate_manager_encode(empty.get(), 0));
    struct Case {
        qz_template *source;
        uint32_t type;
        qz_rc rc;
    };
    Fixture f;
    Manager other(qz_multitemplate_manager_create(3));
    ASSERT_EQ(enroll(other.get(), {f.add("iso", QZ_TEMPLATE_TYPE_ISO)}), QZ_RC_OK);
    Template other_encoded(qz_multitemplate_manager_encode(other.get(), 0));
    Template broken(qz_template_create(QZ_TEMPLATE_TYPE_MULTITEMPLATE, reinterpret_cast<const uint8_t *>("QZMT"), 4));
    const Case cases[] = {
        {encoded.get(), QZ_TEMPLATE_TYPE_HMOC, QZ_RC_NOT_SUPPORTED},
        {empty_encoded.get(), QZ_TEMPLATE_TYPE_HMOC, QZ_RC_NOT_SUPPORTED},
        {encoded.get(), QZ_TEMPLATE_TYPE_FUSION, QZ_RC_NOT_SUPPORTED},
        {other_encoded.get(), QZ_TEMPLATE_TYPE_EHM, QZ_RC_NOT_SUPPORTED},
        {broken.get(), QZ_TEMPLATE_TYPE_EHM, QZ_RC_INVALID_DATA},
        {empty_encoded.get(), QZ_TEMPLATE_TYPE_EHM, QZ_RC_OK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        qz_template *out = reinterpret_cast<qz_template *>(1);
        EXPECT_EQ(qz_multitemplate_manager_convert(c.source, c.type, &out), c.rc);
        EXPECT_EQ(out == nullptr, c.rc != QZ_RC_OK);
        qz_template_delete(c.rc == QZ_RC_OK ? out : nullptr);
    }
}

TEST(ManagerImages, TheImageOfFusionAndEncodedImageTemplates)
{
    using namespace ehm_templates;
    Options options;
    options.shape = Shape::FUSION;
    Template fusion(make_template(frame_minutiae(3, 10), RidgeField(3), options));
    ASSERT_TRUE(fusion);
    const uint8_t *pixels = nullptr;
    uint16_t width = 0, height = 0;
    ASSERT_EQ(qz_mtm_get_image_data_from_template(fusion.get(), &pixels, &width, &height), 0u);
    EXPECT_EQ(width, FRAME_COLS);
    EXPECT_EQ(height, FRAME_ROWS);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(pixels[10], uint8_t(70 % 251));

    uint8_t *block = nullptr;
    uint32_t size = 0;
    const uint8_t image[6] = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(qz_fusion_qzimage_encode(image, 2, 3, 500, 500, 0, &block, &size), 0u);
    Template encoded_image(qz_template_create(QZ_TEMPLATE_TYPE_IMAGE, block, size));
    free(block);
    ASSERT_EQ(qz_mtm_get_image_data_from_template(encoded_image.get(), &pixels, &width, &height), 0u);
    EXPECT_EQ(width, 3);
    EXPECT_EQ(height, 2);
    EXPECT_EQ(pixels[5], 6);

    Options ehm_options;
    ehm_options.shape = Shape::EHM;
    Template ehm(make_template(frame_minutiae(3, 10), RidgeField(3), ehm_options));
    EXPECT_EQ(qz_mtm_get_image_data_from_template(ehm.get(), &pixels, &width, &height), QZ_TEMPLATE_TYPE_EHM);
    EXPECT_EQ(pixels, nullptr);
    EXPECT_EQ(width, 0);
}

} // namespace
