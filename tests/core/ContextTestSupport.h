// Clip and tag contexts for the cluster layer's tests. The cluster layer
// never reaches the clip behind a clip context (only the object model does),
// so these tests make clip contexts over a placeholder that is never used as
// a clip.
#ifndef CORE_TESTS_CONTEXTTESTSUPPORT_H
#define CORE_TESTS_CONTEXTTESTSUPPORT_H

#include <cstddef>
#include <memory>

#include "KQClip.h"
#include "KQClipContext.h"
#include "KQPool.h"
#include "KQStringBuffer.h"
#include "KQTagContext.h"

namespace contexttest {

// The pool of the tests' clips: it has no cluster; tests set its server
// block size. It lives for the process.
inline KQPool& placeholderPool() {
  static KQPool* pool = new KQPool(0);
  return *pool;
}

// A tree clip in that pool that the tests' clip contexts belong to. It lives
// for the process.
class PlaceholderClip : public KQClipTree {
public:
  explicit PlaceholderClip(KQBasicStringBuffer& poolId) : KQClipTree(0, poolId) { mPool = &placeholderPool(); }
};

inline KQClip& placeholderClip() {
  static KQStringBuffer poolId("pool");
  static KQClip* clip = new PlaceholderClip(poolId);
  return *clip;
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
