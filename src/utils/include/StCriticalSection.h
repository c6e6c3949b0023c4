/*
 * Scoped guard: locks a KQMutex when built and unlocks it when destroyed, on
 * every exit path. The mutex must outlive the guard and must not already be
 * held by the calling thread (KQMutex is not recursive).
 *
 * Thread-safety: a guard belongs to the thread that built it.
 */
#ifndef STCRITICALSECTION_H
#define STCRITICALSECTION_H

#include "KQUtilsExport.h"

class KQMutex;

class KQUTILS_API StCriticalSection {
public:
  explicit StCriticalSection(KQMutex* mutex);
  ~StCriticalSection();

  StCriticalSection(const StCriticalSection&) = delete;
  StCriticalSection& operator=(const StCriticalSection&) = delete;

private:
  KQMutex* mMutex;
};

#endif
