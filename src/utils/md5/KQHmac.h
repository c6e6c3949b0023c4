/*
 * Private to the digest units: HMAC (RFC 2104, 64-byte blocks) over either
 * built-in digest. A hasher offers kDigestSize and start(), add(data,
 * length), end(digest) (returning the digest's result code) on a context of
 * its own.
 *
 * Pure computation; safe from any thread with a hasher per caller.
 */
#ifndef KQHMAC_H
#define KQHMAC_H

#include "kqos.h"

namespace kq_hmac {

const int kBlockSize = 64;
const unsigned char kInnerPad = 0x36;
const unsigned char kOuterPad = 0x5C;

// H(key ^ outer pad || H(key ^ inner pad || data)) into out; a key longer than
// a block is replaced by its digest. The result of the last digest.
template <class Hasher>
int compute(Hasher& hasher, const unsigned char* data, int dataLength, const unsigned char* key, int keyLength,
            unsigned char* out) {
  unsigned char keyDigest[Hasher::kDigestSize];
  if (keyLength > kBlockSize) {
    hasher.start();
    hasher.add(key, static_cast<unsigned int>(keyLength));
    hasher.end(keyDigest);
    key = keyDigest;
    keyLength = Hasher::kDigestSize;
  }
  unsigned char innerPad[kBlockSize] = {0};
  unsigned char outerPad[kBlockSize] = {0};
  if (keyLength > 0) {
    kq_memcpy(innerPad, key, static_cast<size_t>(keyLength));
    kq_memcpy(outerPad, key, static_cast<size_t>(keyLength));
  }
  for (int i = 0; i < kBlockSize; ++i) {
    innerPad[i] ^= kInnerPad;
    outerPad[i] ^= kOuterPad;
  }

  unsigned char innerDigest[Hasher::kDigestSize];
  hasher.start();
  hasher.add(innerPad, kBlockSize);
  if (dataLength > 0) hasher.add(data, static_cast<unsigned int>(dataLength));
  hasher.end(innerDigest);

  hasher.start();
  hasher.add(outerPad, kBlockSize);
  hasher.add(innerDigest, Hasher::kDigestSize);
  return hasher.end(out);
}

}  // namespace kq_hmac

#endif
