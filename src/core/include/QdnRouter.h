/*
 * QdnRouter: the way to the optional local-cluster emulation library
 * (QdnLibInterface.h). It loads the library once, on the first
 * initialisation of an emulated cluster, binds its three entry points and
 * routes to them: Qdn_Init when a pool adds an emulated cluster, and the
 * socket creators for every address that begins with "QDNC". Nothing else
 * in the system knows the library; when it is absent, addresses that name
 * the emulation fail at cluster set-up.
 *
 * The library file, "libQDN_Cluster64.so", is looked for beside libKQCore
 * first (where the build and an installation put it) and on the library
 * search path second.
 *
 * Results of loading: kLoaded, kAlreadyLoaded, kNoName, kMissingSymbol. A
 * library without all three entry points is unloaded again, so the next
 * Qdn_Init tries anew; a loaded library stays loaded for the life of the
 * process. The fourth entry point, QDNLib_Qdn_LastErrorText, is bound when
 * the library offers it; a library without it works as before.
 *
 * Thread-safety: thread-safe. Loading and binding run under a class-wide
 * mutex; the entry points are published before the library handle, and
 * every reader reads the handle first. unloadImplementingLib must not race
 * with users of a loaded library, whose sockets must all be gone.
 */
#ifndef QDNROUTER_H
#define QDNROUTER_H

#include <atomic>

#include "KQCoreExport.h"
#include "KQMutex.h"
#include "QdnLibInterface.h"

class KQConnection;

class KQCORE_API QdnRouter {
public:
  static constexpr int kLoaded = 0;
  static constexpr int kAlreadyLoaded = 95;
  static constexpr int kNoName = 96;
  static constexpr int kMissingSymbol = 97;

  // The library's base name, and its entry points.
  static constexpr const char* kQDN_LIBRARY_NAME = "QDN_Cluster";
  static constexpr const char* kQDN_INIT_FUNC_NAME = "QDNLib_Qdn_Init";
  static constexpr const char* kQDN_CREATEDATAGRAMSOCKET_FUNC_NAME = "QDNLib_Qdn_CreateDatagramSocket";
  static constexpr const char* kQDN_CREATESTREAMSOCKET_FUNC_NAME = "QDNLib_Qdn_CreateStreamSocket";
  static constexpr const char* kQDN_LASTERRORTEXT_FUNC_NAME = "QDNLib_Qdn_LastErrorText";

  // Loads the library when none is loaded, then returns what the library's
  // Init returns for the emulated cluster named by address; outAddress holds
  // kQdnAddressBufferSize bytes. kNoName or kMissingSymbol when loading did
  // not succeed (the library's Init is then not called). A library file that
  // cannot be found or loaded raises KQPathNotFoundException
  // "QDN_Cluster library not found!\n".
  static int Qdn_Init(const char* address, char* outAddress, long profileRef);
  // The loaded library's reason for the calling thread's last failed
  // Qdn_Init, into buffer (size bytes, terminated); false, buffer empty,
  // when no library is loaded, it offers no reasons, or it knows none.
  static bool lastErrorText(char* buffer, int size);
  // Loads and binds the library at path (a file name alone is looked for on
  // the library search path): kLoaded, kAlreadyLoaded when one is loaded,
  // kNoName for null, kMissingSymbol (unloaded again); a file that cannot be
  // loaded raises KQPathNotFoundException "QDN_Cluster library not found!\n".
  static int setQdnLib(const char* path);
  // Unloads handle, or the loaded library when handle is null (0 when there
  // is none), and forgets the loaded library; kq_dlclose's result.
  static int unloadImplementingLib(void* handle);

  // A new, closed socket of the library, which the caller owns; null while
  // no library is loaded.
  static KQConnection* createStreamSocket();
  static KQConnection* createDatagramSocket();

  QdnRouter() = delete;

private:
  typedef int (*InitFunction)(const char*, char*, long);
  typedef KQConnection* (*CreateFunction)();
  typedef int (*ErrorTextFunction)(char*, int);

  static std::atomic<void*> sQDN_Lib;
  static std::atomic<InitFunction> lib_Qdn_Init;
  static std::atomic<CreateFunction> lib_Qdn_CreateDatagramSocket;
  static std::atomic<CreateFunction> lib_Qdn_CreateStreamSocket;
  static std::atomic<ErrorTextFunction> lib_Qdn_LastErrorText;  // null when not offered
  static KQMutex sMutex;
};

#endif
