// Loading, reference counting and context routing of outside digest libraries.
#include "KQDigestLibrary.h"

#include <new>
#include <type_traits>

#include "KQDigestLibInterface.h"
#include "KQMutex.h"
#include "KQStringConversion.h"
#include "StCriticalSection.h"
#include "kqos.h"

namespace {

// The entry points every library must have; the partial one is optional.
const KQDigestLibrary::EntryPoint kRequired[] = {KQDigestLibrary::kCreateContext, KQDigestLibrary::kUpdate,
                                                 KQDigestLibrary::kFinal, KQDigestLibrary::kDeleteContext};

// The same for both digests, so one set of types serves.
typedef decltype(&MD5Lib_CreateContext) CreateFunction;
// Entry points are stored as void* and called through these types; the asserts make a signature
// difference between MD5 and SHA-256 fail to compile, so one set of calls serves both digests.
typedef decltype(&MD5Lib_Update) UpdateFunction;
typedef decltype(&MD5Lib_Final) FinalFunction;
typedef decltype(&MD5Lib_DeleteContext) DeleteFunction;
static_assert(std::is_same<CreateFunction, decltype(&SHA256Lib_CreateContext)>::value, "one creation type");
static_assert(std::is_same<UpdateFunction, decltype(&SHA256Lib_Update)>::value, "one update type");
static_assert(std::is_same<FinalFunction, decltype(&SHA256Lib_Final)>::value, "one final type");
static_assert(std::is_same<DeleteFunction, decltype(&SHA256Lib_DeleteContext)>::value, "one deletion type");

// Loading is told only while debug logging is on.
#define KQ_LOAD_LOG(level, component, ...)                                          \
  do {                                                                              \
    if (KQLogging::isDebugLogging()) KQLogging::Log(level, component, __VA_ARGS__); \
  } while (0)

}  // namespace

KQDigestLibrary::KQDigestLibrary(void* handle, void* const (&entryPoints)[kEntryPointCount])
    : mHandle(handle), mReferences(1) {
  // A new library starts with one reference, which the router holds while the library is its
  // current one.
  for (int i = 0; i < kEntryPointCount; ++i) mEntryPoints[i] = entryPoints[i];
}

int KQDigestLibrary::load(const Description& description, const char* path, KQMutex& mutex, KQDigestLibrary*& current) {
  // The whole load runs under the mutex, so two concurrent loads cannot both open a library; an
  // existing library is reported before the path is checked.
  StCriticalSection guard(&mutex);
  if (current != nullptr) return kAlreadyLoaded;
  if (path == nullptr) return kNoPath;

  // The writer formats message texts a second time.
  const char* shownPath = KQLogging::isDebugLogging() ? KQStringConversion::removePercent(path) : path;
  KQ_LOAD_LOG(KQLogging::LEVEL_DEBUG, KQLogging::LIB, "Attempting to load %s lib: \"%s\"", description.name, shownPath);
  void* handle = kq_dlopen(path);
  if (handle == nullptr) {
    KQ_LOAD_LOG(KQLogging::LEVEL_WARN, KQLogging::LIB, "%s lib not found! Using internal %s algorithm instead.",
                description.name, description.name);
    return description.openFailure;
  }
  KQ_LOAD_LOG(KQLogging::LEVEL_DEBUG, KQLogging::LIB, "%s lib: \"%s\" loaded successfully", description.name,
              shownPath);

  KQ_LOAD_LOG(KQLogging::LEVEL_DEBUG, description.component, "Attempting to find %s API symbols", description.name);
  void* entryPoints[kEntryPointCount];
  // Every symbol is looked up, including the optional partial-context one.
  for (int i = 0; i < kEntryPointCount; ++i) entryPoints[i] = kq_dlsym(handle, description.symbols[i]);
  bool complete = true;
  // Only the four entry points in kRequired decide completeness; a missing partial-context symbol
  // is allowed.
  for (EntryPoint required : kRequired) complete = complete && entryPoints[required] != nullptr;
  if (!complete) {
    // The handle is closed, so a failed load leaves nothing open.
    kq_dlclose(handle);
    KQ_LOAD_LOG(KQLogging::LEVEL_WARN, description.component,
                "%s symbol look up failed! Using internal %s algorithm instead.", description.name, description.name);
    return description.symbolFailure;
  }
  KQ_LOAD_LOG(KQLogging::LEVEL_DEBUG, description.component, "Required %s symbol look up succeeded!", description.name);
  if (entryPoints[kCreatePartialContext] != nullptr) {
    KQ_LOAD_LOG(KQLogging::LEVEL_DEBUG, description.component,
                "Third party %s lib is implementing %sLib_CreatePartialContext function!", description.name,
                description.name);
  } else {
    KQ_LOAD_LOG(KQLogging::LEVEL_DEBUG, description.component,
                "Third party %s lib is NOT implementing %sLib_CreatePartialContext function!", description.name,
                description.name);
  }

  // nothrow new turns an allocation failure into a result code instead of an exception.
  KQDigestLibrary* library = new (std::nothrow) KQDigestLibrary(handle, entryPoints);
  if (library == nullptr) {
    // Treated like a library that cannot be used: the built-in code serves.
    kq_dlclose(handle);
    return description.openFailure;
  }
  // current is set only on success; every failure leaves it null.
  current = library;
  return kLoaded;
}

