/*
 * Private to the digest units: rendering the base-32 digest text shared by
 * MD5 and SHA-256, and raising the exceptions of the digest code logged with
 * their source position.
 *
 * Pure computation; safe from any thread.
 */
#ifndef KQDIGESTTEXT_H
#define KQDIGESTTEXT_H

#include "KQException.h"

namespace kq_digest_text {

// Bytes the text of groupCount groups needs, its NUL included.
int neededSize(int groupCount, char separator);

// Clears out over neededSize and writes the text of groupCount 8-byte groups
// of digest with the separator after the first group. The caller has checked
// the buffer.
void write(const unsigned char* digest, int groupCount, char separator, char* out);

// Builds an E with system error 0 and the message (none when NULL), logs it
// at file:line and throws it.
template <class E>
[[noreturn]] void throwLogged(const char* file, long line, const char* message) {
  E failure(0);
  if (message != nullptr) failure.SetMessage("%s", message);
  KQThrowLogged(failure, file, line);
}

}  // namespace kq_digest_text

#define KQ_DIGEST_THROW(ExceptionClass, message) \
  kq_digest_text::throwLogged<ExceptionClass>(__FILE__, __LINE__, message)

#endif
