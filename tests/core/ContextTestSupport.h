// Clip and tag contexts for the cluster layer's tests. The cluster layer
// never reaches the clip behind a clip context (only the object model does),
// so these tests make clip contexts over a placeholder that is never used as
// a clip.
#ifndef CORE_TESTS_CONTEXTTESTSUPPORT_H
#define CORE_TESTS_CONTEXTTESTSUPPORT_H

#include <cstddef>
#include <memory>

#include "KQClipContext.h"
#include "KQStringBuffer.h"
#include "KQTagContext.h"

namespace contexttest {

inline KQClip& placeholderClip() {
  alignas(std::max_align_t) static unsigned char storage[64];
  return *reinterpret_cast<KQClip*>(storage);
}

inline std::unique_ptr<KQClipContext> clipContext(int sequence = 1, const char* host = "host",
                                                  const char* pool = "pool") {
  KQStringBuffer hostName(host);
  KQStringBuffer poolId(pool);
  return std::unique_ptr<KQClipContext>(new KQClipContext(placeholderClip(), hostName, sequence, poolId));
}

inline std::unique_ptr<KQTagContext> tagContext(const char* transactionId = "host/1/pool/1") {
  KQStringBuffer id(transactionId);
  return std::unique_ptr<KQTagContext>(new KQTagContext(nullptr, id));
}

}  // namespace contexttest

#endif
