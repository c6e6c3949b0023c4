/*
 * KQErrorInfo: one thread's record of the last error it reported, kept by
 * KQError under a thread key. All fields read zero or null while the thread
 * has no last error.
 *
 * Ownership: the three texts are allocated with kq_malloc and belong to the
 * record; they stay valid until the owning thread's last error is set again,
 * cleared, or the thread ends. Callers never free them.
 *
 * Thread-safety: a record is read and written only by the thread that owns
 * it.
 */
#ifndef KQERRORINFO_H
#define KQERRORINFO_H

#include <stdint.h>

typedef struct KQErrorInfo {
  // Negative error code of the exception (see KQError for names and texts).
  int32_t errorCode;
  int32_t systemError;
  // The exception's trace lines joined by "<".
  char* trace;
  // The exception's message, or the code's table message, or "error=<code>";
  // followed by " (transid='<id>')" when the exception carried a transaction
  // id.
  char* message;
  // The code's symbolic name, or "-----" for a code without one.
  char* errorName;
  // 0 none, 1 network, 2 server, 3 client (KQException::ErrorClass).
  int16_t errorClass;
} KQErrorInfo;

#endif
