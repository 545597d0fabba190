/*
 * Keeps reference-counted records of users and of their fingers. A finger holds its own reference
 * to its user, taken at creation and given up on destruction. A finger without a user reads as
 * belonging to a shared anonymous user, so the getters and the comparison need no null case for
 * it.
 */
#include "qz/finger.h"

#include "algorithm/core/object.h"

struct qz_user {
    uint32_t refs;
    uint32_t id;
    uint16_t year_of_birth;
    uint32_t gender;
    void (*destroy)(qz_user *);
};

struct qz_finger {
    uint32_t refs;
    uint32_t position;
    // May be null; read it through qz_finger_get_user, which puts the anonymous user in its place.
    qz_user *user;
    uint32_t acquisition;
    void (*destroy)(qz_finger *);
};

namespace
{

// Static storage makes every field zero, so the anonymous user has id 0.
qz_user anonymous_user;
qz_finger anonymous_finger;

void qz_finger_destroy(qz_finger *finger)
{
    // Gives up the reference that qz_finger_create_acquisition took, before the record holding the
    // pointer goes.
    qz_user_delete(finger->user);
    free(finger);
}

} // namespace

qz_user *const QZ_USER_ANONYMOUS = &anonymous_user;
qz_finger *const QZ_FINGER_ANONYMOUS = &anonymous_finger;

qz_user *qz_user_create(uint32_t id)
{
    return qz_user_create_ext(id, 0, 0);
}

qz_user *qz_user_create_ext(uint32_t id, uint16_t year_of_birth, uint32_t gender)
{
    qz_user *user = object_create<qz_user>();
    if (!user)
        return nullptr;
    user->id = id;
    user->year_of_birth = year_of_birth;
    user->gender = gender;
    return user;
}

qz_user *qz_user_retain(qz_user *user)
{
    return object_retain(user);
}

void qz_user_delete(qz_user *user)
{
    object_delete(user);
}

qz_user *qz_user_copy(const qz_user *user)
{
    return qz_user_create_ext(user->id, user->year_of_birth, user->gender);
}

int qz_user_is_copy(const qz_user *a, const qz_user *b)
{
    // The id alone decides; year of birth and gender may differ.
    return a->id == b->id;
}

uint32_t qz_user_get_id(const qz_user *user)
{
    return user->id;
}

uint16_t qz_user_get_year_of_birth(const qz_user *user)
{
    return user->year_of_birth;
}

uint32_t qz_user_get_gender(const qz_user *user)
{
    return user->gender;
}

qz_finger *qz_finger_create(uint32_t position, qz_user *user)
{
    return qz_finger_create_acquisition(position, user, 0);
}

qz_finger *qz_finger_create_acquisition(uint32_t position, qz_user *user, uint32_t acquisition)
{
    qz_finger *finger = object_create(qz_finger_destroy);
    if (!finger)
        return nullptr;
    finger->position = position;
    // The finger takes its own reference, so the caller still has to delete the one it came with.
    finger->user = qz_user_retain(user);
    finger->acquisition = acquisition;
    return finger;
}

qz_finger *qz_finger_retain(qz_finger *finger)
{
    return object_retain(finger);
}

void qz_finger_delete(qz_finger *finger)
{
    object_delete(finger);
}

qz_finger *qz_finger_copy(const qz_finger *finger)
{
    // Copies the user too, so the new finger shares no record with the old one. A finger without a
    // user gets a copy of the anonymous one.
    qz_user *user = qz_user_copy(qz_finger_get_user(finger));
    if (!user)
        return nullptr;
    qz_finger *copy = qz_finger_create_acquisition(finger->position, user, finger->acquisition);
    // Drops the local reference whether or not the finger was created; on failure this keeps the
    // user copy from leaking.
    qz_user_delete(user);
    return copy;
}

int qz_finger_is_copy(const qz_finger *a, const qz_finger *b)
{
    return a->acquisition == b->acquisition && qz_finger_get_id(a) == qz_finger_get_id(b);
}

uint32_t qz_finger_get_position(const qz_finger *finger)
{
    return finger->position;
}

uint32_t qz_finger_get_acquisition(const qz_finger *finger)
{
    return finger->acquisition;
}

qz_user *qz_finger_get_user(const qz_finger *finger)
{
    return finger->user ? finger->user : &anonymous_user;
}

uint32_t qz_finger_get_user_id(const qz_finger *finger)
{
    return qz_finger_get_user(finger)->id;
}

uint64_t qz_finger_get_id(const qz_finger *finger)
{
    // The user id is widened before the shift and fills the upper half: user 3, position 2 gives 3
    // * 2^32 + 2.
    return uint64_t{qz_finger_get_user_id(finger)} << 32 | finger->position;
}