int KQDigestLibrary::unload(KQMutex& mutex, KQDigestLibrary*& current) {
  KQDigestLibrary* library;
  {
    StCriticalSection guard(&mutex);
    // current is cleared under the mutex, but the reference is released outside it, because
    // release may close the library. Contexts that still hold references keep the library open.
    library = current;
    current = nullptr;
  }
  return library != nullptr ? library->release() : 0;
}

KQDigestLibrary* KQDigestLibrary::acquire(KQMutex& mutex, KQDigestLibrary* const& current) {
  StCriticalSection guard(&mutex);
  KQDigestLibrary* library = current;
  // The reference is taken under the same mutex as unload, so the library cannot reach zero
  // between being read and being counted.
  if (library != nullptr) library->mReferences.fetch_add(1, std::memory_order_relaxed);
  return library;
}

int KQDigestLibrary::release() {
  // fetch_sub returns the old count, so 1 means this was the last reference. For example, current
  // plus two contexts gives 3; unload makes it 2, and the second dispose closes the library.
  if (mReferences.fetch_sub(1, std::memory_order_acq_rel) != 1) return 0;
  const int result = kq_dlclose(mHandle);
  // This deletion requires the object to come from load's new; no member is touched after it.
  delete this;
  return result;
}

void* KQDigestLibrary::createContext() const {
  return reinterpret_cast<CreateFunction>(mEntryPoints[kCreateContext])();
}

int KQDigestLibrary::update(void* ctx, const void* data, size_t length) const {
  return reinterpret_cast<UpdateFunction>(mEntryPoints[kUpdate])(ctx, data, length);
}

int KQDigestLibrary::finish(unsigned char* digest, void* ctx) const {
  return reinterpret_cast<FinalFunction>(mEntryPoints[kFinal])(digest, ctx);
}

int KQDigestLibrary::deleteContext(void* ctx) const {
  return reinterpret_cast<DeleteFunction>(mEntryPoints[kDeleteContext])(ctx);
}

KQRoutedContext* KQRoutedContext::wrap(KQDigestLibrary* library, void* context, int (*deleteBuiltIn)(void*)) {
  // The handle is raw kq_malloc memory whose two fields are assigned below and freed in dispose
  // with kq_free.
  KQRoutedContext* handle =
      context != nullptr ? static_cast<KQRoutedContext*>(kq_malloc(sizeof(KQRoutedContext))) : nullptr;
  if (handle == nullptr) {
    if (context != nullptr) {
      if (library != nullptr) {
        library->deleteContext(context);
      } else {
        deleteBuiltIn(context);
      }
    }
    // The library reference is released on every failure, so a caller never has to release it
    // after a NULL result.
    if (library != nullptr) library->release();
    return nullptr;
  }
  handle->library = library;
  handle->context = context;
  return handle;
}

int KQRoutedContext::dispose(KQRoutedContext* handle, int (*deleteBuiltIn)(void*)) {
  if (handle == nullptr) return 0;
  KQDigestLibrary* library = handle->library;
  // The context is deleted by whichever implementation created it, whatever library is current
  // now.
  const int result = library != nullptr ? library->deleteContext(handle->context) : deleteBuiltIn(handle->context);
  kq_free(handle);
  // The release comes last because it may close the library, whose deleteContext must already have
  // run.
  if (library != nullptr) library->release();
  return result;
}
