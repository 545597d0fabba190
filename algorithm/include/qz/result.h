/* Result codes. Two spaces exist; 0 is success and 9 is out-of-memory in both. */
#pragma once

#include "qz/api.h"

/* An API code (QZ_RC_*): what the qz_ operations answer. */
typedef uint32_t qz_rc;
/* An inner code (QZI_RC_*): what the image functions, formats, codecs and matchers answer. */
typedef uint32_t qzi_rc;

#define QZ_RC_OK 0u
#define QZ_RC_NOT_SUPPORTED 1u         /* type, resolution, FAR level or feature */
#define QZ_RC_INVALID_ARGUMENT 2u      /* missing, zero, out of range or mismatched */
#define QZ_RC_INVALID_DATA 3u          /* malformed template, record or block */
#define QZ_RC_INVALID_INPUT 4u         /* invalid matcher input, or a buffer too small */
#define QZ_RC_NOT_FOUND 6u             /* multitemplate instance or metadata absent */
#define QZ_RC_CANCELLED 7u             /* capture cancelled */
#define QZ_RC_STOPPED 8u               /* reader stopped, or enrolment ended with too little coverage */
#define QZ_RC_OUT_OF_MEMORY 9u         /* in both spaces */
#define QZ_RC_INTERNAL 17u             /* an inner failure without a closer meaning */
#define QZ_RC_SENSOR_NOT_SUPPORTED 18u /* no table for the session's sensor type and size */
#define QZ_RC_CAPACITY 19u             /* too large, nothing left to add, or all captures taken */

#define QZI_RC_INVALID_INPUT 1u      /* invalid matcher input, not a PNG file, or a libpng failure */
#define QZI_RC_CONVERSION_FAILED 3u  /* a template conversion could not be completed */
#define QZI_RC_INVALID_RECORD 4u     /* invalid record or TLV structure */
#define QZI_RC_INVALID_PARAMETER 5u  /* a field value out of range */
#define QZI_RC_DATA_OVERRUN 6u       /* data runs past the end of its container */
#define QZI_RC_FILE_OPEN 8u          /* a file could not be opened */
#define QZI_RC_RESERVED_ARGUMENT 11u /* a reserved argument was not zero */
#define QZI_RC_UNSUPPORTED 13u       /* unsupported format or request */
#define QZI_RC_INVALID_ARGUMENT 14u  /* bad argument or size */
#define QZI_RC_TOO_FEW_MINUTIAE 24u  /* extraction found too few minutiae */
#define QZI_RC_WORK_MEMORY 25u       /* match-on-card work memory too small */
#define QZI_RC_BUFFER_TOO_SMALL 26u  /* match-on-card output buffer too small */
#define QZI_RC_STORE_FAILED 27u      /* the match-on-card store callback failed */
#define QZI_RC_CORRUPT_REFERENCE 28u /* match-on-card reference corrupt */

/* The API code of an inner code; QZ_RC_INTERNAL when there is no closer one. */
QZ_API qz_rc qz_rc_convert_from_qzi(qzi_rc inner);

/* Checks a group of fresh allocations. Answers 0 when the first `count` pointers are all set;
 * otherwise frees all seven and answers QZ_RC_OUT_OF_MEMORY. Pass NULL in the unused places. */
QZ_API qzi_rc lib_memory_check(void *p0, void *p1, void *p2, void *p3, void *p4, void *p5, void *p6,
                               uint8_t count);
