// Holder of a reference-counted KQMonitoredObject.
#include "KQMonitoredPtr.h"

#include "KQException.h"
#include "KQMonitoredObject.h"

KQMonitoredPtr::KQMonitoredPtr() : mObject(nullptr) {}

// Each holder adds one to the object's count. A null object is held without counting.
KQMonitoredPtr::KQMonitoredPtr(KQMonitoredObject* object) : mObject(object) {
  if (mObject != nullptr) {
    mObject->incCount();
  }
}

KQMonitoredPtr::KQMonitoredPtr(const KQMonitoredPtr& other) : mObject(other.mObject) {
  if (mObject != nullptr) {
    mObject->incCount();
  }
}

KQMonitoredPtr::~KQMonitoredPtr() {
  // The holder whose decrement brings the count to zero deletes the object.
  if (mObject != nullptr && mObject->decCount() == 0) {
    delete mObject;
  }
}

KQMonitoredObject& KQMonitoredPtr::operator*() const {
  if (mObject == nullptr) {
    // Dereferencing an empty holder throws KQParameterException instead of using null.
    throw KQParameterException(0);
  }
  return *mObject;
}

KQMonitoredObject* KQMonitoredPtr::operator->() const {
  if (mObject == nullptr) {
    throw KQParameterException(0);
  }
  return mObject;
}
