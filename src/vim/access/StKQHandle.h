/*
 * StKQClip, StKQTag: a clip or tag opened or created through KQAPI_Access,
 * closed through it when the guard ends, on every path. The close of a guard
 * never throws: a refusal (a clip that still has open tags, or a failing
 * core) is logged at error level and the object stays open, so that the
 * failure of the operation in progress, if any, is the one reported.
 *
 * Ownership: the guard owns the object from construction (a null one is
 * allowed and closes nothing) until release(), which hands it back.
 *
 * Thread-safety: none of its own; one thread uses a guard.
 */
#ifndef STKQHANDLE_H
#define STKQHANDLE_H

#include "KQAPI_Access.h"
#include "KQLogging.h"
#include "VIM_Exception.h"

template <typename Object, void (*Close)(Object*)>
class StKQHandle {
 public:
  explicit StKQHandle(Object* object) noexcept : mObject(object) {}
  ~StKQHandle() {
    if (mObject == nullptr) return;
    int status = 0;
    try {
      Close(mObject);
      return;
    } catch (const VIM_Exception& e) {
      status = e.getStatus();
    } catch (...) {
      // No memory to convert or report the core's failure: still no throw.
    }
    try {
      KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP, "[KQAPI_Access] The handle %p was not closed (status %d)",
                     static_cast<void*>(mObject), status);
    } catch (...) {
      // Nothing is left to tell the caller through.
    }
  }

  Object* get() const noexcept { return mObject; }
  // The object, which the caller now closes; the guard holds none.
  Object* release() noexcept {
    Object* object = mObject;
    mObject = nullptr;
    return object;
  }

  StKQHandle(const StKQHandle&) = delete;
  StKQHandle& operator=(const StKQHandle&) = delete;

 private:
  Object* mObject;
};

using StKQClip = StKQHandle<KQClip, &KQAPI_Access::KQClip_Close>;
using StKQTag = StKQHandle<KQTag, &KQAPI_Access::KQTag_Close>;

#endif
