// The binding of the credential module: loading it by name, its entry
// points, the profile references of a connection string, and the lookups of
// a cluster's profile name and secret.
#include <errno.h>

#include <memory>
#include <type_traits>

#include "CPX_api.h"
#include "ClusterCloud.h"
#include "KQBasicStringBuffer.h"
#include "KQException.h"
#include "KQProfileSecret.h"
#include "KQStringConversion.h"
#include "StCriticalSection.h"
#include "kqos.h"

KQMutex ClusterCloud::sCPXMutex;

// The entry points are bound by name: their types must be the module's own.
static_assert(std::is_same<CPX_InitializeProc, decltype(&CPX_Initialize)>::value, "CPX_Initialize");
static_assert(std::is_same<CPX_GetUserNameProc, decltype(&CPX_GetUserName)>::value, "CPX_GetUserName");
static_assert(std::is_same<CPX_GetCredentialProc, decltype(&CPX_GetCredential)>::value, "CPX_GetCredential");
static_assert(std::is_same<CPX_GetAddressProc, decltype(&CPX_GetAddress)>::value, "CPX_GetAddress");
static_assert(std::is_same<CPX_CloseProc, decltype(&CPX_Close)>::value, "CPX_Close");
static_assert(std::is_same<CPX_GetProfileClustersProc, decltype(&CPX_GetProfileClusters)>::value,
              "CPX_GetProfileClusters");
static_assert(std::is_same<CPX_FreeProfileClusterStringsProc, decltype(&CPX_FreeProfileClusterStrings)>::value,
              "CPX_FreeProfileClusterStrings");

namespace {

// The process-wide binding: set once, under sCPXMutex, and never unloaded.
struct CPXBinding {
  void* library = nullptr;
  CPX_InitializeProc initialize = nullptr;
  CPX_GetUserNameProc getUserName = nullptr;
  CPX_GetCredentialProc getCredential = nullptr;
  CPX_GetAddressProc getAddress = nullptr;
  CPX_CloseProc close = nullptr;
  CPX_GetProfileClustersProc getProfileClusters = nullptr;
  CPX_FreeProfileClusterStringsProc freeProfileClusterStrings = nullptr;
};

CPXBinding sBinding;
// Read without the lock by the getters once it is set; written (with the
// entry points) under sCPXMutex.
std::atomic<bool> sLoaded{false};

// Trace argument of failures while the library is being loaded.
const char kTraceInitialize[] = "CPX_Initialize";
// Buffer sizes of the first lookup call; the secret's has room for the NUL
// the module writes after an inline secret.
const size_t kNameBufferSize = 128;
const size_t kSecretBufferSize = 129;
// What opening a profile answers when its copy cannot be allocated.
const long kOutOfMemoryStatus = -10206;

[[noreturn]] void refuseLoad(const char* message, const char* traceFormat, const char* argument) {
  KQAuthFailedException failure(0);
  failure.SetMessage("%s", message);
  if (traceFormat != nullptr) {
    failure.addTrace(traceFormat, argument);
  }
  KQThrowLogged(failure, __FILE__, __LINE__);
}

template <class Entry>
Entry resolve(void* library, const char* name, bool required) {
  Entry entry = reinterpret_cast<Entry>(kq_dlsym(library, name));
  if (entry == nullptr && required) {
    KQAuthFailedException failure(0);
    failure.SetMessage("CPX Module func \"%s\" missing", name);
    KQThrowLogged(failure, __FILE__, __LINE__);
  }
  return entry;
}

// The library name to load: the replacement the environment names, unless
// the program runs with raised privileges, else the module's own. A name
// made here is freed by the holder.
class StLibraryName {
public:
  StLibraryName() : mMade(nullptr), mName(kq_secure_getenv(ClusterCloud::kCustomCPXModuleVariable)) {
    if (mName == nullptr) {
      mMade = kq_adjustLibName(ClusterCloud::kCPXModuleName, nullptr);
      mName = mMade;
    }
  }
  ~StLibraryName() { kq_free(mMade); }
  const char* get() const { return mName; }

