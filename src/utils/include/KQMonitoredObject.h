/*
 * Base of objects whose lifetime is shared through KQMonitoredPtr holders: an
 * intrusive reference count, 0 after construction. The last holder deletes the
 * object through its virtual destructor, so such objects live on the heap.
 *
 * Thread-safety: the count is a plain int; owners guard it.
 */
#ifndef KQMONITOREDOBJECT_H
#define KQMONITOREDOBJECT_H

#include "KQUtilsExport.h"

class KQUTILS_API KQMonitoredObject {
public:
  KQMonitoredObject() : mCount(0) {}
  virtual ~KQMonitoredObject();

  // Both return the new count.
  int incCount() { return ++mCount; }
  int decCount() { return --mCount; }
  int GetCount() const { return mCount; }
  void SetCount(int count) { mCount = count; }

private:
  int mCount;
};

#endif
