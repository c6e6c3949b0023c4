/*
 * Loads the QDN library on first use and routes its init, socket creation and error-text calls
 * through function pointers kept in atomics. setQdnLib loads and binds under sMutex and publishes
 * the library handle last. Every caller checks that handle before calling through a pointer, and
 * unloadImplementingLib clears the handle first, then the pointers, then closes the library.
 */
#include "QdnRouter.h"

#include <errno.h>

#include "KQException.h"
#include "KQLogging.h"
#include "KQStringConversion.h"
#include "PluginPath.h"
#include "StCriticalSection.h"
#include "StMalloc.h"
#include "kqos.h"

// Null until a load succeeds; it is what tells every caller whether the entry points may be used.
std::atomic<void*> QdnRouter::sQDN_Lib{nullptr};
std::atomic<QdnRouter::InitFunction> QdnRouter::lib_Qdn_Init{nullptr};
std::atomic<QdnRouter::CreateFunction> QdnRouter::lib_Qdn_CreateDatagramSocket{nullptr};
std::atomic<QdnRouter::CreateFunction> QdnRouter::lib_Qdn_CreateStreamSocket{nullptr};
std::atomic<QdnRouter::ErrorTextFunction> QdnRouter::lib_Qdn_LastErrorText{nullptr};
KQMutex QdnRouter::sMutex;

namespace {

// Loading is told only while debug logging is on.
#define KQ_QDN_LOG(level, ...)                                                           \
  do {                                                                                   \
    if (KQLogging::isDebugLogging()) KQLogging::Log(level, KQLogging::CSO, __VA_ARGS__); \
  } while (0)

// Looks a symbol up in the loaded library and casts it to the function type; the result is null
// when the symbol is absent.
template <class Function>
Function bind(void* library, const char* name) {
  return reinterpret_cast<Function>(kq_dlsym(library, name));
}

}  // namespace

int QdnRouter::Qdn_Init(const char* address, char* outAddress, long profileRef) {
  // Loads the library on the first call, beside libKQCore when a file of that adjusted name is
  // there. If another thread loaded it meanwhile, setQdnLib reports kAlreadyLoaded, the handle is
  // set, and the call goes on to init.
  if (sQDN_Lib.load(std::memory_order_acquire) == nullptr) {
    StMalloc name(kq_adjustLibName(kQDN_LIBRARY_NAME, nullptr));
    if (name.Get() == nullptr) {
      KQOutOfMemException failure(ENOMEM);
      KQ_THROW_LOGGED(failure);
    }
    StMalloc path(pluginPath(static_cast<const char*>(name.Get())));
    const int result = setQdnLib(static_cast<const char*>(path.Get()));
    if (sQDN_Lib.load(std::memory_order_acquire) == nullptr) {
      // The load failed without throwing (no name, or a required symbol missing), so its status
      // code is returned instead of init's.
      return result;
    }
  }
  return lib_Qdn_Init.load(std::memory_order_acquire)(address, outAddress, profileRef);
}

// Fills buffer with the library's last error text. It returns false, with an empty buffer, when
// nothing is loaded, the library lacks that entry point, or the call reports no text.
bool QdnRouter::lastErrorText(char* buffer, int size) {
  if (buffer == nullptr || size <= 0) {
    return false;
  }
  buffer[0] = '\0';
  if (sQDN_Lib.load(std::memory_order_acquire) == nullptr) {
    return false;
  }
  const ErrorTextFunction text = lib_Qdn_LastErrorText.load(std::memory_order_acquire);
  if (text == nullptr || text(buffer, size) <= 0) {
    buffer[0] = '\0';
    return false;
  }
  // Terminated here as well: the text comes from outside this system.
  buffer[size - 1] = '\0';
  return buffer[0] != '\0';
}

