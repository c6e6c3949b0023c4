/*
 * KQMD5_Router: every MD5 of the system goes through it. Without an outside
 * MD5 library (see KQDigestLibInterface.h) it serves contexts from the
 * built-in KQMD5_Impl; once setThirdPartyMd5Lib has loaded one, new contexts
 * come from the library (partial ones only when it offers them). Either way
 * completion writes the system's base-32 digest text. HMAC always uses the
 * built-in code. It also makes dummy content addresses.
 *
 * Context handles are opaque and remember the implementation that created
 * them: a context keeps being served by its creator, and a library is closed
 * only after its last context has been deleted, even when it is unloaded
 * earlier. The isPartial flags are kept for callers' symmetry; a handle
 * carries what it needs.
 *
 * Thread-safety: thread-safe. Loading, unloading and context creation are
 * serialised by sMutex; a context is used by one thread at a time.
 */
#ifndef KQMD5_ROUTER_H
#define KQMD5_ROUTER_H

#include "KQLong.h"
#include "KQMutex.h"
#include "KQUtilsExport.h"

class KQDigestLibrary;

class KQUTILS_API KQMD5_Router {
public:
  // setThirdPartyMd5Lib results.
  static constexpr int kLoaded = 0;
  static constexpr int kAlreadyLoaded = -2;
  static constexpr int kNoPath = -4;
  static constexpr int kMissingSymbol = -7;
  static constexpr int kNotFound = -8;

  // Loads the outside library at path. Never fails the caller: on any
  // failure the built-in MD5 stays in use (and a later call may try again).
  static int setThirdPartyMd5Lib(const char* path);
  // Detaches the outside library; new contexts come from the built-in code.
  // The library is closed once its last context is deleted. The result of
  // kq_dlclose when it closes now, else 0.
  static int unloadImplementingLib();

  // A new context; NULL on failure (memory, or the library refused).
  static void* createContext();
  // A context resumed from a saved-state text after processed bytes. Throws
  // KQParameterException for a malformed state text or, when the built-in
  // code serves, a blockSize that is not positive.
  static void* createContext(const char* stateText, KQLong processed, int blockSize);
  static void update(void* ctx, const void* data, unsigned int length, bool isPartial);
  // Finishes the digest and writes its text (see KQMD5_Impl::KQMD5_ToString,
  // whose exceptions it raises). The library's result, or 0 from the
  // built-in code; out is left empty when the library fails.
  static int complete(void* ctx, char separator, char* out, int outLength, bool isPartial);
  // Deletes the context (NULL does nothing); the deletion's result.
  static int deleteContext(void* ctx, bool isPartial);
  // KQMD5_Impl::KQMD5_HMAC.
  static int KQMD5_HMAC(const unsigned char* data, int dataLength, const unsigned char* key, int keyLength,
                        unsigned char out[16]);
  // Writes into out the digest text (with separator) of a fresh version-1
  // UUID text followed by additional (may be NULL); callers pass outLength
  // 65. Throws KQSDKInternalException for a NULL out ("outBuf is NULL.") or
  // additional text that makes the hashed text longer than 255 characters
  // ("vGuid len + inAdditional is >= sizeof vGuid.", out left empty). Out
  // stays empty when no context can be made. The deletion's result.
  static int makeDummy(char* out, int outLength, char separator, const char* additional);

  // Unloads the outside library.
  ~KQMD5_Router();

private:
  static KQDigestLibrary* sMD5_Lib;
  static KQMutex sMutex;
};

#endif
