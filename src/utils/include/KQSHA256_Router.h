/*
 * KQSHA256_Router: every SHA-256 of the system goes through it. Without an
 * outside SHA-256 library (see KQDigestLibInterface.h) it serves contexts
 * from the built-in KQSHA256_Impl; once setThirdPartySHA256Lib has loaded
 * one, new contexts come from the library (partial ones only when it offers
 * them). Either way completion writes the system's base-32 digest text. HMAC
 * always uses the built-in code. It also makes dummy content addresses.
 *
 * Context handles are opaque and remember the implementation that created
 * them: a context keeps being served by its creator, and a library is closed
 * only after its last context has been deleted, even when it is unloaded
 * earlier. The isPartial flags are kept for callers' symmetry; a handle
 * carries what it needs. scratch arguments: see KQSHA256_Impl.
 *
 * Thread-safety: thread-safe. Loading, unloading and context creation are
 * serialised by sMutex; a context is used by one thread at a time.
 */
#ifndef KQSHA256_ROUTER_H
#define KQSHA256_ROUTER_H

#include <stdint.h>

#include "KQLong.h"
#include "KQMutex.h"
#include "KQUtilsExport.h"

class KQDigestLibrary;

class KQUTILS_API KQSHA256_Router {
public:
  // setThirdPartySHA256Lib results.
  static constexpr int kLoaded = 0;
  static constexpr int kAlreadyLoaded = -2;
  static constexpr int kNoPath = -4;
  static constexpr int kMissingSymbol = -10;
  static constexpr int kNotFound = -11;

  // Loads the outside library at path. Never fails the caller: on any
  // failure the built-in SHA-256 stays in use (and a later call may try
  // again).
  static int setThirdPartySHA256Lib(const char* path);
  // Detaches the outside library; new contexts come from the built-in code.
  // The library is closed once its last context is deleted. The result of
  // kq_dlclose when it closes now, else 0.
  static int unloadImplementingLib();

  // A new context; NULL on failure (memory, or the library refused).
  static void* createContext();
  // A context resumed from a saved state (32 bytes) after processed bytes.
  // Throws KQParameterException for a NULL state or, when the built-in code
  // serves, a blockSize that is not positive.
  static void* createContext(const unsigned char* state, KQLong processed, int blockSize);
  // The library's result, or KQSHA256_Impl::KQSHA256_Input's.
  static int update(void* ctx, const void* data, unsigned int length, uint32_t* scratch, bool isPartial);
  // Finishes the digest and writes its text (see
  // KQSHA256_Impl::KQSHA256_ToString, whose exceptions it raises). The
  // library's result or the built-in one; out is left empty on failure.
  static int complete(void* ctx, char separator, char* out, int outLength, bool isPartial);
  // Deletes the context (NULL does nothing); the deletion's result.
  static int deleteContext(void* ctx, bool isPartial);
  // KQSHA256_Impl::KQSHA256_HMAC.
  static int KQSHA256_HMAC(const unsigned char* data, int dataLength, const unsigned char* key, int keyLength,
                           unsigned char out[32]);
  // As KQMD5_Router::makeDummy, with SHA-256 through this router. Returns 0.
  static int makeDummy(char* out, int outLength, char separator, uint32_t* scratch, const char* additional);

  // Unloads the outside library.
  ~KQSHA256_Router();

private:
  static KQDigestLibrary* sSHA256_Lib;
  static KQMutex sMutex;
};

#endif
