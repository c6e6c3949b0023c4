// Scoped lock of a KQMutex.
#include "StCriticalSection.h"

#include "KQMutex.h"

StCriticalSection::StCriticalSection(KQMutex* mutex) : mMutex(mutex) { mMutex->lock(); }

StCriticalSection::~StCriticalSection() {
  try {
    mMutex->unlock();
  } catch (...) {
    // Someone released the mutex inside the guarded block; a destructor
    // cannot report it, and the mutex is free either way.
  }
}
