/*
 * A recursive mutex: the holding thread may lock it again and must unlock it
 * as often. No checks beyond those of the OS layer.
 *
 * Thread-safety: thread-safe. Not copyable.
 */
#ifndef KQRECURSIVEMUTEX_H
#define KQRECURSIVEMUTEX_H

#include "KQUtilsExport.h"
#include "kq_threads.h"

class KQUTILS_API KQRecursiveMutex {
public:
  KQRecursiveMutex();
  ~KQRecursiveMutex();

  // Both return the OS layer's result (0 on success).
  int lock();
  int unlock();

  KQRecursiveMutex(const KQRecursiveMutex&) = delete;
  KQRecursiveMutex& operator=(const KQRecursiveMutex&) = delete;

private:
  kq_mutex_t mMutex;
};

#endif
