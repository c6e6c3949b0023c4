/*
 * The lock of every class-wide and per-object lock in the system: an OS mutex
 * of the platform's default kind with a hold count.
 *
 * KQMutex is NOT recursive. A thread must never lock a KQMutex that it already
 * holds: on Linux the default mutex kind blocks that thread for good; where
 * the OS mutex lets it in again, lock() throws KQSDKInternalException ("This
 * thread is trying to do recursive locking.") and the mutex stays held. An
 * unlock() of a mutex that is not held once throws KQSDKInternalException
 * ("This thread holds more than one lock for the resource.") and changes
 * nothing. Prefer the scoped guard StCriticalSection to paired calls.
 *
 * Thread-safety: thread-safe (that is its purpose). Not copyable.
 */
#ifndef KQMUTEX_H
#define KQMUTEX_H

#include "KQUtilsExport.h"
#include "kq_threads.h"

class KQUTILS_API KQMutex {
public:
  KQMutex();
  ~KQMutex();

  // A new mutex on the heap; the caller deletes it.
  static KQMutex* createNEWInstance();

  void lock();
  // Returns the OS layer's unlock result.
  int unlock();

  // Mark which lock a method expects its caller to hold (or not); they check
  // nothing.
  void assertLocked() const {}
  void assertUnlocked() const {}

  KQMutex(const KQMutex&) = delete;
  KQMutex& operator=(const KQMutex&) = delete;

private:
  kq_mutex_t mMutex;
  // 0 when free, 1 while held; only read or written with mMutex held.
  unsigned short mHoldCount;
};

#endif