  StLibraryName(const StLibraryName&) = delete;
  StLibraryName& operator=(const StLibraryName&) = delete;

private:
  char* mMade;
  const char* mName;
};

// Caller holds sCPXMutex. Binds the module, or leaves nothing bound.
void loadModule(const char* name) {
  if (name == nullptr || *name == '\0') {
    KQSDKInternalException failure(0);
    failure.SetMessage("%s", "Unable to get name for CPX_module");
    failure.addTrace("initCPXModule");
    KQThrowLogged(failure, __FILE__, __LINE__);
  }
  void* library = kq_dlopen(name);
  if (library == nullptr) {
    refuseLoad("Unable to load CPX Module", "LoadLibrary(%s)", name);
  }
  try {
    CPXBinding binding;
    binding.library = library;
    binding.initialize = resolve<CPX_InitializeProc>(library, "CPX_Initialize", true);
    binding.getUserName = resolve<CPX_GetUserNameProc>(library, "CPX_GetUserName", true);
    binding.getCredential = resolve<CPX_GetCredentialProc>(library, "CPX_GetCredential", true);
    binding.getAddress = resolve<CPX_GetAddressProc>(library, "CPX_GetAddress", true);
    binding.close = resolve<CPX_CloseProc>(library, "CPX_Close", true);
    binding.getProfileClusters = resolve<CPX_GetProfileClustersProc>(library, "CPX_GetProfileClusters", false);
    binding.freeProfileClusterStrings = resolve<CPX_FreeProfileClusterStringsProc>(
        library, "CPX_FreeProfileClusterStrings", binding.getProfileClusters != nullptr);
    sBinding = binding;
  } catch (...) {
    // A module that cannot be bound is not kept loaded.
    kq_dlclose(library);
    throw;
  }
}

// The cluster strings of a connection string: the module's split, or the
// whole text. Released exactly once by the destructor.
class StClusterStrings {
public:
  explicit StClusterStrings(KQBasicStringBuffer& connection) : mList(nullptr), mCount(0), mOwnList(false), mStatus(0) {
    if (sBinding.getProfileClusters == nullptr) {
      mList = static_cast<char**>(kq_malloc(sizeof(char*)));
      if (mList == nullptr) {
        KQOutOfMemException failure(0);
        KQThrowLogged(failure, __FILE__, __LINE__);
      }
      mList[0] = const_cast<char*>(connection.toStringConst());
      mCount = 1;
      mOwnList = true;
      return;
    }
    StCriticalSection guard(&ClusterCloud::sCPXMutex);
    mStatus = sBinding.getProfileClusters(connection.toStringConst(), &mList, &mCount);
  }
  ~StClusterStrings() {
    if (mOwnList) {
      kq_free(mList);
    } else if (mList != nullptr) {
      StCriticalSection guard(&ClusterCloud::sCPXMutex);
      sBinding.freeProfileClusterStrings(&mList, mCount);
    }
  }
  // The module's status of the split (0 without the module's split).
  int status() const { return mStatus; }
  int count() const { return mStatus == 0 ? mCount : 0; }
  const char* at(int index) const { return mList[index]; }

  StClusterStrings(const StClusterStrings&) = delete;
  StClusterStrings& operator=(const StClusterStrings&) = delete;

private:
  char** mList;
  int mCount;
  bool mOwnList;
  int mStatus;
};

// Closes every opened reference when the profiles are not handed out.
void closeReferences(const long* references, int count) {
  for (int i = 0; i < count; ++i) {
    if (references[i] != 0) {
      StCriticalSection guard(&ClusterCloud::sCPXMutex);
      sBinding.close(references[i]);
    }
  }
}

// Opens the profile of one cluster string; its status.
long openProfile(const char* clusterString, long* reference) {
  size_t size = kq_strlen(clusterString) + 1;
  char* latin1 = static_cast<char*>(kq_malloc(size));
  if (latin1 == nullptr) {
    return kOutOfMemoryStatus;
  }
  long status;
  try {
    StCriticalSection guard(&ClusterCloud::sCPXMutex);
    KQStringConversion::convert_to_char(const_cast<char*>(clusterString), latin1, static_cast<int>(size), 0);
    status = sBinding.initialize(latin1, reference);
  } catch (...) {
    KQProfileSecret::wipe(latin1, static_cast<int>(size));
    kq_free(latin1);
    throw;
  }
  // The copy may hold an inline secret.
  KQProfileSecret::wipe(latin1, static_cast<int>(size));
  kq_free(latin1);
  return status;
}

// The buffer of one lookup; wiped (it may hold a secret) and freed with the
// holder.
class StLookupBuffer {
public:
  StLookupBuffer() : mData(nullptr), mSize(0) {}
  ~StLookupBuffer() { release(); }
  void allocate(size_t size) {
    char* data = static_cast<char*>(kq_malloc(size > 0 ? size : 1));
    if (data == nullptr) {
      KQOutOfMemException failure(ENOMEM);
      KQThrowLogged(failure, __FILE__, __LINE__);
    }
    release();
    mData = data;
    mSize = size;
  }
  char* data() const { return mData; }
  size_t size() const { return mSize; }

