/*
 * Holder of a KQMonitoredObject: each holder adds one to the object's count,
 * and the holder that brings it back to 0 deletes the object. Dereferencing a
 * holder of nothing throws KQParameterException.
 *
 * Thread-safety: holders of one object may live on different threads (the
 * count is atomic); one holder is used by one thread at a time.
 */
#ifndef KQMONITOREDPTR_H
#define KQMONITOREDPTR_H

#include "KQUtilsExport.h"

class KQMonitoredObject;

class KQUTILS_API KQMonitoredPtr {
public:
  KQMonitoredPtr();
  explicit KQMonitoredPtr(KQMonitoredObject* object);
  KQMonitoredPtr(const KQMonitoredPtr& other);
  virtual ~KQMonitoredPtr();

  // Whether an object is held.
  operator unsigned char() const { return mObject != nullptr; }
  KQMonitoredObject& operator*() const;
  KQMonitoredObject* operator->() const;

  KQMonitoredPtr& operator=(const KQMonitoredPtr&) = delete;

private:
  KQMonitoredObject* mObject;
};

#endif
