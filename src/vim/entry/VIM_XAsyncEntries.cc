// The exported functions of the XAsync family: each resolves its handle in
// the family (1005 when it does not resolve) and asks the KVL_XAsync behind
// it.
#include <cstring>

#include "KQLogging.h"
#include "KVL_XAsync.h"
#include "VIM_API.h"
#include "VIM_EntryCalls.h"
#include "VIM_XAsyncStart.h"

namespace {

const VIM_HandleFamily kXAsync = VIM_HandleFamily::XAsync;

// A getter of one value of the XAsync, written out only when it succeeds.
template <class T, class Get>
int xasyncGet(const char* entry, int64_t xasync, T* out, Get&& get) {
  return vimCall<KVL_XAsync>(entry, kXAsync, xasync, [&](KVL_XAsync& x) {
    const T value = get(x);
    *out = value;
  });
}

}  // namespace

void vimEndUnstartedXAsync(KVL_XAsync& xasync) noexcept {
  try {
    // No longer pending: the close is accepted.
    xasync.setStatus(0);
    xasync.close();
  } catch (const VIM_Exception& e) {
    KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP, "[VIM API] Ending an unstarted XAsync failed: %d",
                   e.getStatus());
  } catch (...) {
    KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP, "[VIM API] Ending an unstarted XAsync failed");
  }
}

int VIM_XAsync_Close(int64_t xasync) {
  return vimEntry(__func__, [&] {
    if (xasync == 0) {
      return;
    }
    VIM_HandlePin pin(VIM_HandleRegistry::of(kXAsync), xasync);
    pin.get<KVL_XAsync>()->close();
  });
}

int VIM_XAsync_GetBytesRead(int64_t xasync, int64_t* countOut) {
  return xasyncGet(__func__, xasync, countOut, [](KVL_XAsync& x) { return x.getBytesRead(); });
}

int VIM_XAsync_GetBytesWritten(int64_t xasync, int64_t* countOut) {
  return xasyncGet(__func__, xasync, countOut, [](KVL_XAsync& x) { return x.getBytesWritten(); });
}

int VIM_XAsync_GetStatus(int64_t xasync, int* statusOut) {
  return xasyncGet(__func__, xasync, statusOut, [](KVL_XAsync& x) { return x.getStatus(); });
}

int VIM_XAsync_GetXOPID(int64_t xasync, int64_t* xopidOut) {
  return xasyncGet(__func__, xasync, xopidOut, [](KVL_XAsync& x) { return x.getXOPID(); });
}

int VIM_XAsync_GetXSet(int64_t xasync, int64_t* xsetOut) {
  return xasyncGet(__func__, xasync, xsetOut, [](KVL_XAsync& x) { return x.getXSet(); });
}

int VIM_XAsync_GetXStream(int64_t xasync, int64_t* xstreamOut) {
  return xasyncGet(__func__, xasync, xstreamOut, [](KVL_XAsync& x) { return x.getXStream(); });
}

int VIM_XAsync_GetXUID(int64_t xasync, char* xuidOut) {
  return vimCall<KVL_XAsync>(__func__, kXAsync, xasync, [&](KVL_XAsync& x) {
    char xuid[VIM_Interface::kXUIDSize] = {};
    x.getXUID(xuid);
    std::memcpy(xuidOut, xuid, sizeof(xuid));
  });
}

int VIM_XAsync_Halt(int64_t xasync) {
  return vimCall<KVL_XAsync>(__func__, kXAsync, xasync, [](KVL_XAsync& x) { x.halt(); });
}

// A polling loop logs its first poll only: the line is written while the
// flag is set, and the flag takes each answer. The flag is a plain exported
// byte; relaxed atomic access keeps its layout and makes the tolerated lost
// update between threads no data race.
int VIM_XAsync_IsComplete(int64_t xasync, unsigned char* resultOut) {
  const bool logLine = __atomic_load_n(&vLogAsyncIsComplete, __ATOMIC_RELAXED) != 0;
  return vimEntryFrame(__func__, logLine ? VIM_EntryLine::kWrite : VIM_EntryLine::kOmit, [&] {
    VIM_HandlePin pin(VIM_HandleRegistry::of(kXAsync), xasync);
    const bool complete = pin.get<KVL_XAsync>()->isComplete();
    *resultOut = complete ? 1 : 0;
    __atomic_store_n(&vLogAsyncIsComplete, static_cast<unsigned char>(complete ? 1 : 0), __ATOMIC_RELAXED);
  });
}