  StLookupBuffer(const StLookupBuffer&) = delete;
  StLookupBuffer& operator=(const StLookupBuffer&) = delete;

private:
  void release() {
    if (mData != nullptr) {
      KQProfileSecret::wipe(mData, static_cast<int>(mSize));
      kq_free(mData);
    }
    mData = nullptr;
    mSize = 0;
  }
  char* mData;
  size_t mSize;
};

// One lookup, made once more with a buffer of the size the module asks for
// when the first is too small. extraRoom bytes of the buffer are not
// offered to the module. The answer's length lands in *length.
template <class Call>
long lookUp(size_t firstSize, size_t extraRoom, Call call, StLookupBuffer& buffer, size_t* length) {
  buffer.allocate(firstSize);
  *length = firstSize - extraRoom;
  long status;
  {
    StCriticalSection guard(&ClusterCloud::sCPXMutex);
    status = call(buffer.data(), length);
  }
  // A module asking for more than any profile value holds is not followed.
  if (status != ClusterCloud::kCPXStatusBufferTooSmall ||
      *length > static_cast<size_t>(ClusterCloud::kMaxCPXValueSize)) {
    return status;
  }
  buffer.allocate(*length + extraRoom);
  StCriticalSection guard(&ClusterCloud::sCPXMutex);
  return call(buffer.data(), length);
}

// Whether the module answered, within the buffer it was given.
bool answerFits(long status, const StLookupBuffer& buffer, size_t length) {
  return status == ClusterCloud::kCPXStatusOK && length <= buffer.size();
}

}  // namespace

long* ClusterCloud::initCPXModule(KQBasicStringBuffer& connection, int* count) {
  StLibraryName name;
  try {
    if (!sLoaded.load()) {
      // A second thread that opens its first pool at the same time waits
      // here and finds the module bound.
      StCriticalSection guard(&sCPXMutex);
      if (!sLoaded.load()) {
        loadModule(name.get());
        sLoaded.store(true);
      }
    }
  } catch (KQException& e) {
    e.addTrace("ClusterCloud::initCPXModule() with %s=\"%s\"", kCustomCPXModuleVariable,
               KQStringConversion::toMaskedString(name.get()));
    throw;
  }
  try {
    StClusterStrings strings(connection);
    if (strings.status() != 0) {
      KQAuthFailedException failure(strings.status());
      failure.SetMessage("%s", "CPX Module CPX_GetProfileClusters failed");
      failure.addTrace("%s(%s,CPXRef)", kTraceInitialize,
                       KQStringConversion::toMaskedString(connection.toStringConst()));
      KQThrowLogged(failure, __FILE__, __LINE__);
    }
    *count = strings.count();
    std::unique_ptr<long[]> references(new long[strings.count() > 0 ? strings.count() : 1]);
    for (int i = 0; i < strings.count(); ++i) {
      references[i] = 0;
      long status = openProfile(strings.at(i), &references[i]);
      if (status != kCPXStatusOK) {
        closeReferences(references.get(), i);
        KQAuthFailedException failure(static_cast<int>(status));
        failure.SetMessage("%s", "Failed to authenticate ZUV data");
        failure.addTrace("%s(%s,CPXRef)", kTraceInitialize,
                         KQStringConversion::toMaskedString(connection.toStringConst()));
        KQThrowLogged(failure, __FILE__, __LINE__);
      }
    }
    return references.release();
  } catch (KQException& e) {
    e.addTrace("ClusterCloud::initCPXModule()");
    throw;
  }
}

CPX_InitializeProc ClusterCloud::get_CPX_GetInitializeProc() { return sLoaded ? sBinding.initialize : nullptr; }

CPX_GetUserNameProc ClusterCloud::get_CPX_GetUserNameProc() { return sLoaded ? sBinding.getUserName : nullptr; }

CPX_GetCredentialProc ClusterCloud::get_CPX_GetCredentialProc() { return sLoaded ? sBinding.getCredential : nullptr; }

CPX_GetAddressProc ClusterCloud::get_CPX_GetAddressProc() { return sLoaded ? sBinding.getAddress : nullptr; }

CPX_CloseProc ClusterCloud::get_CPX_Close() { return sLoaded ? sBinding.close : nullptr; }

long ClusterCloud::getProfileName(long reference, CPX_GetUserNameProc entry, const char* clusterId,
                                  KQBasicStringBuffer& name) {
  StLookupBuffer buffer;
  size_t length = 0;
  long status = lookUp(
      kNameBufferSize, 0,
      [&](char* into, size_t* size) { return entry(reference, kClusterKeyType, clusterId, into, size); }, buffer,
      &length);
  if (answerFits(status, buffer, length)) {
    // The length counts the name's NUL; the name ends at the first NUL.
    size_t characters = 0;
    while (characters < length && buffer.data()[characters] != '\0') {
      ++characters;
    }
    name.strncpy(buffer.data(), static_cast<int>(characters));
  }
  return status;
}

long ClusterCloud::getProfileSecret(long reference, CPX_GetCredentialProc entry, const char* clusterId,
                                    KQProfileSecret& secret) {
  StLookupBuffer buffer;
  size_t length = 0;
  // One byte beyond the length offered: the module writes a NUL after an
  // inline secret.
  long status = lookUp(
      kSecretBufferSize, 1,
      [&](char* into, size_t* size) {
        return entry(reference, kClusterKeyType, clusterId, kClusterSecretId, into, size);
      },
      buffer, &length);
  secret.clear();
  if (answerFits(status, buffer, length)) {
    secret.assign(buffer.data(), static_cast<int>(length));
  }
  return status;
}
