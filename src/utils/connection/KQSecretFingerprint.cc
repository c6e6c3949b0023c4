#include "KQSecretFingerprint.h"

#include <stdint.h>

#include "KQSHA256_Router.h"
#include "kqos.h"

namespace {

const int kFingerprintKeySize = 32;

// The key of this process's fingerprints: unknown outside it, so that a
// fingerprint seen in its memory does not let a secret be tried offline.
struct FingerprintKey {
  unsigned char bytes[kFingerprintKeySize];

  FingerprintKey() {
    if (kq_random_bytes(bytes, sizeof bytes) != 0) {
      // Without the system's random source the key is still this process's
      // own: its clock, its id and where its memory lies salt it.
      kq_memset(bytes, 0, sizeof bytes);
      const int64_t stamp = kq_timestamp();
      const pid_t pid = kq_getpid();
      const uintptr_t place = reinterpret_cast<uintptr_t>(this);
      kq_memcpy(bytes, &stamp, sizeof stamp);
      kq_memcpy(bytes + sizeof stamp, &pid, sizeof pid);
      kq_memcpy(bytes + sizeof stamp + sizeof pid, &place, sizeof place);
    }
  }
};

const FingerprintKey& fingerprintKey() {
  static const FingerprintKey key;
  return key;
}

}  // namespace

KQSecretFingerprint::KQSecretFingerprint() : mDigest(), mEmpty(true) {}

KQSecretFingerprint::KQSecretFingerprint(const void* bytes, int length) : KQSecretFingerprint() {
  if (bytes == nullptr || length <= 0) {
    return;
  }
  KQSHA256_Router::KQSHA256_HMAC(static_cast<const unsigned char*>(bytes), length, fingerprintKey().bytes,
                                 kFingerprintKeySize, mDigest);
  mEmpty = false;
}

bool KQSecretFingerprint::operator==(const KQSecretFingerprint& other) const {
  return mEmpty == other.mEmpty && kq_memcmp(mDigest, other.mDigest, sizeof mDigest) == 0;
}
