// The stand-in's entries: one per routed operation, under the name the router
// looks it up by, with the core function's exact types (from the router's
// list, so a drift fails to compile here as it does there). Each counts its
// call and forwards to the core of the process. A variant built without some
// entries hides them from the library's dynamic symbols (CMakeLists.txt), so
// the router finds them missing exactly as in a library that lacks them.
#include "InterceptCalls.h"
#include "KQInterceptControl.h"

using kqintercept::intercepted;

#define KQINTERCEPT_ENTRY(Op, Ret, Params, Args)                                       \
  extern "C" KQINTERCEPT_API Ret _I##Op Params;                                        \
  Ret _I##Op Params {                                                                   \
    return intercepted<Ret>(VIM_RoutedIndex::Op, [&]() -> Ret { return _##Op Args; }); \
  }
VIM_FOR_EACH_ROUTED_OPERATION(KQINTERCEPT_ENTRY)
#undef KQINTERCEPT_ENTRY

// The three entries whose names or forwards differ (VIM_RoutedOperations.h).
extern "C" {

// Takes the connection text alone; the stand-in opens for a XAM caller, as
// the router's own fall-back does.
KQINTERCEPT_API KQPool* _IKQPool_Open(const char* connectionString) {
  constexpr unsigned char kXamCaller = 1;
  return intercepted<KQPool*>(VIM_RoutedIndex::KQPool_Open,
                              [&]() -> KQPool* { return _KQPool_Open(connectionString, kXamCaller); });
}

KQINTERCEPT_API void _IKQPool_RegisterApplication(const char* name, const char* version) {
  intercepted<void>(VIM_RoutedIndex::KQPool_RegisterApplication,
                    [&] { _KQPool_RegisterApplication(name, version); });
}

// The one entry name without the leading underscore.
KQINTERCEPT_API void I_KQPool_GetCapabilityHelper(KQPool* pool, const char* name, const char* attribute, int size,
                                                  char* buffer, int* ioLen, RETURN_DATA_TYPE type) {
  intercepted<void>(VIM_RoutedIndex::KQPool_GetCapabilityHelper,
                    [&] { _KQPool_GetCapabilityHelper(pool, name, attribute, size, buffer, ioLen, type); });
}
}
