/*
 * KQReplaceableSingleton: the holder of a process-wide object that clean-up
 * (and a test) may replace while other threads use it, such as the
 * transaction factory and the connection manager.
 *
 * get() hands out a shared reference: an object that replace() removes lives
 * on until the last caller that took it lets go, so a caller never uses an
 * object that is being deleted. The object is created on first use, once per
 * installation: creation is decided under the holder's mutex.
 *
 * replace(offered) takes ownership of offered. With an object installed and
 * offered not null, offered is deleted and the installed object stays;
 * otherwise the installed object (if any) is removed and offered (which may
 * be null) is installed, so that after replace(nullptr) the next get()
 * creates a fresh object. Objects are deleted outside the mutex.
 *
 * Thread-safety: thread-safe. T's constructor and destructor must not use
 * the same holder.
 */
#ifndef KQREPLACEABLESINGLETON_H
#define KQREPLACEABLESINGLETON_H

#include <memory>

#include "KQMutex.h"
#include "StCriticalSection.h"

template <class T>
class KQReplaceableSingleton {
public:
  KQReplaceableSingleton() {}

  std::shared_ptr<T> get() {
    StCriticalSection guard(&mMutex);
    if (!mInstance) {
      mInstance.reset(new T());
    }
    return mInstance;
  }

  void replace(T* offered) {
    std::unique_ptr<T> refused;
    std::shared_ptr<T> removed;
    {
      StCriticalSection guard(&mMutex);
      if (offered != nullptr && mInstance) {
        refused.reset(offered);
      } else {
        removed.swap(mInstance);
        mInstance.reset(offered);
      }
    }
  }

  KQReplaceableSingleton(const KQReplaceableSingleton&) = delete;
  KQReplaceableSingleton& operator=(const KQReplaceableSingleton&) = delete;

private:
  KQMutex mMutex;
  std::shared_ptr<T> mInstance;
};

#endif