// Returns kAlreadyLoaded, kNoName, kMissingSymbol or kLoaded; a library that cannot be opened
// raises KQPathNotFoundException instead.
int QdnRouter::setQdnLib(const char* path) {
  StCriticalSection guard(&sMutex);
  if (sQDN_Lib.load(std::memory_order_acquire) != nullptr) {
    return kAlreadyLoaded;
  }
  if (path == nullptr) {
    return kNoName;
  }
  // The writer formats message texts a second time.
  KQ_QDN_LOG(KQLogging::LEVEL_DEBUG, "Attempting to load QDN lib: \"%s\"", KQStringConversion::removePercent(path));
  void* library = kq_dlopen(path);
  if (library == nullptr) {
    KQ_QDN_LOG(KQLogging::LEVEL_WARN, "QDN lib not found! ");
    KQPathNotFoundException failure(0);
    failure.SetMessage("%s", "QDN_Cluster library not found!\n");
    KQ_THROW_LOGGED(failure);
  }
  KQ_QDN_LOG(KQLogging::LEVEL_DEBUG, "QDN lib: \"%s\" loaded successfully", KQStringConversion::removePercent(path));
  KQ_QDN_LOG(KQLogging::LEVEL_DEBUG, "Attempting to find QDN API symbols");

  // The entry points are stored before the check below; when one is missing, unloadImplementingLib
  // clears every pointer again and closes the library.
  const InitFunction init = bind<InitFunction>(library, kQDN_INIT_FUNC_NAME);
  lib_Qdn_Init.store(init, std::memory_order_release);
  const CreateFunction datagram = bind<CreateFunction>(library, kQDN_CREATEDATAGRAMSOCKET_FUNC_NAME);
  lib_Qdn_CreateDatagramSocket.store(datagram, std::memory_order_release);
  const CreateFunction stream = bind<CreateFunction>(library, kQDN_CREATESTREAMSOCKET_FUNC_NAME);
  lib_Qdn_CreateStreamSocket.store(stream, std::memory_order_release);
  if (init == nullptr || datagram == nullptr || stream == nullptr) {
    unloadImplementingLib(library);
    KQ_QDN_LOG(KQLogging::LEVEL_WARN, "QDN symbol look up failed! ");
    return kMissingSymbol;
  }
  // Optional: a library without it reports no reasons.
  lib_Qdn_LastErrorText.store(bind<ErrorTextFunction>(library, kQDN_LASTERRORTEXT_FUNC_NAME),
                              std::memory_order_release);
  // Published last: a reader that sees the library sees its entry points.
  sQDN_Lib.store(library, std::memory_order_release);
  KQ_QDN_LOG(KQLogging::LEVEL_DEBUG, "Required QDN symbol look up succeeded!");
  return kLoaded;
}

int QdnRouter::unloadImplementingLib(void* handle) {
  // Null unloads the published library; returns 0 when nothing is loaded, else what kq_dlclose
  // returns.
  void* library = handle != nullptr ? handle : sQDN_Lib.load(std::memory_order_acquire);
  if (library == nullptr) {
    return 0;
  }
  // The handle is cleared first, so a caller that checks it stops using the entry points before
  // they are nulled and the library is closed.
  sQDN_Lib.store(nullptr, std::memory_order_release);
  lib_Qdn_Init.store(nullptr, std::memory_order_release);
  lib_Qdn_CreateDatagramSocket.store(nullptr, std::memory_order_release);
  lib_Qdn_CreateStreamSocket.store(nullptr, std::memory_order_release);
  lib_Qdn_LastErrorText.store(nullptr, std::memory_order_release);
  return kq_dlclose(library);
}

KQConnection* QdnRouter::createStreamSocket() {
  // Null while no library is loaded; otherwise whatever the library's create function returns.
  if (sQDN_Lib.load(std::memory_order_acquire) == nullptr) {
    return nullptr;
  }
  return lib_Qdn_CreateStreamSocket.load(std::memory_order_acquire)();
}

KQConnection* QdnRouter::createDatagramSocket() {
  if (sQDN_Lib.load(std::memory_order_acquire) == nullptr) {
    return nullptr;
  }
  return lib_Qdn_CreateDatagramSocket.load(std::memory_order_acquire)();
}
