/*
 * Holds a private heap copy of secret bytes and their length. Copying and assignment make
 * independent copies through assign(). Every release goes through clear(), which overwrites the
 * bytes with zeros via wipe() before freeing them, and an empty secret has a null pointer and
 * length 0.
 */
#include "KQProfileSecret.h"

#include <errno.h>

#include "KQException.h"
#include "kqos.h"

KQProfileSecret::KQProfileSecret() : mBytes(nullptr), mLength(0) {}

KQProfileSecret::KQProfileSecret(const void* bytes, int length) : KQProfileSecret() { assign(bytes, length); }

KQProfileSecret::KQProfileSecret(const KQProfileSecret& other) : KQProfileSecret() {
  assign(other.mBytes, other.mLength);
}

KQProfileSecret& KQProfileSecret::operator=(const KQProfileSecret& other) {
  if (this != &other) {
    assign(other.mBytes, other.mLength);
  }
  return *this;
}

KQProfileSecret::~KQProfileSecret() { clear(); }

void KQProfileSecret::assign(const void* bytes, int length) {
  // A null pointer or non-positive length empties the secret instead of failing.
  if (bytes == nullptr || length <= 0) {
    clear();
    return;
  }
  // The copy is made before the old secret goes, so a failed allocation
  // leaves the secret as it was.
  unsigned char* copy = static_cast<unsigned char*>(kq_malloc(static_cast<size_t>(length)));
  if (copy == nullptr) {
    KQOutOfMemException failure(ENOMEM);
    KQThrowLogged(failure, __FILE__, __LINE__);
  }
  kq_memcpy(copy, bytes, static_cast<size_t>(length));
  clear();
  mBytes = copy;
  mLength = length;
}

void KQProfileSecret::clear() {
  if (mBytes != nullptr) {
    wipe(mBytes, mLength);
    kq_free(mBytes);
  }
  mBytes = nullptr;
  mLength = 0;
}

bool KQProfileSecret::equals(const void* bytes, int length) const {
  if (bytes == nullptr) {
    // A null argument matches only an empty secret, whatever the length.
    return mBytes == nullptr;
  }
  return mBytes != nullptr && mLength == length && kq_memcmp(mBytes, bytes, static_cast<size_t>(length)) == 0;
}

void KQProfileSecret::wipe(void* bytes, int length) {
  // Writing through a volatile pointer keeps the zeroing from being optimized away before the
  // free.
  volatile unsigned char* at = static_cast<volatile unsigned char*>(bytes);
  for (int i = 0; i < length; ++i) {
    at[i] = 0;
  }
}
