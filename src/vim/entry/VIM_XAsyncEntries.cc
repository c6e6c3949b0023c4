// The exported functions of the XAsync family. The asynchronous operation
// class comes with the VIM's worker threads; until then nothing is
// registered in the family and every call with a handle other than a close
// of 0 answers 1005.
#include "VIM_API.h"
#include "VIM_EntryCalls.h"

namespace {

const VIM_HandleFamily kXAsync = VIM_HandleFamily::XAsync;

// The answer of the operation behind a pinned XAsync handle.
bool xasyncIsComplete(const VIM_HandlePin&) { throw VIMInvalidHandleException(); }

}  // namespace

int VIM_XAsync_Close(int64_t xasync) {
  return vimEntry(__func__, [&] {
    if (xasync != 0) {
      vimNotBuiltYet(kXAsync, xasync);
    }
  });
}

int VIM_XAsync_GetBytesRead(int64_t xasync, int64_t*) {
  return vimEntry(__func__, [&] { vimNotBuiltYet(kXAsync, xasync); });
}

int VIM_XAsync_GetBytesWritten(int64_t xasync, int64_t*) {
  return vimEntry(__func__, [&] { vimNotBuiltYet(kXAsync, xasync); });
}

int VIM_XAsync_GetStatus(int64_t xasync, int*) {
  return vimEntry(__func__, [&] { vimNotBuiltYet(kXAsync, xasync); });
}

int VIM_XAsync_GetXOPID(int64_t xasync, int64_t*) {
  return vimEntry(__func__, [&] { vimNotBuiltYet(kXAsync, xasync); });
}

int VIM_XAsync_GetXSet(int64_t xasync, int64_t*) {
  return vimEntry(__func__, [&] { vimNotBuiltYet(kXAsync, xasync); });
}

int VIM_XAsync_GetXStream(int64_t xasync, int64_t*) {
  return vimEntry(__func__, [&] { vimNotBuiltYet(kXAsync, xasync); });
}

int VIM_XAsync_GetXUID(int64_t xasync, char*) {
  return vimEntry(__func__, [&] { vimNotBuiltYet(kXAsync, xasync); });
}

int VIM_XAsync_Halt(int64_t xasync) {
  return vimEntry(__func__, [&] { vimNotBuiltYet(kXAsync, xasync); });
}

// A polling loop logs its first poll only: the line is written while the
// flag is set, and the flag takes each answer. The flag is a plain exported
// byte; relaxed atomic access keeps its layout and makes the tolerated lost
// update between threads no data race.
int VIM_XAsync_IsComplete(int64_t xasync, unsigned char* resultOut) {
  const bool logLine = __atomic_load_n(&vLogAsyncIsComplete, __ATOMIC_RELAXED) != 0;
  return vimEntryFrame(__func__, logLine ? VIM_EntryLine::kWrite : VIM_EntryLine::kOmit, [&] {
    VIM_HandlePin pin(VIM_HandleRegistry::of(kXAsync), xasync);
    const bool complete = xasyncIsComplete(pin);
    *resultOut = complete ? 1 : 0;
    __atomic_store_n(&vLogAsyncIsComplete, static_cast<unsigned char>(complete ? 1 : 0), __ATOMIC_RELAXED);
  });
}
