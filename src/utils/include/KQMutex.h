/*
 * The lock of every class-wide and per-object lock in the system: an OS mutex
 * of the error-checking kind with a hold count.
 *
 * KQMutex is NOT recursive, and it refuses misuse instead of hanging or
 * releasing another thread's lock:
 * - lock() by the thread that holds it throws KQSDKInternalException ("This
 *   thread is trying to do recursive locking."); the mutex stays held.
 * - unlock() by a thread that does not hold it (the mutex free, or held by
 *   another thread) throws KQSDKInternalException ("This thread holds more
 *   than one lock for the resource.") and changes nothing.
 * The hold count is read and written only by the holding thread.
 * Prefer the scoped guard StCriticalSection to paired calls.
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

  // State which lock a method expects its caller to hold (or not): each
  // throws KQSDKInternalException (the internal-error assertion) when the
  // calling thread holds the mutex (assertUnlocked) or does not
  // (assertLocked). Whether another thread holds it does not matter.
  void assertLocked() const;
  void assertUnlocked() const;

  KQMutex(const KQMutex&) = delete;
  KQMutex& operator=(const KQMutex&) = delete;

private:
  enum Holder { kNotHeld, kHeldByCaller, kHeldByOther };
  // Asks the OS mutex who holds it, without waiting.
  Holder holder() const;

  // Mutable: holder() briefly takes a free mutex to find it free.
  mutable kq_mutex_t mMutex;
  // 0 when free, 1 while held; only read or written with mMutex held.
  unsigned short mHoldCount;
};

#endif
