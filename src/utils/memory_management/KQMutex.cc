// The non-recursive mutex with its hold count.
#include "KQMutex.h"

#include "KQException.h"
#include "kqos.h"

namespace {

const unsigned short kFree = 0;
const unsigned short kHeld = 1;

[[noreturn]] void throwLockMisuse(const char* message) {
  KQSDKInternalException failure(0);
  failure.SetMessage("%s", message);
  throw failure;
}

}  // namespace

KQMutex::KQMutex() : mHoldCount(kFree) { kq_mutex_init(&mMutex, nullptr); }

KQMutex::~KQMutex() { kq_mutex_destroy(&mMutex); }

KQMutex* KQMutex::createNEWInstance() { return new KQMutex(); }

void KQMutex::lock() {
  kq_mutex_lock(&mMutex);
  if (mHoldCount != kFree) {
    // The OS mutex let the holding thread in again; it stays held.
    throwLockMisuse("This thread is trying to do recursive locking.");
  }
  mHoldCount = kHeld;
}

int KQMutex::unlock() {
  if (mHoldCount != kHeld) {
    throwLockMisuse("This thread holds more than one lock for the resource.");
  }
  mHoldCount = kFree;
  return kq_mutex_unlock(&mMutex);
}
