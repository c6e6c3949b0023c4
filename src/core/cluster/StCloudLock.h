/*
 * StCloudLock: the cloud mutex held by this thread for the guard's scope,
 * either taken by the guard or already held by its caller (adopted). The
 * holder may let go of it around a wait for the network (StCloudUnlock) and
 * has it back before going on; a guard that adopted the mutex leaves it held
 * for its caller, one that took it releases it.
 *
 * Thread-safety: a guard belongs to the thread that built it.
 */
#ifndef STCLOUDLOCK_H
#define STCLOUDLOCK_H

#include "KQMutex.h"

class StCloudLock {
public:
  StCloudLock(KQMutex& mutex, bool alreadyHeld) : mMutex(mutex), mAdopted(alreadyHeld), mHeld(true) {
    if (!mAdopted) {
      mMutex.lock();
    }
  }
  ~StCloudLock() {
    if (mAdopted && !mHeld) {
      mMutex.lock();
    } else if (!mAdopted && mHeld) {
      mMutex.unlock();
    }
  }
  void release() {
    mMutex.unlock();
    mHeld = false;
  }
  void reacquire() {
    mMutex.lock();
    mHeld = true;
  }

  StCloudLock(const StCloudLock&) = delete;
  StCloudLock& operator=(const StCloudLock&) = delete;

private:
  KQMutex& mMutex;
  bool mAdopted;
  bool mHeld;
};

// Lets go of the cloud mutex for its scope and takes it back on every exit.
class StCloudUnlock {
public:
  explicit StCloudUnlock(StCloudLock& held) : mHeld(held) { mHeld.release(); }
  ~StCloudUnlock() { mHeld.reacquire(); }

  StCloudUnlock(const StCloudUnlock&) = delete;
  StCloudUnlock& operator=(const StCloudUnlock&) = delete;

private:
  StCloudLock& mHeld;
};

#endif
