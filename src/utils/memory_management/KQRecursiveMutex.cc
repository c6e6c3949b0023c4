// The recursive mutex: the OS layer's recursive family, unchecked.
#include "KQRecursiveMutex.h"

#include "kqos.h"

// The OS layer makes a recursive mutex from a null attribute.
KQRecursiveMutex::KQRecursiveMutex() { kq_recursive_mutex_init(&mMutex, nullptr); }

KQRecursiveMutex::~KQRecursiveMutex() { kq_recursive_mutex_destroy(&mMutex); }

int KQRecursiveMutex::lock() { return kq_recursive_mutex_lock(&mMutex); }

int KQRecursiveMutex::unlock() { return kq_recursive_mutex_unlock(&mMutex); }
