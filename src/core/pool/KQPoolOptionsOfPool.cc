// Where the options by name meet a pool: the pool's setters and getters of
// its five options.
#include "KQPoolOptions.h"

#include "KQException.h"
#include "KQPool.h"

namespace {

// The options reach a pool through the const handle the application holds;
// setting them changes the pool itself.
KQPool& poolOf(const KQPool* pool) {
  if (pool == nullptr) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "inPool != NULL");
  }
  return *const_cast<KQPool*>(pool);
}

// The switches take the low 8 bits of the value.
unsigned char lowByte(int value) { return static_cast<unsigned char>(value & 0xFF); }

}  // namespace

void KQPoolOptions::set(const KQPool* pool, Option option, int value, unsigned char fromOverride) {
  KQPool& target = poolOf(pool);
  switch (option) {
    case kBufferSize:
      target.SetBufferSize(value, fromOverride);
      return;
    case kTimeout:
      target.SetTimeout(value, fromOverride);
      return;
    case kMulticlusterFailover:
      target.SetMulticlusterFailover(lowByte(value), fromOverride);
      return;
    case kCollisionAvoidance:
      target.SetDefaultCollisionAvoidance(lowByte(value), fromOverride);
      return;
    case kPrefetchSize:
      target.SetPrefetchSize(value, fromOverride);
      return;
  }
  KQSDKInternalException::Throw(__FILE__, __LINE__, "option < kOptionCount");
}

int KQPoolOptions::get(const KQPool* pool, Option option) {
  KQPool& target = poolOf(pool);
  switch (option) {
    case kBufferSize:
      return target.GetBufferSize();
    case kTimeout:
      return target.GetTimeout();
    case kMulticlusterFailover:
      return target.GetMulticlusterFailover();
    case kCollisionAvoidance:
      return target.GetDefaultCollisionAvoidance(1);
    case kPrefetchSize:
      return target.GetPrefetchSize();
  }
  KQSDKInternalException::Throw(__FILE__, __LINE__, "option < kOptionCount");
}
