#include "VIM_Intercept_Router.h"

#include <array>
#include <atomic>
#include <memory>
#include <vector>

#include "KQLogging.h"
#include "KQMutex.h"
#include "StCriticalSection.h"
#include "kq_os.h"

namespace {

// A cell that was looked up and not found holds this address, so that a
// missing entry costs one look-up per loaded library, not one per call.
char sMissingEntry;

// The entry cells of one loaded library. Every load gets a fresh table, so a
// cell can never point into a library that was unloaded: a thread that read
// the old table before an unload writes only into that retired table.
struct InterceptTable {
  void* library = nullptr;
  std::array<std::atomic<void*>, kRoutedOperationCount> cells{};
};

std::atomic<InterceptTable*> sTable{nullptr};
std::atomic<long long> sLookups{0};
KQMutex sMutex;
// Unloaded tables stay allocated until the VIM itself is unloaded; a table is
// small and replacing the library is a test-only path.
std::vector<std::unique_ptr<InterceptTable>>& retiredTables() {
  static std::vector<std::unique_ptr<InterceptTable>> tables;
  return tables;
}

std::size_t indexOf(VIM_RoutedIndex op) { return static_cast<std::size_t>(op); }

template <class Entry>
Entry entryAs(void* entry) {
  return reinterpret_cast<Entry>(entry);
}

}  // namespace

void* VIM_Intercept_Router::route(VIM_RoutedIndex op, const char* entryName) {
  InterceptTable* table = sTable.load(std::memory_order_acquire);
  if (table == nullptr) return nullptr;
  std::atomic<void*>& cell = table->cells[indexOf(op)];
  void* entry = cell.load(std::memory_order_acquire);
  if (entry == nullptr) {
    entry = kq_dlsym(table->library, entryName);
    sLookups.fetch_add(1, std::memory_order_relaxed);
    if (entry == nullptr) entry = &sMissingEntry;
    cell.store(entry, std::memory_order_release);
  }
  return entry == &sMissingEntry ? nullptr : entry;
}

// The core function is named by its address with the row's exact type, so a
// row whose types drift from the core's declaration does not compile.
#define VIM_ROUTER_DEFINE(Op, Ret, Params, Args)                        \
  Ret VIM_Intercept_Router::Op Params {                                 \
    using Entry = Ret(*) Params;                                        \
    constexpr Entry core = &_##Op;                                      \
    if (void* entry = route(VIM_RoutedIndex::Op, "_I" #Op)) {           \
      return entryAs<Entry>(entry) Args;                                \
    }                                                                   \
    return core Args;                                                   \
  }
VIM_FOR_EACH_ROUTED_OPERATION(VIM_ROUTER_DEFINE)
#undef VIM_ROUTER_DEFINE

// The intercept's open takes the connection text alone. Without that entry
// the core opens the pool itself, and always as a XAM caller: a pool opened
// without the flag would later take the non-XAM paths in clips and tags.
KQPool* VIM_Intercept_Router::KQPool_Open(const char* connectionString) {
  using Entry = KQPool* (*)(const char*);
  if (void* entry = route(VIM_RoutedIndex::KQPool_Open, "_IKQPool_Open")) {
    return entryAs<Entry>(entry)(connectionString);
  }
  constexpr unsigned char kXamCaller = 1;
  return _KQPool_Open(connectionString, kXamCaller);
}

void VIM_Intercept_Router::KQPool_RegisterApplication(const char* name, const char* version) {
  using Entry = void (*)(const char*, const char*);
  if (void* entry = route(VIM_RoutedIndex::KQPool_RegisterApplication, "_IKQPool_RegisterApplication")) {
    entryAs<Entry>(entry)(name, version);
    return;
  }
  _KQPool_RegisterApplication(name, version);
}

void VIM_Intercept_Router::KQPool_GetCapabilityHelper(KQPool* pool, const char* name, const char* attribute,
                                                      int size, char* buffer, int* ioLen, RETURN_DATA_TYPE type) {
  using Entry = void (*)(KQPool*, const char*, const char*, int, char*, int*, RETURN_DATA_TYPE);
  if (void* entry = route(VIM_RoutedIndex::KQPool_GetCapabilityHelper, "I_KQPool_GetCapabilityHelper")) {
    entryAs<Entry>(entry)(pool, name, attribute, size, buffer, ioLen, type);
    return;
  }
  _KQPool_GetCapabilityHelper(pool, name, attribute, size, buffer, ioLen, type);
}

namespace {

int unloadLocked() {
  InterceptTable* table = sTable.exchange(nullptr, std::memory_order_acq_rel);
  if (table == nullptr) return 0;
  const int result = kq_dlclose(table->library);
  retiredTables().emplace_back(table);
  return result;
}

}  // namespace

int VIM_Intercept_Router::setLibPath(const char* path, unsigned char replace) {
  StCriticalSection guard(&sMutex);
  if (sTable.load(std::memory_order_acquire) != nullptr) {
    if (!replace) return kAlreadyLoaded;
    unloadLocked();
  }
  if (path == nullptr) return kNoPath;
  const bool logging = KQLogging::isDebugLogging();
  if (logging) {
    KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::LIB, "Attempting to load KQIntercept lib: \"%s\"", path);
  }
  void* library = kq_dlopen(path);
  if (library == nullptr) {
    if (logging) {
      KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::LIB, "KQIntercept lib not found! (Using all default API calls.)");
    }
    return kOpenFailed;
  }
  auto table = std::make_unique<InterceptTable>();
  table->library = library;
  sTable.store(table.release(), std::memory_order_release);
  if (logging) {
    KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::LIB, "Utilizing KQIntercept lib: \"%s\"", path);
  }
  return kLoaded;
}

int VIM_Intercept_Router::unloadImplementingLib() {
  StCriticalSection guard(&sMutex);
  return unloadLocked();
}

bool VIM_Intercept_Router::isLoaded() { return sTable.load(std::memory_order_acquire) != nullptr; }

VIM_Intercept_Router::EntryState VIM_Intercept_Router::entryState(VIM_RoutedIndex op) {
  InterceptTable* table = sTable.load(std::memory_order_acquire);
  if (table == nullptr) return EntryState::kUnresolved;
  void* entry = table->cells[indexOf(op)].load(std::memory_order_acquire);
  if (entry == nullptr) return EntryState::kUnresolved;
  return entry == &sMissingEntry ? EntryState::kMissing : EntryState::kFound;
}

long long VIM_Intercept_Router::lookupCount() { return sLookups.load(std::memory_order_relaxed); }

VIM_Intercept_Router::~VIM_Intercept_Router() { unloadImplementingLib(); }
