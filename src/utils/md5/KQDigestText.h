/*
 * Private to the digest units: rendering the base-32 digest text shared by
 * MD5 and SHA-256, and building the refusals of the digest code.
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

// The refusal of a caller's argument: system error 0 and the message (none
// when NULL).
KQSDKInternalException internalFailure(const char* message);

}  // namespace kq_digest_text

#endif
