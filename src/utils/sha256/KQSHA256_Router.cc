// Routing of SHA-256 contexts between the built-in code and an outside library.
#include "KQSHA256_Router.h"

#include <memory>

#include "../md5/KQDigestLibrary.h"
#include "../md5/KQDummySeed.h"
#include "KQDigestLibInterface.h"
#include "KQException.h"
#include "KQSHA256_Impl.h"
#include "KQStringConversion.h"
#include "kqos.h"

namespace {

// Symbols looked up in the outside library; the description below lists them in this order.
const char kSHA256_CREATE_CONTEXT_FUNC_NAME[] = "SHA256Lib_CreateContext";
const char kSHA256_CREATE_PARTIAL_CONTEXT_FUNC_NAME[] = "SHA256Lib_CreatePartialContext";
const char kSHA256_UPDATE_FUNC_NAME[] = "SHA256Lib_Update";
const char kSHA256_FINAL_FUNC_NAME[] = "SHA256Lib_Final";
const char kSHA256_DELETE_CONTEXT_FUNC_NAME[] = "SHA256Lib_DeleteContext";

// Everything the shared loader needs for SHA-256: a label, the five symbols, the logging category
// and the router's own kNotFound and kMissingSymbol values.
const KQDigestLibrary::Description kSHA256Library = {
    "SHA256",
    {kSHA256_CREATE_CONTEXT_FUNC_NAME, kSHA256_CREATE_PARTIAL_CONTEXT_FUNC_NAME, kSHA256_UPDATE_FUNC_NAME,
     kSHA256_FINAL_FUNC_NAME, kSHA256_DELETE_CONTEXT_FUNC_NAME},
    KQLogging::SHA,
    KQSHA256_Router::kNotFound,
    KQSHA256_Router::kMissingSymbol};

// setThirdPartySHA256Lib passes the loader's result straight through, so these router codes must
// equal the loader's.
static_assert(KQSHA256_Router::kLoaded == KQDigestLibrary::kLoaded &&
                  KQSHA256_Router::kAlreadyLoaded == KQDigestLibrary::kAlreadyLoaded &&
                  KQSHA256_Router::kNoPath == KQDigestLibrary::kNoPath,
              "the router reports the loader's results");

// The type of the partial-context entry point, used to cast the looked-up symbol before it is
// called with the state and the processed count.
typedef decltype(&SHA256Lib_CreatePartialContext) CreatePartialSHA256Function;

// Deleter handed to wrap and dispose for contexts made by the built-in code; it always reports 0.
int deleteBuiltInSHA256(void* ctx) {
  KQSHA256_Impl::KQSHA256_DeleteContext(static_cast<SHA256Context*>(ctx));
  return 0;
}

// Lets makeDummy's unique_ptr dispose of the routed context if update or complete throws.
struct RoutedSHA256Deleter {
  void operator()(void* ctx) const { KQSHA256_Router::deleteContext(ctx, false); }
};

}  // namespace

// Library shared by every router; while it is null, new contexts come from the built-in code.
// sMutex is passed alongside it to load, unload and acquire.
KQDigestLibrary* KQSHA256_Router::sSHA256_Lib = nullptr;
KQMutex KQSHA256_Router::sMutex;

int KQSHA256_Router::setThirdPartySHA256Lib(const char* path) {
  return KQDigestLibrary::load(kSHA256Library, path, sMutex, sSHA256_Lib);
}

int KQSHA256_Router::unloadImplementingLib() { return KQDigestLibrary::unload(sMutex, sSHA256_Lib); }

// The library pointer is static, so destroying any router unloads it for all of them.
KQSHA256_Router::~KQSHA256_Router() { unloadImplementingLib(); }

// acquire yields the loaded library or null, and wrap records which one made the context, which is
// what update and complete test to route each call.
void* KQSHA256_Router::createContext() {
  KQDigestLibrary* library = KQDigestLibrary::acquire(sMutex, sSHA256_Lib);
  void* ctx = library != nullptr ? library->createContext() : KQSHA256_Impl::KQSHA256_CreateContext();
  return KQRoutedContext::wrap(library, ctx, deleteBuiltInSHA256);
}

