/*
 * KQBackgroundMD5: feeds an MD5 context, moving the digest to a thread of
 * its own once an object proves large, so that a transfer that must digest
 * what it sends or receives moves the next bytes while the digest of the
 * last ones runs. The first besideAfter bytes are digested on the caller's
 * thread (a small object never pays for a thread); after that the bytes are
 * copied into a few slots of kSlotSize bytes that the thread digests in the
 * order they were added, so the caller's buffer is free again as soon as
 * update() returns, and update() waits only while every slot is still
 * waiting for the thread. When the slots or the thread cannot be had, the
 * digest stays on the caller's thread: the result is the same.
 *
 * Ownership: the MD5 context (KQMD5_Router) stays the caller's, and must
 * outlive the object. Until drain() returns the caller must not touch the
 * context; after drain() every byte given is in it. The destructor stops the
 * thread (what it has not digested yet is dropped) and frees the slots.
 *
 * Thread-safety: external synchronisation required: one thread updates and
 * drains, the object's own thread only digests.
 */
#ifndef KQBACKGROUNDMD5_H
#define KQBACKGROUNDMD5_H

#include <stddef.h>

#include "KQUtilsExport.h"
#include "kq_threads.h"

class KQUTILS_API KQBackgroundMD5 {
public:
  // Bytes of one slot: enough that handing a slot over costs little next to
  // digesting it, few enough that the slots stay in the processor's cache.
  static constexpr size_t kSlotSize = 256 * 1024;
  static constexpr int kSlotCount = 4;

  // Bytes digested on the caller's thread before the thread beside starts.
  static constexpr size_t kDefaultBesideAfter = 1024 * 1024;

  explicit KQBackgroundMD5(void* md5Context, size_t besideAfter = kDefaultBesideAfter);
  ~KQBackgroundMD5();

  // Adds length bytes to the digest.
  void update(const char* data, size_t length);
  // Waits until every byte given is in the context. Raises
  // KQSDKInternalException when the digest failed.
  void drain();
  // Whether the digest runs on the thread beside.
  bool isBeside() const { return mRunning; }

  KQBackgroundMD5(const KQBackgroundMD5&) = delete;
  KQBackgroundMD5& operator=(const KQBackgroundMD5&) = delete;

private:
  // Makes the slots and the thread; false when either fails.
  bool start();
  // Copies bytes into the slots for the thread.
  void add(const char* data, size_t length);
  static void* threadStart(void* self);
  void digestSlots();
  // Hands the slot being filled to the thread.
  void handOver();
  // Waits until the slot to fill next is free.
  void waitForFreeSlot();
  void stop();

  void* mContext;
  const size_t mBesideAfter;
  // Bytes digested on the caller's thread.
  size_t mDigestedHere;
  // The slots or the thread could not be had: no second try.
  bool mRefused;
  bool mRunning;
  char* mSlots[kSlotCount];
  size_t mFill[kSlotCount];
  // Bytes in the slot being filled (slot mHandedOver % kSlotCount).
  size_t mFilling;
  kq_thread_t mThread;
  // The counts and flags below are guarded by mMutex; mChanged is signalled
  // whenever one changes.
  kq_mutex_t mMutex;
  kq_cond_t mChanged;
  unsigned long mHandedOver;
  unsigned long mDigested;
  bool mStopping;
  bool mFailed;
};

#endif
