/* The user and the finger that a template belongs to.
 *
 * Like all objects of the library they are counted: create and copy answer an object with one reference,
 * or NULL when memory runs out; retain answers its argument; retain and delete accept NULL; getters
 * borrow. Counts take no lock. */
#pragma once

#include "qz/api.h"

typedef struct qz_user qz_user;
typedef struct qz_finger qz_finger;

/* Static objects with every value 0; never counted or destroyed. */
QZ_API qz_user *const QZ_USER_ANONYMOUS;
QZ_API qz_finger *const QZ_FINGER_ANONYMOUS;

QZ_API qz_user *qz_user_create(uint32_t id);
QZ_API qz_user *qz_user_create_ext(uint32_t id, uint16_t year_of_birth, uint32_t gender);
QZ_API qz_user *qz_user_retain(qz_user *user);
QZ_API void qz_user_delete(qz_user *user);
QZ_API qz_user *qz_user_copy(const qz_user *user);
/* 1 when the ids are equal. */
QZ_API int qz_user_is_copy(const qz_user *a, const qz_user *b);
QZ_API uint32_t qz_user_get_id(const qz_user *user);
QZ_API uint16_t qz_user_get_year_of_birth(const qz_user *user);
QZ_API uint32_t qz_user_get_gender(const qz_user *user);

/* The finger retains its user; NULL means the anonymous one. */
QZ_API qz_finger *qz_finger_create(uint32_t position, qz_user *user);
QZ_API qz_finger *qz_finger_create_acquisition(uint32_t position, qz_user *user, uint32_t acquisition);
QZ_API qz_finger *qz_finger_retain(qz_finger *finger);
QZ_API void qz_finger_delete(qz_finger *finger);
/* Copies the user too, even the anonymous one. */
QZ_API qz_finger *qz_finger_copy(const qz_finger *finger);
/* 1 when position, acquisition and user id are equal. */
QZ_API int qz_finger_is_copy(const qz_finger *a, const qz_finger *b);
QZ_API uint32_t qz_finger_get_position(const qz_finger *finger);
QZ_API uint32_t qz_finger_get_acquisition(const qz_finger *finger);
/* Never NULL. */
QZ_API qz_user *qz_finger_get_user(const qz_finger *finger);
QZ_API uint32_t qz_finger_get_user_id(const qz_finger *finger);
/* The user id in the high half, the position in the low half. */
QZ_API uint64_t qz_finger_get_id(const qz_finger *finger);
