/*
 * Loads the VIM with the dynamic loader and fills its table by symbol lookup, then keeps one
 * default instance for the process. load reports the first absent name; xamDefaultVim runs it once
 * and replays the outcome.
 */
#include "XamVim.h"

#include "kqos.h"

XamVim::XamVim(void* library, const char* file) : mLibrary(library), mFile(file), mEntries() {}

XamVim::~XamVim() {
  kq_dlclose(mLibrary);
}

std::unique_ptr<XamVim> XamVim::load(const char* file, XamLoadFailure* failure) {
  XamLoadFailure ignored;
  // A null failure still gives the code below somewhere to write its reason, a local that is then
  // dropped.
  XamLoadFailure& why = failure != nullptr ? *failure : ignored;
  if (file == nullptr) {
    why.status = kXamStatusVimNotFound;
    why.message = "no VIM file named";
    return nullptr;
  }
  void* library = kq_dlopen(file);
  if (library == nullptr) {
    const char* reason = kq_dlerror();
    why.status = kXamStatusVimNotFound;
    why.message = std::string("cannot load the VIM ") + file + ": " + (reason != nullptr ? reason : "unknown reason");
    return nullptr;
  }
  // From here the destructor unloads the library on every way out.
  std::unique_ptr<XamVim> vim(new XamVim(library, file));
  const char* missing = nullptr;
// Each expansion looks up one name only while none has failed, so missing keeps the first absent
// name and later lookups are skipped.
#define XAM_VIM_RESOLVE(name)                                                         \
  if (missing == nullptr) {                                                           \
    vim->mEntries.name = reinterpret_cast<decltype(&::name)>(kq_dlsym(library, #name)); \
    if (vim->mEntries.name == nullptr) {                                              \
      missing = #name;                                                                \
    }                                                                                 \
  }
  VIM_FOR_EACH_ENTRY_POINT(XAM_VIM_RESOLVE)
#undef XAM_VIM_RESOLVE
  if (missing == nullptr) {
    // The flag is resolved after the functions, by hand, since it is an unsigned char and not a
    // function of the entry-point list.
    vim->mEntries.vLogAsyncIsComplete = static_cast<unsigned char*>(kq_dlsym(library, "vLogAsyncIsComplete"));
    if (vim->mEntries.vLogAsyncIsComplete == nullptr) {
      missing = "vLogAsyncIsComplete";
    }
  }
  if (missing != nullptr) {
    why.status = kXamStatusVimSymbolNotFound;
    why.message = std::string("the VIM ") + file + " lacks " + missing;
    return nullptr;
  }
  return vim;
}

const XamVim* xamDefaultVim(XamLoadFailure* failure) {
  struct DefaultVim {
    // Never unloaded: handles the application still holds point into it.
    XamVim* vim = nullptr;
    XamLoadFailure failure;
  };
  // A function-local static is initialised once even when first calls race, so the load runs once
  // and its failure is copied out on every later call.
  static const DefaultVim sDefault = [] {
    DefaultVim loaded;
    loaded.vim = XamVim::load(xamVimLocation(XAM_VIM_FILE_NAME).c_str(), &loaded.failure).release();
    return loaded;
  }();
  if (sDefault.vim == nullptr && failure != nullptr) {
    *failure = sDefault.failure;
  }
  return sDefault.vim;
}
