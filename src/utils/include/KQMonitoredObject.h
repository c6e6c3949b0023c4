/*
 * Base of objects whose lifetime is shared through KQMonitoredPtr holders: an
 * intrusive reference count, 0 after construction. The last holder deletes the
 * object through its virtual destructor, so such objects live on the heap.
 *
 * Thread-safety: the count is atomic, so holders of one object may be made
 * and dropped on different threads; decCount's result tells exactly one
 * caller that it dropped the last count. The object's own state is guarded by
 * its owners. GetCount is a snapshot, not a basis for deciding to delete.
 */
#ifndef KQMONITOREDOBJECT_H
#define KQMONITOREDOBJECT_H

#include <atomic>

#include "KQUtilsExport.h"

class KQUTILS_API KQMonitoredObject {
public:
  KQMonitoredObject() : mCount(0) {}
  // A copy starts with the original's count.
  KQMonitoredObject(const KQMonitoredObject& other) : mCount(other.GetCount()) {}
  KQMonitoredObject& operator=(const KQMonitoredObject& other) {
    SetCount(other.GetCount());
    return *this;
  }
  virtual ~KQMonitoredObject();

  // Both return the new count.
  int incCount() { return mCount.fetch_add(1, std::memory_order_relaxed) + 1; }
  // Acquire-release: the caller that drops the last count sees every write
  // other holders made before dropping theirs.
  int decCount() { return mCount.fetch_sub(1, std::memory_order_acq_rel) - 1; }
  int GetCount() const { return mCount.load(std::memory_order_acquire); }
  void SetCount(int count) { mCount.store(count, std::memory_order_release); }

private:
  std::atomic<int> mCount;
};

#endif
