/*
 * vimStartXAsync: the shape of the eight asynchronous exported functions.
 * It makes a KVL_XAsync and registers it in the XAsync family first, so
 * that the callback, which may run before the start returns, can use the
 * handle it receives; then start(xasync) runs one start operation. When the
 * start fails the XAsync is ended again, nothing stays counted on the
 * target, the out-parameter is not written and the failure's status is
 * returned. A null out-parameter is refused with 1003 before anything is
 * made.
 *
 * Thread-safety: keeps no state.
 */
#ifndef VIM_XASYNCSTART_H
#define VIM_XASYNCSTART_H

#include <stdint.h>

#include "KVL_XAsync.h"
#include "VIM_EntryFrame.h"
#include "VIM_HandleRegistry.h"
#include "VIM_NewHandles.h"

// Ends an XAsync whose start failed; raises nothing.
void vimEndUnstartedXAsync(KVL_XAsync& xasync) noexcept;

template <class Start>
int vimStartXAsync(const char* entry, int64_t xopId, KVL_XAsync::Callback callback, int64_t* xasyncOut,
                   Start&& start) {
  return vimEntry(entry, [&] {
    if (xasyncOut == nullptr) {
      throw VIMInvalidParamException();
    }
    VIM_HandleRegistry& family = VIM_HandleRegistry::of(VIM_HandleFamily::XAsync);
    const int64_t handle = vimRegisterObject(VIM_HandleFamily::XAsync, new KVL_XAsync(xopId, callback));
    // Held until the handle is written: a callback that closes the XAsync
    // meanwhile does not end it under this call.
    VIM_HandlePin pin(family, handle);
    KVL_XAsync& xasync = *pin.get<KVL_XAsync>();
    try {
      start(xasync);
    } catch (...) {
      vimEndUnstartedXAsync(xasync);
      throw;
    }
    *xasyncOut = handle;
  });
}

#endif
