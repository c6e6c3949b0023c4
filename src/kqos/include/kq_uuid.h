/*
 * Time-based (version 1) UUIDs and the UUID clock (100-nanosecond ticks since
 * 1582-10-15 00:00 UTC).
 *
 * Thread-safe: the clock and random state are shared by the process and
 * serialised inside, so concurrent callers never receive the same time stamp.
 * The clock sequence is drawn from a generator of the layer's own: the
 * application's rand() sequence is neither reseeded nor advanced.
 */
#ifndef KQ_UUID_H
#define KQ_UUID_H

#include "kq_export.h"

#include <stdint.h>

KQOS_EXTERN_C_BEGIN

typedef struct kq_uuid_t {
  uint32_t time_low;
  uint16_t time_mid;
  uint16_t time_hi_and_version;
  uint8_t clock_seq_hi_and_reserved;
  uint8_t clock_seq_low;
  uint8_t node[6];
} kq_uuid_t;

/* Size of the buffer kq_uuid_to_string allocates. */
#define KQ_UUID_STRING_BUFFER 128
#define KQ_UUID_STRING_LENGTH 36

/* Fills *uuid; always returns 1. */
KQOS_API int kq_uuid_create(kq_uuid_t* uuid);
/* Allocates the text into *text (free with kq_uuid_string_free); returns its length, 0 without memory. */
KQOS_API int kq_uuid_to_string(const kq_uuid_t* uuid, char** text);
/* Frees *text and sets it to NULL; returns NULL. */
KQOS_API char* kq_uuid_string_free(char** text);

KQOS_API int native_uuid_create(kq_uuid_t* uuid);
KQOS_API int native_uuid_to_string(const kq_uuid_t* uuid, char** text);
KQOS_API char* native_uuid_string_free(char** text);

/* The current UUID clock reading. */
KQOS_API void kq_get_system_time(uint64_t* ticks);
/* Milliseconds since 1970-01-01 00:00 UTC. */
KQOS_API int64_t kq_timestamp(void);

KQOS_EXTERN_C_END

#endif
