// Ownership is judged by the sanitizers.
#include "qz/finger.h"
#include "qz/template.h"

#include <gtest/gtest.h>

#include "tests/support/failing_allocation.h"

namespace
{

TEST(Objects, MissingAndStaticObjectsAreNotCounted)
{
    EXPECT_EQ(qz_user_retain(nullptr), nullptr);
    // Retaining null passes on something whose reference count reads as 0, so the calls can be
    // chained without a check.
    EXPECT_EQ(qz_template_get_num_refs(qz_template_retain(nullptr)), 0u);
    qz_finger_delete(nullptr);
    qz_template_delete(nullptr);

    qz_user_retain(QZ_USER_ANONYMOUS);
    qz_finger_retain(QZ_FINGER_ANONYMOUS);
    // Three deletes against one retain would use up the references of a counted object; the reads
    // below must still work.
    for (int i = 0; i < 3; i++) {
        qz_user_delete(QZ_USER_ANONYMOUS);
        qz_finger_delete(QZ_FINGER_ANONYMOUS);
    }
    EXPECT_EQ(qz_finger_get_user(QZ_FINGER_ANONYMOUS), QZ_USER_ANONYMOUS);
    EXPECT_EQ(qz_finger_get_id(QZ_FINGER_ANONYMOUS), 0u);
}

TEST(Finger, KeepsItsUserAliveAndCopiesIt)
{
    // Both numbers have their top bit set, to show that neither is sign-extended when they are
    // joined: the finger's id holds the user's id in the upper 32 bits and the position in the
    // lower 32.
    qz_user *user = qz_user_create_ext(0x80000007, 1984, 2);
    qz_finger *finger = qz_finger_create_acquisition(0x80000003, user, 5);
    // From here only the finger's own reference keeps the user alive.
    qz_user_delete(user);
    qz_finger_delete(qz_finger_retain(finger));
    // The copy must get a user of its own, because deleting the original below drops the last
    // reference to the first user.
    qz_finger *copy = qz_finger_copy(finger);
    EXPECT_EQ(qz_finger_get_user(finger), user);
    EXPECT_NE(qz_finger_get_user(copy), user);
    qz_finger_delete(finger);

    EXPECT_EQ(qz_finger_get_id(copy), 0x8000000780000003u);
    EXPECT_EQ(qz_finger_get_position(copy), 0x80000003u);
    EXPECT_EQ(qz_finger_get_acquisition(copy), 5u);
    EXPECT_EQ(qz_user_get_id(qz_finger_get_user(copy)), 0x80000007u);
    EXPECT_EQ(qz_user_get_year_of_birth(qz_finger_get_user(copy)), 1984);
    EXPECT_EQ(qz_user_get_gender(qz_finger_get_user(copy)), 2u);
    qz_finger_delete(copy);
}

TEST(Finger, IsACopyByPositionAcquisitionAndUserId)
{
    qz_finger *userless = qz_finger_create(3, nullptr);
    // The first row matches although one finger has no user: a missing user compares like user id
    // 0, and year of birth and gender do not count. Each further row changes a single compared
    // field.
    const struct {
        uint32_t position, user_id, acquisition;
        int equal;
    } cases[] = {{3, 0, 0, 1}, {4, 0, 0, 0}, {3, 1, 0, 0}, {3, 0, 1, 0}};
    for (const auto &c : cases) {
        qz_user *user = qz_user_create_ext(c.user_id, 1990, 1);
        qz_finger *other = qz_finger_create_acquisition(c.position, user, c.acquisition);
        EXPECT_EQ(qz_finger_is_copy(userless, other), c.equal);
        EXPECT_EQ(qz_user_is_copy(user, QZ_USER_ANONYMOUS), c.user_id == 0);
        qz_finger_delete(other);
        qz_user_delete(user);
    }
    qz_finger_delete(userless);
}

TEST(Finger, CopyOfAUserlessFingerGetsItsOwnUserOrFails)
{
    // The lambda returns false when the copy could not be made and true when it was, so a failed
    // allocation has to show as a null result.
    expect_survives_out_of_memory([] {
        qz_finger *copy = qz_finger_copy(QZ_FINGER_ANONYMOUS);
        if (!copy)
            return false;
        // The copy may not fall back on the static user when allocating a new one fails; it has to
        // fail as a whole.
        EXPECT_NE(qz_finger_get_user(copy), QZ_USER_ANONYMOUS);
        qz_finger_delete(copy);
        return true;
    });
}

TEST(Template, SharesReferencedBytesAndReleasesThemOnce)
{
    uint8_t bytes[] = {1, 2, 3};
    int releases = 0;
    // The template refers to the caller's array and calls the release function with &releases when
    // the last reference goes. The 0 is the initial value of the flag that the mr_const accessors
    // read and write.
    qz_template *shared = qz_template_create_mre(
        74, bytes, 3, 0, [](void *n) { ++*static_cast<int *>(n); }, &releases);
    qz_template *copy = qz_template_copy(shared);
    EXPECT_EQ(qz_template_get_data(shared), bytes);
    EXPECT_FALSE(qz_template_get_mr_const(shared));
    EXPECT_TRUE(qz_template_get_mr_const(copy));
    EXPECT_TRUE(qz_template_is_copy(shared, copy));
    // Changing the array makes the two differ, which proves that the copy holds bytes of its own
    // while the original still reads the caller's.
    bytes[2]++;
    EXPECT_FALSE(qz_template_is_copy(shared, copy));

    // The flag says nothing about who frees the bytes.
    qz_template_set_mr_const(shared, 1);
    qz_template_set_mr_const(copy, 0);
    EXPECT_TRUE(qz_template_get_mr_const(shared));
    EXPECT_FALSE(qz_template_get_mr_const(copy));

    // Three deletes follow: the first leaves one reference to the original, the second frees the
    // copy without calling the release function, and only the third calls it.
    EXPECT_EQ(qz_template_get_num_refs(qz_template_retain(shared)), 2u);
    qz_template_delete(shared);
    qz_template_delete(copy);
    EXPECT_EQ(releases, 0);
    qz_template_delete(shared);
    EXPECT_EQ(releases, 1);
}

TEST(Template, ComparesStoredTypeAndSize)
{
    const uint8_t byte = 0;
    qz_template *empty = qz_template_create(67, nullptr, 0);
    // How a template holds its bytes plays no part in the comparison; the type and size decide
    // here.
    qz_template *other = qz_template_create_mr(67, nullptr, 0);
    qz_template *longer = qz_template_create(67, &byte, 1);
    EXPECT_TRUE(qz_template_is_copy(empty, other));
    EXPECT_FALSE(qz_template_is_copy(empty, longer));
    EXPECT_EQ(qz_template_get_data_size(longer), 1u);
    // Types 67 and 74 are both reported as 67, so this inequality shows that the stored code is
    // compared.
    qz_template_set_type(other, 74);
    EXPECT_FALSE(qz_template_is_copy(empty, other));
    for (qz_template *templ : {empty, other, longer})
        qz_template_delete(templ);
    // Null data is accepted with size 0 only; with any byte promised, creation fails.
    EXPECT_EQ(qz_template_create(67, nullptr, 1), nullptr);
}

TEST(Template, TypeCodes)
{
    // Two pairs convert in both directions, 67 with 72 and 74 with 75; the other codes pass
    // through unchanged. Reporting is a separate mapping: 73 is reported as 67 but has no fusion
    // counterpart.
    const struct {
        uint32_t stored, reported, to_fusion, from_fusion;
    } cases[] = {{1, 1, 1, 1},     {4, 1, 4, 4},     {5, 2, 5, 5},     {6, 3, 6, 6},     {67, 67, 72, 67},
                 {72, 72, 72, 67}, {73, 67, 73, 73}, {74, 67, 75, 74}, {75, 75, 75, 74}, {80, 80, 80, 80}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored);
        qz_template *templ = qz_template_create(c.stored, nullptr, 0);
        EXPECT_EQ(qz_template_get_type(templ), c.reported);
        EXPECT_EQ(qz_template_type_to_fusion(c.stored), c.to_fusion);
        EXPECT_EQ(qz_template_type_from_fusion(c.stored), c.from_fusion);
        // A code counts as fusion exactly when converting it back changes it, which holds for 72
        // and 75 in this table.
        EXPECT_EQ(qz_template_type_is_fusion(c.stored), c.from_fusion != c.stored);
        qz_template_delete(templ);
    }
}

TEST(Template, CreateSurvivesOutOfMemory)
{
    expect_survives_out_of_memory([] {
        const uint8_t byte = 1;
        qz_template *templ = qz_template_create(1, &byte, 1);
        // The outcome has to be noted before the delete, which also accepts the null of a failed
        // creation.
        const bool created = templ;
        qz_template_delete(templ);
        return created;
    });
}

} // namespace
