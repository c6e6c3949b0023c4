// The non-recursive mutex with its hold count, on the error-checking kind.
#include "KQMutex.h"

#include <errno.h>

#include "KQException.h"
#include "kqos.h"

namespace {

const unsigned short kFree = 0;
const unsigned short kHeld = 1;

const char kRecursiveLock[] = "This thread is trying to do recursive locking.";
const char kForeignUnlock[] = "This thread holds more than one lock for the resource.";

// A deadline long past: a timed lock with it answers at once.
const struct timespec kAlreadyPast = {0, 0};

[[noreturn]] void throwLockMisuse(const char* message) {
  KQSDKInternalException failure(0);
  failure.SetMessage("%s", message);
  throw failure;
}

}  // namespace

KQMutex::KQMutex() : mHoldCount(kFree) {
  kq_mutexattr_t attr;
  kq_mutexattr_init(&attr);
  kq_mutexattr_settype(&attr, KQ_MUTEX_ERRORCHECK);
  kq_mutex_init(&mMutex, &attr);
  kq_mutexattr_destroy(&attr);
}

KQMutex::~KQMutex() { kq_mutex_destroy(&mMutex); }

KQMutex* KQMutex::createNEWInstance() { return new KQMutex(); }

KQMutex::Holder KQMutex::holder() const {
  switch (kq_mutex_timedlock(&mMutex, &kAlreadyPast)) {
    case EDEADLK:
      return kHeldByCaller;
    case 0:
      kq_mutex_unlock(&mMutex);
      return kNotHeld;
    default:
      // ETIMEDOUT: another thread holds it.
      return kHeldByOther;
  }
}

void KQMutex::lock() {
  if (kq_mutex_lock(&mMutex) == EDEADLK) {
    // The caller holds it already, and goes on holding it.
    throwLockMisuse(kRecursiveLock);
  }
  if (mHoldCount != kFree) {
    throwLockMisuse(kRecursiveLock);
  }
  mHoldCount = kHeld;
}

int KQMutex::unlock() {
  // Only the holder may touch the hold count; anyone else changes nothing.
  if (holder() != kHeldByCaller || mHoldCount != kHeld) {
    throwLockMisuse(kForeignUnlock);
  }
  mHoldCount = kFree;
  return kq_mutex_unlock(&mMutex);
}

void KQMutex::assertLocked() const {
  if (holder() != kHeldByCaller) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "the calling thread holds the mutex");
  }
}

void KQMutex::assertUnlocked() const {
  if (holder() == kHeldByCaller) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "the calling thread does not hold the mutex");
  }
}
