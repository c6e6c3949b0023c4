/*
 * KQProfileSecret: the secret of a credential profile, which keys the HMAC a
 * connection authenticates with. It holds bytes of any value (zero bytes
 * included) and their count, never a terminated text, so that no secret is
 * cut short. Copies are independent; the bytes are wiped before their memory
 * is given back. Nothing here ever writes the bytes to a log or a message.
 *
 * Ownership: the object owns its copy of the bytes (kq_malloc).
 *
 * Thread-safety: external synchronization required (a cluster guards its own
 * secret with its secret mutex and hands out copies).
 */
#ifndef KQPROFILESECRET_H
#define KQPROFILESECRET_H

#include "KQCoreExport.h"

class KQCORE_API KQProfileSecret {
public:
  // No secret.
  KQProfileSecret();
  // A copy of length bytes; null bytes or a length of 0 or less give no
  // secret. KQOutOfMemException when the copy cannot be allocated.
  KQProfileSecret(const void* bytes, int length);
  KQProfileSecret(const KQProfileSecret& other);
  KQProfileSecret& operator=(const KQProfileSecret& other);
  ~KQProfileSecret();

  // Replaces the secret by a copy (the old bytes are wiped first); as the
  // constructor for null bytes or a length of 0 or less.
  void assign(const void* bytes, int length);
  // Wipes and frees the bytes: no secret.
  void clear();

  bool isEmpty() const { return mBytes == nullptr; }
  // The bytes (null when there is no secret) and their count (0 then).
  const unsigned char* data() const { return mBytes; }
  int length() const { return mLength; }
  // Same length and same bytes; null bytes match exactly when there is no
  // secret.
  bool equals(const void* bytes, int length) const;

  // Overwrites length bytes in a way the compiler keeps.
  static void wipe(void* bytes, int length);

private:
  unsigned char* mBytes;
  int mLength;
};

#endif
