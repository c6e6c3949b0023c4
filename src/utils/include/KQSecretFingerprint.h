/*
 * KQSecretFingerprint: what tells two credential secrets apart without
 * keeping either: an HMAC-SHA-256 of the secret's bytes under a key that
 * each process draws at random the first time it needs one. Pooled
 * connections are keyed with it, so that a connection authenticated with one
 * secret never serves a holder of another secret for the same profile name.
 *
 * A fingerprint means something only inside the process that made it: it is
 * compared, never stored, sent, logged or printed (nothing here writes it
 * anywhere). The empty fingerprint stands for no secret.
 *
 * Thread-safety: a value type; the process key is drawn once, thread-safe.
 */
#ifndef KQSECRETFINGERPRINT_H
#define KQSECRETFINGERPRINT_H

#include "KQUtilsExport.h"

class KQUTILS_API KQSecretFingerprint {
public:
  static constexpr int kSize = 32;

  // The fingerprint of no secret.
  KQSecretFingerprint();
  // The fingerprint of length bytes; null bytes or a length of 0 or less
  // are no secret.
  KQSecretFingerprint(const void* bytes, int length);

  bool isEmpty() const { return mEmpty; }
  bool operator==(const KQSecretFingerprint& other) const;
  bool operator!=(const KQSecretFingerprint& other) const { return !(*this == other); }

private:
  unsigned char mDigest[kSize];
  bool mEmpty;
};

#endif
