/*
 * Exercises a session's two stores: numbered contexts, each with an optional destroy function, and
 * integer properties found by key. The fixture gives each test a new session, and the destroy
 * callback appends letters to a shared string, so both the fact and the order of destruction can
 * be compared. A null session stands for the process-wide property list, which outlives a session,
 * so the fixture clears it after each test.
 */
#include "qz/session.h"

#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "tests/support/failing_allocation.h"

namespace
{

// Context data are letters, and destroying one logs it.
char A = 'a', B = 'b', C = 'c';
// Shared by the tests and emptied in the fixture's constructor, because contexts left at the end
// of a test are still logged while the fixture is torn down.
std::string destroyed;

void log_destroy(void *letter)
{
    destroyed += *static_cast<char *>(letter);
}

struct Session : testing::Test {
    Session() { destroyed.clear(); }
    ~Session() override
    {
        // A test that gave up its session itself leaves null here.
        qz_session_delete(session);
        qz_session_clear_properties(nullptr);
    }

    qz_session *session = qz_session_create();
};

TEST_F(Session, LastDeleteDestroysContextsNewestFirst)
{
    qz_session_set_context(session, &A, 1, log_destroy);
    qz_session_set_context(session, &B, 2, log_destroy);
    // Slot 3 has no destroy function, so its letter must be missing from the log: only slots 4, 2
    // and 1 add to "cba".
    qz_session_set_context(session, &C, 3, nullptr);
    qz_session_set_context(session, &C, 4, log_destroy);
    qz_session_delete(qz_session_retain(session));
    EXPECT_EQ(destroyed, "");
    // The exchange clears the member first, so the fixture does not release the session a second
    // time.
    qz_session_delete(std::exchange(session, nullptr));
    EXPECT_EQ(destroyed, "cba");
}

TEST_F(Session, ContextIsDestroyedWhenReplacedByOtherDataOrRemoved)
{
    qz_session_set_context(session, &A, 1, log_destroy);
    qz_session_set_context(session, &C, 2, log_destroy);
    // Setting the pointer that the slot already holds must not destroy it, or the slot would be
    // left with dead data.
    qz_session_set_context(session, &A, 1, log_destroy);
    EXPECT_EQ(destroyed, "");
    qz_session_set_context(session, &B, 1, log_destroy);
    EXPECT_EQ(destroyed, "a");
    EXPECT_EQ(qz_session_get_context(session, 1), &B);
    qz_session_remove_context(session, 1);
    // The second removal finds an empty slot and must not destroy B again.
    qz_session_remove_context(session, 1);
    EXPECT_EQ(destroyed, "ab");
    EXPECT_EQ(qz_session_get_context(session, 1), nullptr);
    EXPECT_EQ(qz_session_get_context(session, 2), &C);
}

TEST_F(Session, FailedReplacementKeepsTheOldContext)
{
    qz_session_set_context(session, &A, 1, log_destroy);
    // Replacement needs memory, and it fails as long as this object is in scope. The null result
    // must leave A in place and destroy neither A nor B.
    const FailingAllocation failure;
    EXPECT_EQ(qz_session_set_context(session, &B, 1, log_destroy), nullptr);
    EXPECT_EQ(qz_session_get_context(session, 1), &A);
    EXPECT_EQ(destroyed, "");
}

TEST_F(Session, DestroyedDataMayRemoveItsOwnSlot)
{
    // The callback re-enters the session in the middle of a replacement and empties the slot being
    // filled. A must be found there afterwards, so the callback may see neither the old entry,
    // which would run it again, nor the new one, which it would remove.
    qz_session_set_context(session, session, 1, [](void *owner) {
        qz_session_remove_context(static_cast<qz_session *>(owner), 1);
    });
    qz_session_set_context(session, &A, 1, log_destroy);
    EXPECT_EQ(qz_session_get_context(session, 1), &A);
}

TEST_F(Session, OwnPropertyHidesTheProcessWideOne)
{
    EXPECT_EQ(qz_session_get_int(session, "k", -1), -1);
    qz_session_set_int(nullptr, "k", 1);
    EXPECT_EQ(qz_session_get_int(session, "k", -1), 1);
    qz_session_set_int(session, "k", 2);
    // A second set overwrites the value instead of adding an entry, so one clear below is enough
    // to uncover the process-wide 1.
    qz_session_set_int(session, "k", 3);
    EXPECT_EQ(qz_session_get_int(session, "k", -1), 3);
    EXPECT_EQ(qz_session_get_int(nullptr, "k", -1), 1);

    qz_session_clear_property(session, "k");
    qz_session_clear_property(session, "k");
    EXPECT_EQ(qz_session_get_int(session, "k", -1), 1);
    qz_session_set_int(session, "k", 4);
    // Clearing works on one list only: the session's 4 survives the removal of the process-wide
    // value.
    qz_session_clear_property(nullptr, "k");
    EXPECT_EQ(qz_session_get_int(session, "k", -1), 4);
    EXPECT_EQ(qz_session_get_int(nullptr, "k", -1), -1);
}

TEST_F(Session, KeysAreCopiedAndListsCanBeClearedAndRefilled)
{
    for (qz_session *list : {session, static_cast<qz_session *>(nullptr)}) {
        std::string key = "key";
        qz_session_set_int(list, key.c_str(), 1);
        // Changing the caller's string after the call must not rename the stored entry. It also
        // gives a key that differs in case alone and must be kept apart.
        key = "Key";
        qz_session_set_int(list, key.c_str(), 2);
        EXPECT_EQ(qz_session_get_int(list, "key", 0), 1);
        // A mere prefix of a stored key does not match.
        EXPECT_EQ(qz_session_get_int(list, "ke", 0), 0);
        qz_session_clear_properties(list);
        EXPECT_EQ(qz_session_get_int(list, "key", 0), 0);
        EXPECT_EQ(qz_session_set_int(list, "Key", 3), QZ_RC_OK);
        EXPECT_EQ(qz_session_get_int(list, "Key", 0), 3);
    }
}

TEST_F(Session, TypedAccessorsUseTheKeysThatHostsKnow)
{
    // Reading the value back through the generic getter ties each accessor pair to its literal
    // key; 7 differs from each default, so a set that stored nothing would show.
    const struct {
        const char *key;
        int32_t default_value;
        qz_rc (*set)(qz_session *, int32_t);
        int32_t (*get)(const qz_session *);
    } cases[] = {{"qz.algorithm.sensor_type", 0, qz_session_set_sensor_type, qz_session_get_sensor_type},
                 {"qz.algorithm.sensor_size", 0, qz_session_set_sensor_size, qz_session_get_sensor_size},
                 {"qz.algorithm.360", 1, qz_session_set_360_state, qz_session_get_360_state},
                 {"slice_rows", 96, qz_session_set_slice_rows, qz_session_get_slice_rows}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(c.get(session), c.default_value);
        EXPECT_EQ(c.set(session, 7), QZ_RC_OK);
        EXPECT_EQ(c.get(session), 7);
        EXPECT_EQ(qz_session_get_int(session, c.key, 0), 7);
    }
}

TEST_F(Session, FailedSetAddsNothing)
{
    expect_survives_out_of_memory([&] {
        const qz_rc rc = qz_session_set_int(session, "k", 1);
        if (rc != QZ_RC_OK) {
            EXPECT_EQ(rc, QZ_RC_OUT_OF_MEMORY);
            // The property list is itself a context of the session. When the first set fails, not
            // even an empty list may stay behind.
            EXPECT_EQ(qz_session_get_context(session, QZ_CONTEXT_PROPERTIES), nullptr);
        }
        return rc == QZ_RC_OK;
    });
}

} // namespace
