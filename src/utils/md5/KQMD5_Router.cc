// Routing of MD5 contexts between the built-in code and an outside library.
#include "KQMD5_Router.h"

#include <memory>

#include "KQDigestLibInterface.h"
#include "KQDigestLibrary.h"
#include "KQDummySeed.h"
#include "KQMD5_Impl.h"
#include "kqos.h"

namespace {

// These are the entry-point names of the outside library, listed in kMD5Library.
const char kCREATE_CONTEXT_FUNC_NAME[] = "MD5Lib_CreateContext";
const char kCREATE_PARTIAL_CONTEXT_FUNC_NAME[] = "MD5Lib_CreatePartialContext";
const char kUPDATE_FUNC_NAME[] = "MD5Lib_Update";
const char kFINAL_FUNC_NAME[] = "MD5Lib_Final";
const char kDELETE_CONTEXT_FUNC_NAME[] = "MD5Lib_DeleteContext";

// Describes the library to KQDigestLibrary: its name, the five entry-point names, the logging
// category, and the codes for a library not found and for a missing symbol.
const KQDigestLibrary::Description kMD5Library = {"MD5",
                                                  {kCREATE_CONTEXT_FUNC_NAME, kCREATE_PARTIAL_CONTEXT_FUNC_NAME,
                                                   kUPDATE_FUNC_NAME, kFINAL_FUNC_NAME, kDELETE_CONTEXT_FUNC_NAME},
                                                  KQLogging::MD5,
                                                  KQMD5_Router::kNotFound,
                                                  KQMD5_Router::kMissingSymbol};

// setThirdPartyMd5Lib returns the loader's result unchanged, so the router's codes must equal the
// loader's.
static_assert(KQMD5_Router::kLoaded == KQDigestLibrary::kLoaded &&
                  KQMD5_Router::kAlreadyLoaded == KQDigestLibrary::kAlreadyLoaded &&
                  KQMD5_Router::kNoPath == KQDigestLibrary::kNoPath,
              "the router reports the loader's results");

// The looked-up symbol is called through the signature declared for MD5Lib_CreatePartialContext.
typedef decltype(&MD5Lib_CreatePartialContext) CreatePartialFunction;

// Frees a built-in context. It is passed along with every wrapped context and every dispose.
int deleteBuiltIn(void* ctx) { return KQMD5_Impl::KQMD5_DeleteContext(static_cast<KQMD5_CTX*>(ctx)); }

struct RoutedDeleter {
  // Lets a unique_ptr dispose a routed context through deleteContext.
  void operator()(void* ctx) const { KQMD5_Router::deleteContext(ctx, false); }
};

}  // namespace

KQDigestLibrary* KQMD5_Router::sMD5_Lib = nullptr;
KQMutex KQMD5_Router::sMutex;

int KQMD5_Router::setThirdPartyMd5Lib(const char* path) {
  // The library pointer and sMutex are static, so every router shares them; loading and unloading
  // both go through sMutex.
  return KQDigestLibrary::load(kMD5Library, path, sMutex, sMD5_Lib);
}

int KQMD5_Router::unloadImplementingLib() { return KQDigestLibrary::unload(sMutex, sMD5_Lib); }

// Because the library is shared, destroying any router unloads it for all routers.
KQMD5_Router::~KQMD5_Router() { unloadImplementingLib(); }

void* KQMD5_Router::createContext() {
  KQDigestLibrary* library = KQDigestLibrary::acquire(sMutex, sMD5_Lib);
  // With no library, the built-in code makes the context. The result is wrapped either way, so
  // update and complete choose their path by routed->library.
  void* ctx = library != nullptr ? library->createContext() : KQMD5_Impl::KQMD5_CreateContext();
  return KQRoutedContext::wrap(library, ctx, deleteBuiltIn);
}

