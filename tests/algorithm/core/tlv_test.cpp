/*
 * Tests reading, validating, searching, building and writing of tag-length-value data. One sample
 * record, CARD, serves most tests: `parse` turns bytes into a tree whose values point into those
 * bytes, and `write` encodes a tree again, so edits and round trips are compared byte for byte.
 * Buffers sized exactly to their content back the tests of malformed and minimal input. The
 * functions fall into two kinds, those that receive a size and check against it, and those that
 * rely on the data being complete.
 */
#include "qz/tlv.h"

#include <gtest/gtest.h>

#include "tests/support/exact_buffer.h"
#include "tests/support/failing_allocation.h"

namespace
{

using Bytes = std::vector<uint8_t>;
using Tree = std::unique_ptr<tlv_node, decltype(&tlv_delete)>;

// 7F2E { A1 { 90: 01 02 }, 5F1F: 03, 90: - }
const Bytes CARD = {0x7F, 0x2E, 12, 0xA1, 4, 0x90, 2, 1, 2, 0x5F, 0x1F, 1, 3, 0x90, 0};

// The bytes must outlive the tree, since primitive nodes refer to them without copying. `root`
// starts unset because the parser has to store a result on failure too, namely null.
Tree parse(const Bytes &bytes, qzi_rc expected = QZ_RC_OK)
{
    tlv_node *root;
    EXPECT_EQ(tlv_parse_buffer(bytes.data(), bytes.size(), &root), expected);
    return {root, tlv_delete};
}

Bytes write(const tlv_node *root, qzi_rc expected = QZ_RC_OK)
{
    // Neither output is initialised: on failure the writer itself must set a null buffer and size
    // 0, which makes the result empty.
    uint8_t *buffer;
    uint32_t size;
    EXPECT_EQ(tlv_write_tree(root, &buffer, &size), expected);
    const Bytes bytes(buffer, buffer + size);
    free(buffer);
    return bytes;
}

// A primitive inside `levels` constructed elements, each followed by `sibling`.
Bytes nested(uint32_t levels, const Bytes &sibling = {})
{
    Bytes bytes = {0x01, 0};
    while (levels--) {
        // The length is written as a single byte, which is valid up to 127. The 60 levels used
        // below without siblings reach 120 in the outermost element.
        bytes.insert(bytes.begin(), {0x30, static_cast<uint8_t>(bytes.size())});
        bytes.insert(bytes.end(), sibling.begin(), sibling.end());
    }
    return bytes;
}

TEST(Tlv, TagsSurviveWritingAndReading)
{
    // The class takes the top two bits and 0x20 marks a constructed element. Numbers up to 30 fit
    // the low five bits; larger ones set all five and follow in a second byte. Class 1,
    // constructed, number 46 gives 0x40 + 0x20 + 0x1F = 0x7F, then 0x2E. The constructed test
    // returns the bit itself, 0x20 or 0x2000, not 1.
    const struct {
        uint32_t tag_class, number, tag, size;
        int constructed;
    } cases[] = {{0, 0, 0x00, 1, 0},    {2, 1, 0x81, 1, 0},         {3, 30, 0xFE, 1, 0x20},
                 {0, 31, 0x1F1F, 2, 0}, {1, 46, 0x7F2E, 2, 0x2000}, {3, 127, 0xDF7F, 2, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tag);
        EXPECT_EQ(tlv_construct_tag(c.tag_class, c.constructed, c.number), c.tag);
        EXPECT_EQ(tlv_get_tag_class(c.tag), c.tag_class);
        EXPECT_EQ(tlv_is_constructed(c.tag), c.constructed);
        const ExactBuffer buffer(Bytes(c.size));
        uint16_t tag;
        EXPECT_EQ(tlv_write_tag(buffer.data(), c.tag), c.size);
        EXPECT_EQ(tlv_read_tag(buffer.data(), &tag), c.size);
        EXPECT_EQ(tag, c.tag);
    }
    // A class above 3 becomes 3 instead of being masked, which would give 0x43. A number above 127
    // does not fit two bytes and yields 0.
    EXPECT_EQ(tlv_construct_tag(9, 0, 3), 0xC3);
    EXPECT_EQ(tlv_construct_tag(2, 1, 128), 0);
}

TEST(Tlv, InvalidTagsAreNeverWritten)
{
    // The first two announce a second byte that is missing, the next two have a second byte of 0
    // or above 127, and the last has a second byte that its first does not announce.
    // Classification still answers, with private and primitive.
    for (const uint16_t tag : {0x1F, 0x3F, 0x7F00, 0x7F80, 0x2001}) {
        SCOPED_TRACE(tag);
        const tlv_item item = {tag, 0, nullptr};
        // The null destination shows that the tag is refused before anything is stored.
        EXPECT_EQ(tlv_write_tag(nullptr, tag), 0u);
        EXPECT_EQ(tlv_write(nullptr, &item), 0u);
        EXPECT_EQ(tlv_get_tag_class(tag), TLV_CLASS_PRIVATE);
        EXPECT_EQ(tlv_is_primitive(tag), 1);
    }
}

TEST(Tlv, LengthsTakeTheShortestForm)
{
    const std::pair<uint32_t, Bytes> cases[] = {{0, {0}},
                                                {127, {0x7F}},
                                                {128, {0x81, 0x80}},
                                                {255, {0x81, 0xFF}},
                                                {256, {0x82, 1, 0}},
                                                {65535, {0x82, 0xFF, 0xFF}},
                                                {65536, {0x83, 1, 0, 0}},
                                                {0xFFFFFF, {0x83, 0xFF, 0xFF, 0xFF}}};
    for (const auto &[length, form] : cases) {
        const ExactBuffer buffer(Bytes(form.size()));
        uint32_t read;
        EXPECT_EQ(tlv_write_length(buffer.data(), length), form.size());
        EXPECT_EQ(buffer.bytes(), form);
        EXPECT_EQ(tlv_read_length(buffer.data(), &read), form.size());
        EXPECT_EQ(read, length);
    }
    // Three length bytes are the most that is written, so 2^24 is the first length refused.
    EXPECT_EQ(tlv_write_length(nullptr, 1 << 24), 0u);
}

TEST(Tlv, LongerLengthFormsAreReadAndRewrittenShort)
{
    const Bytes bytes = {0x04, 0x82, 0, 1, 0xAA, 0xFF};
    tlv_item item;
    // The element takes 1 + 3 + 1 = 5 bytes as stored, whereas the buffer length counts the
    // shortest form, 1 + 1 + 1 = 3. The trailing 0xFF belongs to no element, and the parser
    // ignores it.
    EXPECT_EQ(tlv_read(bytes.data(), &item), 5u);
    EXPECT_EQ(tlv_get_buffer_length(bytes.data()), 3u);
    EXPECT_EQ(write(parse(bytes).get()), (Bytes{0x04, 1, 0xAA}));
}

TEST(Tlv, MalformedDataIsRefusedWithoutReadingPastIt)
{
    std::vector<Bytes> cases = {
        {0x1F, 0x00, 0},                // tag number 0
        {0x1F, 0x81, 0x01, 0},          // three-byte tag
        {0x01, 0x80, 0, 0},             // indefinite length
        {0x01, 0x84, 0, 0, 0, 0},       // five-byte length
        {0x01, 0x83, 0, 0},             // length cut short
        {0x01, 0x83, 0xFF, 0xFF, 0xFF}, // value missing
        {0x30, 3, 0x01, 2, 0xAA, 0xBB}, // child runs past its parent
        {0x30, 3, 0x01, 0, 0x1F},       // stray byte in the parent
        {0x30, 2, 0x01, 0x80},          // refused length in a child
    };
    // Each proper prefix of the valid record, the empty one included, must be refused as well.
    for (size_t size = 0; size < CARD.size(); size++)
        cases.emplace_back(CARD.begin(), CARD.begin() + size);
    for (const Bytes &bytes : cases) {
        SCOPED_TRACE(testing::PrintToString(bytes));
        const ExactBuffer buffer(bytes);
        tlv_item item;
        // Any non-null address will do as a starting value; the last check then proves that a
        // failing parse resets the pointer.
        auto *root = reinterpret_cast<tlv_node *>(&item);
        EXPECT_EQ(tlv_validate(buffer.data(), buffer.size()), QZI_RC_INVALID_RECORD);
        EXPECT_EQ(tlv_find_tag(buffer.data(), buffer.size(), 0x01, &item), 0);
        EXPECT_EQ(tlv_parse_buffer(buffer.data(), buffer.size(), &root), QZI_RC_INVALID_PARAMETER);
        EXPECT_EQ(root, nullptr);
    }
}

TEST(Tlv, TrustingReadersRefuseUnsupportedLengthForms)
{
    for (const uint8_t form : {0x80, 0x84, 0xFF}) {
        const ExactBuffer buffer{0x01, form};
        // The item starts out filled, so the null value afterwards shows that a refused read
        // clears it. The buffer ends at the length byte, leaving nothing behind it to read.
        tlv_item item = {1, 1, buffer.data()};
        EXPECT_EQ(tlv_read(buffer.data(), &item), 0u);
        EXPECT_EQ(item.value, nullptr);
        EXPECT_EQ(tlv_get_buffer_length(buffer.data()), 0u);
    }
}

TEST(Tlv, ValidationLimitsUnfinishedLevelsOnly)
{
    // A level is unfinished while more data follows the element being entered. Seven levels with a
    // sibling after each pass and eight fail, but 60 pass when each child ends together with its
    // parent. An empty constructed element and a stray byte at the end are refused too, though the
    // parser accepts trailing data.
    const std::pair<Bytes, qzi_rc> cases[] = {{CARD, 0},       {nested(7, {2, 0}), 0}, {nested(8, {2, 0}), 4},
                                              {nested(60), 0}, {{0x30, 0}, 4},         {{1, 0, 2}, 4}};
    for (const auto &[bytes, rc] : cases)
        EXPECT_EQ(tlv_validate(bytes.data(), bytes.size()), rc) << testing::PrintToString(bytes);
}

TEST(Tlv, ParsingLimitsDepth)
{
    // The innermost primitive counts as a level of its own, so one constructed element less than
    // the limit is the deepest tree accepted.
    EXPECT_TRUE(parse(nested(TLV_MAX_PARSE_DEPTH - 1)));
    EXPECT_FALSE(parse(nested(TLV_MAX_PARSE_DEPTH), QZI_RC_INVALID_PARAMETER));
}

TEST(Tlv, PathsAreFollowedLevelByLevel)
{
    // Gives the offset of the value found in CARD, or -1. The item is preset to the start of CARD,
    // so the empty path, which succeeds, gives 0.
    const auto find = [](const std::vector<uint16_t> &path) {
        tlv_item item = {0, 0, CARD.data()};
        return tlv_find_nested_tag(CARD.data(), CARD.size(), path.data(), path.size(), &item)
                   ? item.value - CARD.data()
                   : -1;
    };
    EXPECT_EQ(find({0x7F2E, 0xA1, 0x90}), 7);
    // This must skip the 0x90 nested in 0xA1, whose value is at 7, and find the one directly below
    // the root. Its empty value lies at 15, the end of the data.
    EXPECT_EQ(find({0x7F2E, 0x90}), 15);
    EXPECT_EQ(find({0x7F2E, 0xA1, 0x5F1F}), -1);
    EXPECT_EQ(find({0xA1}), -1);
    EXPECT_EQ(find({}), 0);
}

TEST(Tlv, ParsedTreeIsSearchedInPreOrderAndWrittenBack)
{
    const Tree tree = parse(CARD);
    tlv_node *inner = tlv_get_first_child(tree.get());
    tlv_node *middle = tlv_get_next_sibling(inner);
    EXPECT_EQ(tlv_get_tag(middle), 0x5F1F);
    EXPECT_EQ(tlv_get_previous_sibling(tlv_get_last_child(tree.get())), middle);
    // A constructed node has no value of its own, only a length: 4 covers the nested element with
    // its header.
    EXPECT_EQ(tlv_get_value(inner), nullptr);
    EXPECT_EQ(tlv_get_length(inner), 4u);

    tlv_node *found = tlv_find_tag_in_tree(tree.get(), 0x90);
    EXPECT_EQ(tlv_get_value(found), &CARD[7]);
    // The search from a node also covers the siblings after it, so starting at 0xA1 it reaches
    // 0x5F1F. It does not climb to the parent, so starting at the nested 0x90 it finds nothing.
    EXPECT_EQ(tlv_find_tag_in_subtree(inner, 0x5F1F), middle);
    EXPECT_EQ(tlv_find_tag_in_subtree(found, 0x5F1F), nullptr);
    EXPECT_EQ(write(tree.get()), CARD);
}

TEST(Tlv, EditsKeepTheTreeConsistent)
{
    const Tree tree = parse(CARD);
    tlv_node *root = tree.get();
    tlv_node *last = tlv_get_last_child(root);
    tlv_delete(tlv_find_tag_in_tree(root, 0x5F1F));
    // Removing detaches the node but keeps it allocated, so it can be linked elsewhere; deleting,
    // as in the line before, also frees it.
    tlv_remove(last);
    EXPECT_EQ(tlv_get_parent(last), nullptr);
    EXPECT_EQ(tlv_insert_child(tlv_get_first_child(root), last), QZ_RC_OK);
    // The length 5 and the data are ignored because 0xA2 is constructed: it is written as A2 00.
    // The parents' lengths are worked out anew, 2 + 4 = 6 for 0xA1 and 8 + 2 = 10 for the root.
    EXPECT_EQ(tlv_append_child(root, tlv_create(0xA2, 5, CARD.data())), QZ_RC_OK);
    EXPECT_EQ(write(root), (Bytes{0x7F, 0x2E, 10, 0xA1, 6, 0x90, 0, 0x90, 2, 1, 2, 0xA2, 0}));
}

TEST(Tlv, LinksThatWouldCorruptATreeAreRefused)
{
    const Tree tree = parse(CARD), other = parse(CARD);
    tlv_node *root = tree.get();
    for (const auto link : {tlv_insert_child, tlv_append_child}) {
        // A null child is reported as lack of memory, so the result of tlv_create can be passed on
        // unchecked.
        EXPECT_EQ(link(root, nullptr), QZ_RC_OUT_OF_MEMORY);
        // The refusals in turn: a primitive parent, a child that already has a parent, and two
        // links that would close a cycle. Both trees must come out unchanged, and a refused child
        // stays with its owner.
        EXPECT_EQ(link(tlv_get_last_child(root), other.get()), QZI_RC_INVALID_ARGUMENT);
        EXPECT_EQ(link(root, tlv_get_first_child(other.get())), QZI_RC_INVALID_ARGUMENT);
        EXPECT_EQ(link(tlv_get_first_child(root), root), QZI_RC_INVALID_ARGUMENT);
        EXPECT_EQ(link(root, root), QZI_RC_INVALID_ARGUMENT);
    }
    EXPECT_EQ(write(root), CARD);
    EXPECT_EQ(write(other.get()), CARD);
}

TEST(Tlv, TreesThatCannotBeEncodedAreRefused)
{
    // Two children each: a bad tag, a sum that is too long, and sums that wrap 32 bits.
    const std::pair<uint16_t, uint32_t> cases[] = {
        {0x1F, 0}, {1, 1 << 23}, {1, 1u << 31}, {1, UINT32_MAX - 4}};
    for (const auto &[tag, length] : cases) {
        const Tree tree(tlv_create(0x30, 0, nullptr), tlv_delete);
        // The lengths go far beyond the 15 bytes of CARD, so the tree has to be refused before a
        // value is read. With UINT32_MAX - 4, adding a header of 1 + 4 bytes wraps the size of a
        // child to 0.
        for (int i = 0; i < 2; i++)
            tlv_append_child(tree.get(), tlv_create(tag, length, CARD.data()));
        uint8_t header[8];
        EXPECT_EQ(tlv_write_tlv(header, tree.get()), 0u);
        EXPECT_EQ(write(tree.get(), QZI_RC_INVALID_ARGUMENT), Bytes{});
    }
}

TEST(Tlv, SurvivesOutOfMemory)
{
    expect_survives_out_of_memory([] {
        tlv_node *root;
        // Must start as null, since the free below also runs when parsing failed and nothing was
        // written.
        uint8_t *buffer = nullptr;
        qzi_rc rc = tlv_parse_buffer(CARD.data(), CARD.size(), &root);
        if (rc == QZ_RC_OK)
            rc = tlv_write_tree(root, &buffer, nullptr);
        tlv_delete(root);
        free(buffer);
        // Lack of memory needs its own code here: the one used for malformed input would pass for
        // a finished run.
        return rc != QZ_RC_OUT_OF_MEMORY;
    });
}

} // namespace
