/*
 * Feeds bytes into an MD5 context through KQMD5_Router, first on the caller's thread and then,
 * once mBesideAfter bytes have been digested there, on a worker thread if one can be started. The
 * caller copies data into a ring of kSlotCount buffers of kSlotSize bytes, and the worker digests
 * them in the same order. The two sides share only the counters mHandedOver and mDigested, which
 * change under mMutex and are signalled through mChanged. drain waits until every handed-over slot
 * has been digested and reports any failure from the worker. stop ends the worker, so drain must
 * come first or pending slots are never digested.
 */
#include "KQBackgroundMD5.h"

#include "KQException.h"
#include "KQMD5_Router.h"
#include "kqos.h"

namespace {

// Holds the pipeline's mutex for a scope.
class StLocked {
public:
  explicit StLocked(kq_mutex_t* mutex) : mMutex(mutex) { kq_mutex_lock(mMutex); }
  ~StLocked() { kq_mutex_unlock(mMutex); }
  StLocked(const StLocked&) = delete;
  StLocked& operator=(const StLocked&) = delete;

private:
  kq_mutex_t* mMutex;
};

}  // namespace

// No thread exists yet; update starts one lazily once enough bytes have been digested directly.
KQBackgroundMD5::KQBackgroundMD5(void* md5Context, size_t besideAfter)
    : mContext(md5Context),
      mBesideAfter(besideAfter),
      mDigestedHere(0),
      mRefused(false),
      mRunning(false),
      mSlots(),
      mFill(),
      mFilling(0),
      mThread(),
      mHandedOver(0),
      mDigested(0),
      mStopping(false),
      mFailed(false) {
  kq_mutex_init(&mMutex, nullptr);
  kq_cond_init(&mChanged, nullptr);
}

// The worker is joined before the slots are freed, since it may still be reading one of them.
KQBackgroundMD5::~KQBackgroundMD5() {
  stop();
  for (char* slot : mSlots) {
    kq_free(slot);
  }
  kq_cond_destroy(&mChanged);
  kq_mutex_destroy(&mMutex);
}

void KQBackgroundMD5::update(const char* data, size_t length) {
  // The switch is tried once, when the direct count reaches mBesideAfter; with a besideAfter of 0,
  // the first update starts the thread. mRefused keeps a failed start from being retried, so all
  // later data is digested here.
  if (!mRunning && !mRefused && mDigestedHere >= mBesideAfter) {
    mRefused = !start();
  }
  // Once running, every byte goes through the slots, so the worker is the only writer to mContext
  // and the bytes keep their order.
  if (mRunning) {
    add(data, length);
    return;
  }
  // The router takes lengths of an unsigned int.
  const size_t kMostAtOnce = 1u << 30;
  while (length > 0) {
    const size_t piece = length < kMostAtOnce ? length : kMostAtOnce;
    KQMD5_Router::update(mContext, data, static_cast<unsigned int>(piece), false);
    mDigestedHere += piece;
    data += piece;
    length -= piece;
  }
}

bool KQBackgroundMD5::start() {
  // Slots are kept until the destructor, so a second start reuses them; if an allocation fails,
  // the slots already allocated stay and are freed there.
  for (char*& slot : mSlots) {
    if (slot == nullptr) {
      slot = static_cast<char*>(kq_malloc(kSlotSize));
    }
    if (slot == nullptr) {
      return false;
    }
  }
  // The thread receives this object, which must outlive the thread; the destructor joins it
  // through stop.
  if (kq_thread_create(&mThread, nullptr, threadStart, this) != 0) {
    return false;
  }
  mRunning = true;
  return true;
}

void* KQBackgroundMD5::threadStart(void* self) {
  static_cast<KQBackgroundMD5*>(self)->digestSlots();
  return nullptr;
}

void KQBackgroundMD5::digestSlots() {
  for (;;) {
    unsigned long next;
    {
      StLocked guard(&mMutex);
      while (mDigested == mHandedOver && !mStopping) {
        kq_cond_wait(&mChanged, &mMutex);
      }
      // The check comes after the wait, so slots still handed over when stop is called are
      // abandoned undigested.
      if (mStopping) {
        return;
      }
      next = mDigested;
    }
    // The digest runs outside the lock, so the caller can keep filling other slots;
    // waitForFreeSlot stops the caller from reaching this slot until mDigested moves past it.
    const int slot = static_cast<int>(next % kSlotCount);
    bool failed = false;
    try {
      KQMD5_Router::update(mContext, mSlots[slot], static_cast<unsigned int>(mFill[slot]), false);
    } catch (...) {
      // An exception is kept in mFailed rather than ending the thread, and drain reports it.
      failed = true;
    }
    StLocked guard(&mMutex);
    mFailed = mFailed || failed;
    ++mDigested;
    // Wakes both a caller waiting for a free slot and drain.
    kq_cond_broadcast(&mChanged);
  }
}

void KQBackgroundMD5::waitForFreeSlot() {
  StLocked guard(&mMutex);
  // The unsigned difference is the number of slots in flight and stays correct if the counters
  // wrap; at kSlotCount every slot is busy.
  while (mHandedOver - mDigested >= static_cast<unsigned long>(kSlotCount)) {
    kq_cond_wait(&mChanged, &mMutex);
  }
}

void KQBackgroundMD5::handOver() {
  const int slot = static_cast<int>(mHandedOver % kSlotCount);
  // mFill is written before the count goes up under the mutex, and the worker reads it only after
  // seeing that count.
  mFill[slot] = mFilling;
  mFilling = 0;
  StLocked guard(&mMutex);
  ++mHandedOver;
  kq_cond_broadcast(&mChanged);
}

void KQBackgroundMD5::add(const char* data, size_t length) {
  while (length > 0) {
    // The wait is needed only when a new slot is begun; a partly filled slot is already the
    // caller's.
    if (mFilling == 0) {
      waitForFreeSlot();
    }
    char* slot = mSlots[mHandedOver % kSlotCount];
    const size_t room = kSlotSize - mFilling;
    const size_t piece = length < room ? length : room;
    kq_memcpy(slot + mFilling, data, piece);
    mFilling += piece;
    data += piece;
    length -= piece;
    // Only a full slot is handed over here; a partial one waits for more data or for drain.
    if (mFilling == kSlotSize) {
      handOver();
    }
  }
}

void KQBackgroundMD5::drain() {
  if (!mRunning) {
    return;
  }
  // The partial last slot must be handed over too, or its bytes would be missing from the digest.
  if (mFilling > 0) {
    handOver();
  }
  bool failed;
  {
    StLocked guard(&mMutex);
    while (mDigested != mHandedOver) {
      kq_cond_wait(&mChanged, &mMutex);
    }
    failed = mFailed;
  }
  if (failed) {
    // mFailed is never cleared, so every later drain throws too.
    KQSDKInternalException::Throw(__FILE__, __LINE__, "the digest of the bytes sent");
  }
}

void KQBackgroundMD5::stop() {
  if (!mRunning) {
    return;
  }
  {
    StLocked guard(&mMutex);
    mStopping = true;
    kq_cond_broadcast(&mChanged);
  }
  kq_thread_join(mThread, 0, nullptr);
  mRunning = false;
}
