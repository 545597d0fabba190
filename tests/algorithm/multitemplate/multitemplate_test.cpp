/*
 * Checks the multitemplate container through its own calls and through its encoding in three
 * format versions. The fixtures spell the same content as bytes in each version, and describe()
 * walks a container with the public iterators and renders it as one line of text, so that a test
 * can compare a whole container with one string. The decode() and encode() helpers check return
 * codes and out-pointers on the way and pass back owned objects or plain bytes. The remaining
 * tests cover limits, malformed and cut-off input, memory shared with the source, and failing
 * allocations.
 */
#include "qz/multitemplate.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "tests/support/exact_buffer.h"
#include "tests/support/failing_allocation.h"
#include "tests/support/owned.h"

namespace
{

using namespace std::string_literals;
using Container = Owned<qz_multitemplate, qz_multitemplate_delete>;
using Template = Owned<qz_template, qz_template_delete>;

constexpr uint32_t kGlobal = QZ_MULTITEMPLATE_TAG_GLOBAL;

// Fixtures are strings with octal escapes; the payloads are letters.
const std::string kGlobals = "\1\0\2gh"
                             "\2\0\0"s;
// An instance is a four-byte tag, a metadata count, a type byte, a four-byte size and the data,
// followed by its metadata entries of type, two-byte size and data. Here that gives tag 01020304,
// two entries, type octal 103 = hex 43, size 3 and "abc", then y under type 6 and xx under type 5.
// The s suffix covers all the joined pieces and keeps the zero bytes, at which a plain C string
// would end.
const std::string kFirst = "\1\2\3\4\2\103\0\0\0\3abc"
                           "\6\0\1y"
                           "\5\0\2xx"s;
// The stored tag 80000000 stands for FFFFFFFF in the container: describe() prints ffffffff for it,
// and encoding that tag must give these bytes again.
const std::string kSecond = "\200\0\0\0\0\2\0\0\0\1d"s;
// After the magic come a byte that decoding ignores, the version, the instance count and the
// number of global entries. A count of 255 here means that instances run to the end of the data.
// The globals stand before the instances.
const std::string kVersion3 = "QZMT\0\3\377\2"s + kGlobals + kFirst + kSecond;
// The count is exact in this version, and the globals follow the last instance instead of leading.
const std::string kVersion2 = "QZMT\0\2\2\2"s + kFirst + kSecond + kGlobals;
// Sizes of instances take two bytes here instead of four, and the tag FFFFFFFF is written as it
// is.
const std::string kVersion1 = "QZMT\0\1\2\2"
                              "\1\2\3\4\2\103\0\3abc\6\0\1y\5\0\2xx"
                              "\377\377\377\377\0\2\0\1d"s +
                              kGlobals;
// What all three hold, as describe() puts it.
const std::string kContents = "1=gh 2= [1020304 43 abc 6=y 5=xx ][ffffffff 2 d ]";

const uint8_t *bytes_of(const std::string &text)
{
    return reinterpret_cast<const uint8_t *>(text.data());
}

Template make_template(uint32_t type, const std::string &data)
{
    return Template(qz_template_create(type, bytes_of(data), data.size()));
}

// Copies the bytes, so the result stays usable after the template is released; encode() relies on
// this when it passes a temporary.
std::string data_of(const Template &templ)
{
    const uint8_t *data = qz_template_get_data(templ.get());
    return {data, data + qz_template_get_data_size(templ.get())};
}

// The template made here is released as soon as the call returns, so the container has to keep a
// hold of its own on the instance for later reads to work.
qz_rc add_instance(const Container &container, uint32_t tag, const std::string &data = "", uint32_t type = 1)
{
    return qz_multitemplate_add_instance(container.get(), tag, make_template(type, data).get());
}

qz_rc add_metadata(const Container &container, uint32_t tag, uint32_t type, const std::string &data = "")
{
    return qz_multitemplate_add_metadata(container.get(), tag, type, bytes_of(data), data.size());
}

// Everything in the container, in order, numbers in hexadecimal: globals, then [tag type data entries].
std::string describe(const Container &container)
{
    std::ostringstream out;
    out << std::hex;
    // Iteration starts from type 0 and asks for the next type each time, which is why an entry of
    // type 0 itself doesn't show up in the text.
    const auto describe_metadata = [&](uint32_t tag) {
        for (uint32_t type = 0; qz_multitemplate_next_metadata(container.get(), tag, &type);) {
            uint16_t size;
            const uint8_t *data = qz_multitemplate_get_metadata(container.get(), tag, type, &size);
            EXPECT_TRUE(data);
            out << type << '=' << std::string(data, data + size) << ' ';
        }
    };
    describe_metadata(kGlobal);
    int count = 0;
    // The global tag doubles as the start value that yields the first instance, so it can't name
    // an instance.
    for (uint32_t tag = kGlobal; qz_multitemplate_next_tag(container.get(), &tag); count++) {
        const Template templ(qz_multitemplate_get_instance(container.get(), tag));
        out << '[' << tag << ' ' << qz_template_get_type(templ.get()) << ' ' << data_of(templ) << ' ';
        describe_metadata(tag);
        out << ']';
    }
    EXPECT_EQ(qz_multitemplate_get_nbr_of_instances(container.get()), count);
    return out.str();
}

Container decode(qz_template *encoded, qz_rc expected = QZ_RC_OK)
{
    qz_multitemplate *container;
    // The out-pointer is deliberately read after a failure too: decoding has to set it to null
    // then, since it starts uninitialized here and goes into the owner below either way.
    EXPECT_EQ(qz_multitemplate_decode(encoded, &container), expected);
    EXPECT_EQ(container != nullptr, expected == QZ_RC_OK);
    return Container(container);
}

Container decode(const std::string &bytes, qz_rc expected = QZ_RC_OK)
{
    // The encoded template dies at the end of this statement while the container lives on, so
    // every test that uses this overload also relies on the instances outliving their source.
    return decode(make_template(QZ_TEMPLATE_TYPE_MULTITEMPLATE, bytes).get(), expected);
}

std::string encode(const Container &container)
{
    qz_template *encoded;
    EXPECT_EQ(qz_multitemplate_encode(container.get(), &encoded), QZ_RC_OK);
    EXPECT_EQ(qz_template_get_type(encoded), QZ_TEMPLATE_TYPE_MULTITEMPLATE);
    EXPECT_TRUE(qz_template_get_mr_const(encoded));
    return data_of(Template(encoded));
}

TEST(Multitemplate, InstancesKeepTheirOrderAndAreFoundByTagOrPosition)
{
    const Container container = decode(kVersion3);
    EXPECT_EQ(add_instance(container, 0, "e"), QZ_RC_OK);
    const auto at = [&](int32_t index) {
        // The 99 shows whether a lookup wrote the tag: an index past the end must leave it alone.
        uint32_t tag = 99;
        const Template templ(qz_multitemplate_get_instance_for_index(container.get(), index, &tag));
        return std::pair(templ ? data_of(templ) : "none", tag);
    };
    // Index -1 gives the first instance. With three instances held, 2 is the last valid index and
    // 3 finds nothing.
    EXPECT_EQ(at(-1), std::pair("abc"s, 0x01020304u));
    EXPECT_EQ(at(2), std::pair("e"s, 0u));
    EXPECT_EQ(at(3), std::pair("none"s, 99u));

    EXPECT_EQ(qz_multitemplate_remove_instance(container.get(), 0xFFFFFFFF), QZ_RC_OK);
    EXPECT_EQ(describe(container), "1=gh 2= [1020304 43 abc 6=y 5=xx ][0 1 e ]");
    EXPECT_EQ(qz_multitemplate_remove_all_instances(container.get()), QZ_RC_OK);
    EXPECT_EQ(describe(container), "1=gh 2= ");
}

TEST(Multitemplate, RefusalsChangeNothing)
{
    const Container container = decode(kVersion3);
    qz_multitemplate *raw = container.get();
    // INVALID_ARGUMENT covers a tag or type already present, the reserved global tag, a null
    // template, a type that doesn't fit its single byte (256), and null data with a size above 0.
    // NOT_FOUND covers tags and types the container doesn't hold.
    EXPECT_EQ(add_instance(container, 0x01020304), QZ_RC_INVALID_ARGUMENT);
    EXPECT_EQ(add_instance(container, kGlobal), QZ_RC_INVALID_ARGUMENT);
    EXPECT_EQ(qz_multitemplate_add_instance(raw, 7, nullptr), QZ_RC_INVALID_ARGUMENT);
    EXPECT_EQ(add_metadata(container, kGlobal, 2, "new"), QZ_RC_INVALID_ARGUMENT);
    EXPECT_EQ(add_metadata(container, kGlobal, 256), QZ_RC_INVALID_ARGUMENT);
    EXPECT_EQ(qz_multitemplate_add_metadata(raw, kGlobal, 3, nullptr, 1), QZ_RC_INVALID_ARGUMENT);
    EXPECT_EQ(add_metadata(container, 7, 1), QZ_RC_NOT_FOUND);
    EXPECT_EQ(qz_multitemplate_remove_instance(raw, kGlobal), QZ_RC_NOT_FOUND);
    EXPECT_EQ(qz_multitemplate_remove_metadata(raw, 7, 1), QZ_RC_NOT_FOUND);
    // Type 5 exists, but in the list of an instance; the global list is searched on its own.
    EXPECT_EQ(qz_multitemplate_remove_metadata(raw, kGlobal, 5), QZ_RC_NOT_FOUND);

    uint32_t unknown = 7;
    // Starts at 1 so that the 0 expected below proves the failed lookup wrote it.
    uint16_t size = 1;
    EXPECT_FALSE(qz_multitemplate_get_instance(raw, unknown));
    EXPECT_FALSE(qz_multitemplate_next_tag(raw, &unknown));
    EXPECT_FALSE(qz_multitemplate_next_metadata(raw, kGlobal, &unknown));
    EXPECT_FALSE(qz_multitemplate_get_metadata(raw, unknown, 1, &size));
    EXPECT_EQ(size, 0);
    EXPECT_EQ(describe(container), kContents);
}

TEST(Multitemplate, ChoosesTheTagAfterTheHighestPositiveOne)
{
    // Tags are compared as signed numbers: 0xFFFFFFFD is -3 and doesn't count, so {5, -3, 2} gives
    // 6. After INT32_MAX no positive tag is left, so the call fails and the tag comes back as the
    // global one.
    const std::tuple<std::vector<uint32_t>, uint32_t, qz_rc> cases[] = {
        {{}, 1, QZ_RC_OK},
        {{1}, 2, QZ_RC_OK},
        {{5, 0xFFFFFFFD, 2}, 6, QZ_RC_OK},
        {{INT32_MAX}, kGlobal, QZ_RC_INVALID_ARGUMENT},
    };
    for (const auto &[tags, expected, rc] : cases) {
        const Container container(qz_multitemplate_create());
        for (uint32_t tag : tags)
            add_instance(container, tag);
        uint32_t tag;
        EXPECT_EQ(qz_multitemplate_add_instance_no_tag(container.get(), make_template(1, "").get(), &tag),
                  rc);
        EXPECT_EQ(tag, expected);
    }
}

TEST(Multitemplate, MetadataIsCopiedAndRemovedPerList)
{
    const Container source = decode(kVersion3);
    const Container destination(qz_multitemplate_create());
    const auto copy = [&](uint32_t tag, uint32_t type) {
        return qz_multitemplate_copy_metadata(source.get(), destination.get(), tag, type);
    };
    // The destination must already hold the tag; copying doesn't create an instance. The global
    // list needs no such preparation.
    EXPECT_EQ(copy(0x01020304, 5), QZ_RC_NOT_FOUND);
    add_instance(destination, 0x01020304, "e");
    EXPECT_EQ(copy(0x01020304, 5), QZ_RC_OK);
    EXPECT_EQ(copy(0x01020304, 1), QZ_RC_OK); // nothing to copy
    EXPECT_EQ(copy(kGlobal, 1), QZ_RC_OK);
    // Removing the entries from the source after the copy shows that the destination has entries
    // of its own.
    EXPECT_EQ(qz_multitemplate_remove_metadata(source.get(), 0x01020304, 5), QZ_RC_OK);
    EXPECT_EQ(qz_multitemplate_remove_metadata(source.get(), kGlobal, 1), QZ_RC_OK);
    EXPECT_EQ(describe(source), "2= [1020304 43 abc 6=y ][ffffffff 2 d ]");
    EXPECT_EQ(describe(destination), "1=gh [1020304 1 e 5=xx ]");
}

TEST(Multitemplate, AnEntryOfTypeZeroDoesNotMakeIterationEndless)
{
    // Three global entries and no instance: type 1 empty, type 0 with "z", type 2 empty. Handing
    // out type 0 would set the iterator back to its start value, so it has to be stepped over; the
    // limit of 9 ends the loop should that fail. A direct lookup still finds the entry.
    const Container container = decode("QZMT\0\3\377\3\1\0\0\0\0\1z\2\0\0"s);
    std::vector<uint32_t> types;
    for (uint32_t type = 0;
         types.size() < 9 && qz_multitemplate_next_metadata(container.get(), kGlobal, &type);)
        types.push_back(type);
    EXPECT_EQ(types, (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(*qz_multitemplate_get_metadata(container.get(), kGlobal, 0, nullptr), 'z');
}

TEST(Multitemplate, HoldsNoMoreThanItsEncodingCanCount)
{
    const Container container(qz_multitemplate_create());
    for (uint32_t i = 1; i <= 255; i++) {
        ASSERT_EQ(add_instance(container, i), QZ_RC_OK);
        ASSERT_EQ(add_metadata(container, kGlobal, i), QZ_RC_OK);
        // Sizes grow to 510 bytes, so the round trip below needs both bytes of the size field.
        ASSERT_EQ(add_metadata(container, 1, i, std::string(i * 2, 'm')), QZ_RC_OK);
    }
    EXPECT_EQ(add_instance(container, 256), QZ_RC_NOT_SUPPORTED);
    // Tag 255 is already taken, and that is reported ahead of the container being full; tag 256
    // above is new and meets only the limit.
    EXPECT_EQ(add_instance(container, 255), QZ_RC_INVALID_ARGUMENT);
    EXPECT_EQ(add_metadata(container, kGlobal, 0), QZ_RC_NOT_SUPPORTED);
    EXPECT_EQ(add_metadata(container, 1, 0), QZ_RC_NOT_SUPPORTED);
    EXPECT_EQ(describe(decode(encode(container))), describe(container));
    // The appended instance is well formed and its tag is new, so the refusal can only come from
    // its being number 256.
    decode(encode(container) + kSecond, QZ_RC_INVALID_DATA);
}

TEST(MultitemplateFormat, EncodesExactBytes)
{
    const Container container(qz_multitemplate_create());
    EXPECT_EQ(encode(container), "QZMT\0\3\377\0"s);
    add_instance(container, 0x01020304, "abc", QZ_TEMPLATE_TYPE_EHM_VARIANT_2);
    add_instance(container, 0xFFFFFFFF, "d", QZ_TEMPLATE_TYPE_COMPACT_CARD);
    // New metadata goes to the front of its list: type 5 is added before 6, yet the expected bytes
    // hold 6 first. The globals are added as 2, 1 for the same reason.
    add_metadata(container, 0x01020304, 5, "xx");
    add_metadata(container, 0x01020304, 6, "y");
    add_metadata(container, kGlobal, 2);
    add_metadata(container, kGlobal, 1, "gh");
    EXPECT_EQ(encode(container), kVersion3);
    EXPECT_EQ(qz_multitemplate_encode_size(container.get()), kVersion3.size());
}

TEST(MultitemplateFormat, RefusesToEncodeWhatThirtyTwoBitsCannotMeasure)
{
    const uint8_t never_read = 0;
    // The template claims 0x80000000 bytes but points at a single one, so encoding has to refuse
    // on the sizes alone, before it copies. Two of them sum to 2^32, which would wrap to 0 in 32
    // bits; the size call answers UINT32_MAX instead.
    const Template huge(qz_template_create_mr(1, &never_read, 0x80000000));
    const Container container(qz_multitemplate_create());
    qz_multitemplate_add_instance_no_tag(container.get(), huge.get(), nullptr);
    qz_multitemplate_add_instance_no_tag(container.get(), huge.get(), nullptr);
    EXPECT_EQ(qz_multitemplate_encode_size(container.get()), UINT32_MAX);
    qz_template *encoded;
    EXPECT_EQ(qz_multitemplate_encode(container.get(), &encoded), QZ_RC_OUT_OF_MEMORY);
}

TEST(MultitemplateFormat, DecodesEveryVersion)
{
    const std::string long_data(0x0102, 'v');
    // Version 2 ignores whatever follows its globals, while version 3 accepts only 0xFF fill of
    // any length. The size bytes 1, 2 mean 0x0102 = 258, which a swapped reading would turn into
    // 513. When a type repeats, the later entry stays, in its own place: 1=a, 2=b, 1=c leaves "2=b
    // 1=c".
    const std::tuple<const char *, std::string, std::string> cases[] = {
        {"version 1", kVersion1, kContents},
        {"version 2", kVersion2, kContents},
        {"version 3", kVersion3, kContents},
        {"trailer of version 2", kVersion2 + "anything", kContents},
        {"short fill", kVersion3 + "\377", kContents},
        {"long fill", kVersion3 + std::string(40, '\377'), kContents},
        {"given count, byte 4 set", "QZMT\7\3\2\2"s + kGlobals + kFirst + kSecond + "\377", kContents},
        {"16-bit size", "QZMT\0\1\1\0\0\0\0\7\0\1\1\2"s + long_data, "[7 1 " + long_data + " ]"},
        {"last of a type wins", "QZMT\0\3\377\3\1\0\1a\2\0\1b\1\0\1c"s, "2=b 1=c "},
    };
    for (const auto &[what, bytes, contents] : cases) {
        SCOPED_TRACE(what);
        const Container container = decode(bytes);
        ASSERT_TRUE(container);
        EXPECT_EQ(describe(container), contents);
    }
}

TEST(MultitemplateFormat, RefusesMalformedData)
{
    // In the wrapping case the data starts at offset 18 with a claimed size of 0xFFFFFFF0. Added
    // in 32 bits that gives 2, which lies inside the 21 bytes, so a bounds check on the plain sum
    // would let it pass.
    const std::pair<const char *, std::string> cases[] = {
        {"magic", "QZMU\0\3\377\0"s},
        {"version 0", "QZMT\0\0\0\0"s},
        {"version 4", "QZMT\0\4\0\0"s},
        {"stray byte", kVersion3 + "\376"},
        {"stray byte in the fill", kVersion3 + std::string(12, '\377') + "x\377"},
        {"count too high", "QZMT\0\3\3\0"s + kFirst + kSecond},
        {"count too low", "QZMT\0\3\1\0"s + kFirst + kSecond},
        {"255 is exact in version 2", "QZMT\0\2\377\0"s + kFirst},
        {"size wraps the offset", "QZMT\0\3\377\0\0\0\0\1\0\1\377\377\377\360abc"s},
        {"tag twice", kVersion3 + kFirst},
        {"both spellings of one tag", "QZMT\0\2\2\0"s + kSecond + "\377\377\377\377\0\1\0\0\0\0"s},
    };
    for (const auto &[what, bytes] : cases) {
        SCOPED_TRACE(what);
        decode(bytes, QZ_RC_INVALID_DATA);
    }
    // A null pointer selects the overload taking a template, because a pointer conversion ranks
    // above building a string.
    decode(nullptr, QZ_RC_INVALID_ARGUMENT);
    decode(make_template(QZ_TEMPLATE_TYPE_EHM, kVersion3).get(), QZ_RC_NOT_SUPPORTED);
}

TEST(MultitemplateFormat, APrefixDecodesOnlyBetweenTheInstancesOfVersion3)
{
    const size_t first_at = 8 + kGlobals.size();
    for (const std::string &whole : {kVersion1, kVersion2, kVersion3}) {
        for (size_t size = 0; size < whole.size(); size++) {
            SCOPED_TRACE(testing::Message() << "version " << int{whole[5]} << ", " << size << " bytes");
            const ExactBuffer prefix(whole.data(), size);
            const Template encoded(
                qz_template_create_mr(QZ_TEMPLATE_TYPE_MULTITEMPLATE, prefix.data(), size));
            // With an open count, data that ends exactly between instances looks complete. That
            // happens at 8 + 8 = 16 bytes, with no instance, and at 16 + 22 = 38 bytes, with one.
            // The other versions state their count and so miss something at every shorter length.
            const bool complete =
                whole == kVersion3 && (size == first_at || size == first_at + kFirst.size());
            decode(encoded.get(), complete ? QZ_RC_OK : QZ_RC_INVALID_DATA);
        }
    }
}

TEST(MultitemplateFormat, InstancesShareAWritableSourceAndOutliveAny)
{
    for (const bool is_const : {false, true}) {
        Template source = make_template(QZ_TEMPLATE_TYPE_MULTITEMPLATE, kVersion3);
        qz_template_set_mr_const(source.get(), is_const);
        Container container = decode(source.get());
        const Template instance(qz_multitemplate_get_instance(container.get(), 0x01020304));
        const uint8_t *in_source = qz_template_get_data(source.get()) + kVersion3.find("abc");
        EXPECT_EQ(qz_template_get_data(instance.get()) == in_source, !is_const);
        EXPECT_EQ(qz_template_get_mr_const(instance.get()), is_const);
        // A writable source is shared: one reference for the handle here and one for each of the
        // two instances make 3. A constant source is copied from, so its count stays at 1.
        EXPECT_EQ(qz_template_get_num_refs(source.get()), is_const ? 1u : 3u);
        // Both the source and the container go before the last read, which leaves the instance as
        // the sole holder of its bytes.
        source.reset();
        container.reset();
        EXPECT_EQ(data_of(instance), "abc");
    }
}

TEST(MultitemplateFormat, LeavesNothingBehindWhenMemoryRunsOut)
{
    for (const bool is_const : {false, true}) {
        const Template source =
            make_template(QZ_TEMPLATE_TYPE_MULTITEMPLATE, "QZMT\0\3\377\0"s + kFirst + kSecond);
        qz_template_set_mr_const(source.get(), is_const);
        expect_survives_out_of_memory([&] {
            qz_multitemplate *container;
            qz_template *encoded = nullptr;
            qz_rc rc = qz_multitemplate_decode(source.get(), &container);
            if (rc == QZ_RC_OK)
                rc = qz_multitemplate_encode(container, &encoded);
            EXPECT_EQ(rc, encoded ? QZ_RC_OK : QZ_RC_OUT_OF_MEMORY);
            // Runs after a failed decode as well, when the pointer is null.
            qz_multitemplate_delete(container);
            return !!Template(encoded);
        });
        // A count above 1 would mean that some failed attempt kept a share of the source.
        EXPECT_EQ(qz_template_get_num_refs(source.get()), 1u);
    }
}

} // namespace