void* KQMD5_Router::createContext(const char* stateText, KQLong processed, int blockSize) {
  // The state arrives from a cluster: whoever resumes it, a malformed one is
  // refused the same way.
  KQMD5_CTX probe;
  // probe is a stack context used only for this check. It is never updated or freed.
  KQMD5_Impl::stringToStateArray(stateText, &probe);

  KQDigestLibrary* library = KQDigestLibrary::acquire(sMutex, sMD5_Lib);
  // A library without the partial-context entry point is released, and the built-in code resumes
  // the state instead.
  if (library != nullptr && !library->offers(KQDigestLibrary::kCreatePartialContext)) {
    library->release();
    library = nullptr;
  }
  if (library == nullptr) {
    return KQRoutedContext::wrap(nullptr, KQMD5_Impl::KQMD5_CreatePartialContext(stateText, processed, blockSize),
                                 deleteBuiltIn);
  }
  const CreatePartialFunction createPartial =
      reinterpret_cast<CreatePartialFunction>(library->symbol(KQDigestLibrary::kCreatePartialContext));
  // The library gets only the state text and the processed count; blockSize is used only on the
  // built-in path.
  return KQRoutedContext::wrap(library, createPartial(stateText, processed), deleteBuiltIn);
}

void KQMD5_Router::update(void* ctx, const void* data, unsigned int length, bool /*isPartial*/) {
  // isPartial is ignored. Routing depends only on whether the wrapped context has a library.
  KQRoutedContext* routed = static_cast<KQRoutedContext*>(ctx);
  if (routed->library != nullptr) {
    routed->library->update(routed->context, data, length);
  } else {
    KQMD5_Impl::KQMD5_Update(static_cast<KQMD5_CTX*>(routed->context), data, length);
  }
}

int KQMD5_Router::complete(void* ctx, char separator, char* out, int outLength, bool /*isPartial*/) {
  KQRoutedContext* routed = static_cast<KQRoutedContext*>(ctx);
  if (routed->library == nullptr) {
    // The built-in path always returns 0; a refusal from KQMD5_Complete arrives as an exception.
    KQMD5_Impl::KQMD5_Complete(static_cast<KQMD5_CTX*>(routed->context), separator, out, outLength);
    return 0;
  }
  // The digest is zeroed so that a failing finish still leaves defined bytes for the text step.
  unsigned char digest[KQMD5_Impl::kDigestSize] = {0};
  const int result = routed->library->finish(digest, routed->context);
  KQMD5_Impl::KQMD5_ToString(digest, out, outLength, separator);
  // Without a digest the text of the cleared buffer would pass for one.
  if (result != 0) out[0] = 0;
  return result;
}

int KQMD5_Router::deleteContext(void* ctx, bool /*isPartial*/) {
  // dispose receives deleteBuiltIn for a context that the built-in code made.
  return KQRoutedContext::dispose(static_cast<KQRoutedContext*>(ctx), deleteBuiltIn);
}

int KQMD5_Router::KQMD5_HMAC(const unsigned char* data, int dataLength, const unsigned char* key, int keyLength,
                             unsigned char out[16]) {
  // HMAC always uses the built-in code, whatever library is loaded.
  return KQMD5_Impl::KQMD5_HMAC(data, dataLength, key, keyLength, out);
}

int KQMD5_Router::makeDummy(char* out, int outLength, char separator, const char* additional) {
  char seed[kq_dummy_seed::kSeedSize];
  kq_dummy_seed::prepare(out, additional, kq_dummy_seed::kWithMessage, seed);
  // RoutedDeleter disposes the context if update or complete throws.
  std::unique_ptr<void, RoutedDeleter> ctx(createContext());
  // When no context can be made, 0 is returned and no digest is written.
  if (!ctx) return 0;
  update(ctx.get(), seed, static_cast<unsigned int>(kq_strlen(seed)), false);
  complete(ctx.get(), separator, out, outLength, false);
  // The pointer is released before the explicit delete, so the context is disposed once and the
  // result of the delete is returned.
  return deleteContext(ctx.release(), false);
}