void* KQSHA256_Router::createContext(const unsigned char* state, KQLong processed, int blockSize) {
  // A null state is refused before any library is acquired, so nothing needs releasing on this
  // path.
  if (state == nullptr) {
    KQParameterException failure(0);
    failure.addTrace("KQSHA256_Router::createContext(NULL,%s,%s)", KQStringConversion::toString(processed),
                     KQStringConversion::toString(blockSize));
    KQ_THROW_LOGGED(failure);
  }
  KQDigestLibrary* library = KQDigestLibrary::acquire(sMutex, sSHA256_Lib);
  // A library without the partial-context symbol is released again and the built-in code takes
  // over, so blockSize is checked only on that path.
  if (library != nullptr && !library->offers(KQDigestLibrary::kCreatePartialContext)) {
    library->release();
    library = nullptr;
  }
  if (library == nullptr) {
    return KQRoutedContext::wrap(nullptr, KQSHA256_Impl::KQSHA256_CreatePartialContext(state, processed, blockSize),
                                 deleteBuiltInSHA256);
  }
  const CreatePartialSHA256Function createPartial =
      reinterpret_cast<CreatePartialSHA256Function>(library->symbol(KQDigestLibrary::kCreatePartialContext));
  // The library entry gets only state and processed; blockSize is not passed on.
  return KQRoutedContext::wrap(library, createPartial(state, processed), deleteBuiltInSHA256);
}

// Library contexts ignore scratch, and isPartial is unused.
int KQSHA256_Router::update(void* ctx, const void* data, unsigned int length, uint32_t* scratch, bool /*isPartial*/) {
  KQRoutedContext* routed = static_cast<KQRoutedContext*>(ctx);
  if (routed->library != nullptr) return routed->library->update(routed->context, data, length);
  return KQSHA256_Impl::KQSHA256_Input(static_cast<SHA256Context*>(routed->context), data, length, scratch);
}

int KQSHA256_Router::complete(void* ctx, char separator, char* out, int outLength, bool /*isPartial*/) {
  KQRoutedContext* routed = static_cast<KQRoutedContext*>(ctx);
  if (routed->library == nullptr) {
    return KQSHA256_Impl::KQSHA256_Complete(static_cast<SHA256Context*>(routed->context), separator, out, outLength);
  }
  // Zero-filled; ToString runs on it even when finish fails.
  unsigned char digest[KQSHA256_Impl::kDigestSize] = {0};
  const int result = routed->library->finish(digest, routed->context);
  // ToString clears out, and throws for a NULL out or a short buffer, before the result is looked
  // at.
  KQSHA256_Impl::KQSHA256_ToString(digest, out, outLength, separator);
  // Without a digest the text of the cleared buffer would pass for one.
  if (result != 0) out[0] = 0;
  return result;
}

int KQSHA256_Router::deleteContext(void* ctx, bool /*isPartial*/) {
  return KQRoutedContext::dispose(static_cast<KQRoutedContext*>(ctx), deleteBuiltInSHA256);
}

// HMAC always uses the built-in code, even with a library loaded; the scratch value is discarded.
int KQSHA256_Router::KQSHA256_HMAC(const unsigned char* data, int dataLength, const unsigned char* key, int keyLength,
                                   unsigned char out[32]) {
  uint32_t scratch = 0;
  return KQSHA256_Impl::KQSHA256_HMAC(data, dataLength, key, keyLength, out, &scratch);
}

// Hashes the seed made by kq_dummy_seed::prepare into digest text in out. Always returns 0, also
// when no context could be made, and ignores the results of update and complete.
int KQSHA256_Router::makeDummy(char* out, int outLength, char separator, uint32_t* scratch, const char* additional) {
  char seed[kq_dummy_seed::kSeedSize];
  kq_dummy_seed::prepare(out, additional, kq_dummy_seed::kWithMessage, seed);
  std::unique_ptr<void, RoutedSHA256Deleter> ctx(createContext());
  if (!ctx) return 0;
  update(ctx.get(), seed, static_cast<unsigned int>(kq_strlen(seed)), scratch, false);
  complete(ctx.get(), separator, out, outLength, false);
  // Released before deleting so that the unique_ptr, there only for the throwing paths, does not
  // dispose of the context a second time.
  deleteContext(ctx.release(), false);
  return 0;
}
