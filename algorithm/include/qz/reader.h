/* The reader: a host's sensor behind a table of four operations that the host supplies. The library
 * never makes one; the capture helpers (qz/capture.h) drive it. Counted as qz/finger.h describes. */
#pragma once

#include "qz/image.h"
#include "qz/result.h"

typedef struct qz_reader qz_reader;

/* The longest id or name a reader keeps; longer ones are cut. */
#define QZ_READER_MAX_STRING 127u

/* The events a reader delivers to the callback of capture_image. */
#define QZ_READER_EVENT_NOTICE_1 1u
#define QZ_READER_EVENT_NOTICE_2 2u
#define QZ_READER_EVENT_NOTICE_3 3u
#define QZ_READER_EVENT_IMAGE 4u /* the image's reference passes to the callback */
#define QZ_READER_EVENT_END 5u   /* the round is over */

/* Answers 0 to go on. An image, when there is one, belongs to the callback. */
typedef uint32_t (*qz_reader_callback)(uint32_t event, qz_image *image, void *user_data);

typedef struct qz_reader_ops {
    /* a and b pass through from qz_reader_capture_start and qz_reader_capture_stop. */
    qz_rc (*capture_start)(qz_reader *reader, uintptr_t a, uintptr_t b);
    qz_rc (*capture_stop)(qz_reader *reader, uintptr_t a, uintptr_t b);
    /* Delivers events one at a time until capture_cancel or the reader ends the round: 0 when it ended
     * normally, QZ_RC_CANCELLED after capture_cancel, QZ_RC_STOPPED when the reader stopped by itself, any
     * other code for a failure. The time-out's handling is the reader's. */
    qz_rc (*capture_image)(qz_reader *reader, qz_reader_callback callback, void *user_data,
                           uint32_t timeout_ms);
    /* Ends the running round soon; may be called from the callback or from another thread. */
    qz_rc (*capture_cancel)(qz_reader *reader);
} qz_reader_ops;

/* Copies the table and at most QZ_READER_MAX_STRING characters of id and name (NULL gives an empty
 * string); the context is the host's and is not owned. NULL without a table or when memory runs out. */
QZ_API qz_reader *qz_reader_create(const char *id, const char *name, uint32_t is_swipe, uint16_t width,
                                   uint16_t height, uint16_t hres, uint16_t vres, const qz_reader_ops *ops,
                                   void *context);
QZ_API qz_reader *qz_reader_retain(qz_reader *reader);
QZ_API void qz_reader_delete(qz_reader *reader);

QZ_API const char *qz_reader_get_id(const qz_reader *reader);
QZ_API const char *qz_reader_get_name(const qz_reader *reader);
/* Non-zero for a swipe sensor, 0 for an area sensor. */
QZ_API uint32_t qz_reader_is_swipe(const qz_reader *reader);
QZ_API uint16_t qz_reader_get_width(const qz_reader *reader);
QZ_API uint16_t qz_reader_get_height(const qz_reader *reader);
QZ_API uint16_t qz_reader_get_horizontal_resolution(const qz_reader *reader);
QZ_API uint16_t qz_reader_get_vertical_resolution(const qz_reader *reader);
QZ_API void *qz_reader_get_context(const qz_reader *reader);
/* The sensing area in square millimetres, rounded; a resolution of 0 takes the side in pixels as it is. */
QZ_API uint32_t qz_reader_get_image_area(const qz_reader *reader);

/* Each calls the reader's operation and answers its result: QZ_RC_INVALID_ARGUMENT without a reader,
 * QZ_RC_NOT_SUPPORTED when the host left the operation out. */
QZ_API qz_rc qz_reader_capture_start(qz_reader *reader, uintptr_t a, uintptr_t b);
QZ_API qz_rc qz_reader_capture_stop(qz_reader *reader, uintptr_t a, uintptr_t b);
QZ_API qz_rc qz_reader_capture_image(qz_reader *reader, qz_reader_callback callback, void *user_data,
                                     uint32_t timeout_ms);
QZ_API qz_rc qz_reader_capture_cancel(qz_reader *reader);
