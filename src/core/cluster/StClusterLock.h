/*
 * StClusterLock: takes a cluster's mutex for its scope when the lock flag of
 * the operation asks for it (set: the callee locks; clear: the caller already
 * holds it), so that an operation with a lock flag reads as one block.
 *
 * Thread-safety: a guard belongs to the thread that built it.
 */
#ifndef STCLUSTERLOCK_H
#define STCLUSTERLOCK_H

#include "ClusterInterface.h"
#include "KQMutex.h"

class StClusterLock {
public:
  StClusterLock(ClusterInterface* cluster, unsigned char lock)
      : mMutex(lock != 0 && cluster != nullptr ? cluster->getClusterMutex() : nullptr) {
    if (mMutex != nullptr) {
      mMutex->lock();
    }
  }
  ~StClusterLock() {
    if (mMutex != nullptr) {
      mMutex->unlock();
    }
  }

  StClusterLock(const StClusterLock&) = delete;
  StClusterLock& operator=(const StClusterLock&) = delete;

private:
  KQMutex* mMutex;
};

#endif
