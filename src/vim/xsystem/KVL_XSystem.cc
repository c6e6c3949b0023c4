#include "KVL_XSystem.h"

#include <string.h>

#include <map>

#include "KQAPI_Access.h"
#include "KQException.h"
#include "KQLogging.h"
#include "KQPool.h"
#include "KQStringBuffer.h"
#include "StCriticalSection.h"
#include "StKQHandle.h"
#include "KVL_SASL_Mechanism.h"
#include "KVL_XStream_Instance.h"
#include "KVL_VimConnectionString.h"
#include "KVL_XSetFactory.h"
#include "KVL_XSystem_SyntheticFieldMap.h"
#include "KVL_XUID.h"
#include "VIM_Exceptions.h"
#include "VIM_Status.h"

static_assert(VIM_Status::kXamTextSize == VIM_Interface::kTextSize, "one size of XAM texts");

const char KVL_XSystem::sNonbindingReferenceTimeFieldName[] = "kvlhub.reference.time";

namespace {

const char kIdentityField[] = ".xsystem.identity";
const char kIdentityPrefix[] = "KVL Orvala, ID# ";
const char kMaxFieldsField[] = ".xsystem.limits.maxFieldsPerXSet";
const int64_t kMaxFieldsPerXSet = 9223372036854775807LL;
const char kMaxXStreamSizeField[] = ".xsystem.limits.maxSizeOfXStream";
const int64_t kMaxSizeOfXStream = 107374182400LL;
const char kVersionField[] = ".vnd.kvlorvala.xam.vim.version";
const char kVersion[] = "1.0.115";
const char kAuthenticationIdentityField[] = ".xsystem.auth.identity.authentication";
const char kAuthorizationIdentityField[] = ".xsystem.auth.identity.authorization";
// The vendor switches and their first values.
const struct {
  const char* name;
  bool value;
} kVendorSwitches[] = {
    {".vnd.kvlorvala.legacy.tags.as.numbers", false},
    {".vnd.kvlorvala.create.kvl.specific.data", true},
    {".vnd.kvlorvala.validate.md5.on.import", true},
    {".vnd.kvlorvala.use.base64.for.stream.export", false},
};

// A retention class name is read into a buffer of this size.
const int kRetentionClassNameSize = 512;
// The most retention classes listed: the pool's list comes from the cluster.
const int kMaxListedPolicies = 65536;
// The write flag of a clip written back in place.
const unsigned char kClipWriteFlag = 1;
// A retention period without end (milliseconds, as the call layer gives it).
const long long kRetentionForever = -1;
const char kCreationDateItem[] = "creation.date";
const int kClusterTimeSize = 64;

const char kCapabilityTrue[] = "true";
const char kCapabilitySupported[] = "supported";
const char kCapabilityClipCopy[] = "clip-copy";
const char kCapabilityEbr[] = "ebr";

// What an 80-byte XUID argument names.
enum class XSystemXuidKind { kPlainClip, kLegacyClip, kXSet, kForeign };

struct XSystemXuidTarget {
  XSystemXuidKind kind;
  KVL_XUID value;
  // The clip a plain clip id, a legacy clip XUID or an XSet XUID names;
  // empty for a foreign XUID.
  char clipId[KVL_XUID::kClipIDBufferSize];
};

// 1003 for a null XUID, 1029 for a value that is neither a clip id nor an
// XUID.
XSystemXuidTarget xsystemTargetOf(const char* xuid) {
  if (xuid == nullptr) {
    throw VIMInvalidParamException();
  }
  XSystemXuidTarget target{XSystemXuidKind::kForeign, KVL_XUID(xuid, false), {}};
  const KVL_XUID& value = target.value;
  if (value.isClipID()) {
    target.kind = XSystemXuidKind::kPlainClip;
    value.getAsClipID(target.clipId);
  } else if (value.isALegacyClip()) {
    target.kind = XSystemXuidKind::kLegacyClip;
    value.extractClipID(target.clipId);
  } else if (value.isValid() && value.isFromKVL()) {
    target.kind = XSystemXuidKind::kXSet;
    value.extractClipID(target.clipId);
  } else if (!value.isValid()) {
    throw VIMBadXUIDFormatException();
  }
  return target;
}

// The work an operation by XUID does, as far as the choice of road goes:
// a delete, a hold or release, a question (access, retention), or work
// that only an XSet can do (copy, access time).
enum class XSystemXuidWork { kDelete, kHold, kQuery, kXSetOnly };

// Whether the target's work goes through an XSet of factory. An XSet's XUID
// and a foreign XUID always do. A clip that is no XSet is asked (access,
// retention) as the XSet it opens as, and the XUID of one is deleted as
// one (the XSet deletes that very clip); a plain clip id is deleted as the
// clip. Holds and releases of such a clip work on the clip itself: a
// temporary XSet holds it converted in memory, and a hold written from
// there stores a new clip instead of changing this one. Without a factory
// an XSet's own clip is worked on as a clip too, and a foreign XUID, which
// only an XSet's alias lookup can follow, is refused.
bool xsystemThroughXSet(const XSystemXuidTarget& target, XSystemXuidWork work, const KVL_XSetFactory* factory) {
  switch (target.kind) {
    case XSystemXuidKind::kPlainClip:
      return factory != nullptr && work == XSystemXuidWork::kQuery;
    case XSystemXuidKind::kLegacyClip:
      return factory != nullptr && (work == XSystemXuidWork::kQuery || work == XSystemXuidWork::kDelete);
    case XSystemXuidKind::kXSet:
      return factory != nullptr;
    case XSystemXuidKind::kForeign:
      break;
  }
  if (factory == nullptr) {
    throw VIMBadXUIDFormatException();
  }
  return true;
}

int64_t xsystemHandleOf(VIM_Interface* xset) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(xset)); }

// Runs a method of the pool itself (no call-layer operation covers it),
// converting the core's failures as the call layer does.
template <class Call>
void xsystemPoolCall(Call&& call) {
  try {
    call();
  } catch (KQException& e) {
    KQAPI_Access::throwConvertedException(e);
  }
}

}  // namespace

void KVL_XSystem::MechanismDeleter::operator()(KVL_SASL_Mechanism* mechanism) const noexcept { delete mechanism; }

KVL_XSystem::KVL_XSystem()
    : KVL_FieldContainer(kType),
      mPool(nullptr),
      mXSetFactory(nullptr),
      mAuthenticated(false),
      mAuthFailed(false),
      mClosed(false),
      mFieldsGenerated(false),
      mAbandonedFlag(false) {
  std::unique_ptr<KVL_XSystem_SyntheticFieldMap> computedFields(new KVL_XSystem_SyntheticFieldMap(this));
  mIndirection = KVL_IndirectionObject::create(this, nullptr);
  mSyntheticFieldMap = computedFields.release();
}

// Runs once no child is counted: the clips of its XSets are closed by then.
// A pool still used by clips opened outside the XSystem's children is left
// open rather than freed under them.
KVL_XSystem::~KVL_XSystem() {
  // The computed fields read the pool: they go first.
  delete mSyntheticFieldMap;
  mSyntheticFieldMap = nullptr;
  mMechanism.reset();
  if (KQPool* pool = mPool.exchange(nullptr)) {
    try {
      KQAPI_Access::KQPool_Close(pool);
    } catch (const VIM_Exception& e) {
      KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP,
                     "[KVL_XSystem] The pool is still in use and stays open (status %d)", e.getStatus());
    }
  }
  mIndirection->releaseParent();
}

// ---- connection and authentication ----

void KVL_XSystem::connect(const char* connection) {
  assertNotCorrupted();
  assertNotAbandoned();
  const std::string rewritten = processVimCxnString(connection);
  KQPool* pool = KQAPI_Access::KQPool_Open(rewritten.c_str());
  KQPool* previous = mPool.load();
  if (previous != nullptr) {
    // A pool that clips still use is kept, and the new one given up.
    try {
      KQAPI_Access::KQPool_Close(previous);
    } catch (const VIM_Exception&) {
      KQAPI_Access::KQPool_Close(pool);
      throw;
    }
  }
  mPool = pool;
  mAuthenticated = false;
  if (!pool->isAuthenticated()) {
    return;
  }
  mAuthenticated = true;
  generateXSystemFields();
  KQStringBuffer user;
  xsystemPoolCall([&] {
    pool->updateClusterInfo(0);
    pool->initializeComplianceValues();
    pool->getUser(user);
  });
  const char* name = user.toStringConst() != nullptr ? user.toStringConst() : "";
  setIdentityFields(name, name);
}

// The XSystem mutex is held for the whole step, the cluster's answer to the
// credentials included: steps of one exchange must not interleave.
int KVL_XSystem::authenticate(const char* data, int64_t length, int64_t* reply) {
  *reply = 0;
  assertNotCorrupted();
  assertNotAbandoned();
  StCriticalSection guard(&mXSystemMutex);
  int status = VIM_Status::kOK;
  try {
    if (!mMechanism) {
      std::unique_ptr<KVL_SASL_Mechanism> chosen = KVL_SASL_Mechanism::choose(this, data, length);
      if (!chosen) {
        *reply = KVL_SASL_Mechanism::serverReply(this, "");
        status = VIMAuthFailedException::kStatus;
      } else {
        mMechanism.reset(chosen.release());
      }
    }
    if (mMechanism) {
      status = mMechanism->processTokenList(data, length, reply);
    }
  } catch (const VIM_Exception& e) {
    status = e.getStatus();
  }
  if (status == VIM_Status::kOK) {
    mAuthenticated = true;
    try {
      generateAuthFields(mMechanism.get());
      generateXSystemFields();
    } catch (const VIM_Exception& e) {
      status = e.getStatus();
    }
    mMechanism.reset();
  } else if (status == VIM_Status::kAuthDataNeeded) {
    mAuthenticated = false;
  } else {
    // A failed step hands out no reply: once the XSystem is corrupted the
    // application could never close it, and it would hold back the close.
    if (*reply != 0) {
      KVL_XStream_Instance* unanswered = reinterpret_cast<KVL_XStream_Instance*>(*reply);
      *reply = 0;
      try {
        unanswered->abandon();
        unanswered->close();
      } catch (const VIM_Exception& e) {
        KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP, "[KVL_XSystem] Closing the SASL reply failed: %d",
                       e.getStatus());
      }
    }
    mAuthenticated = false;
    mAuthFailed = true;
    mMechanism.reset();
  }
  return status;
}

bool KVL_XSystem::capabilityIs(const char* name, const char* attribute, const char* expected) {
  KQStringBuffer capability(name);
  KQStringBuffer attributeName(attribute);
  KQStringBuffer value;
  KQAPI_Access::KQPool_GetCapability(requirePool(), capability, attributeName, value);
  return value.toStringConst() != nullptr && strcmp(value.toStringConst(), expected) == 0;
}

bool KVL_XSystem::isAuthorizedFor(int64_t mask) {
  if (!mAuthenticated || (mask & kAllGranules) == 0) {
    return false;
  }
  // Each capability read at most once per call; a failing read counts as
  // not granted.
  std::map<std::string, bool> read;
  auto allowed = [&](const char* capability) {
    auto known = read.find(capability);
    if (known == read.end()) {
      bool granted = false;
      try {
        granted = capabilityIs(capability, KQAPI_Access::sCapability_ATTR_KQ_ALLOWED, kCapabilityTrue);
      } catch (const VIM_Exception&) {
        granted = false;
      }
      known = read.emplace(capability, granted).first;
    }
    return known->second;
  };
  auto readGranted = [&] { return allowed(KQAPI_Access::sCapability_KQ_READ); };
  auto writeGranted = [&] {
    const bool write = allowed(KQAPI_Access::sCapability_KQ_WRITE);
    const bool copy = allowed(kCapabilityClipCopy);
    const bool exist = allowed(KQAPI_Access::sCapability_KQ_EXIST);
    return write && copy && exist;
  };
  bool granted = true;
  if (mask & kGranuleRead) granted = readGranted() && granted;
  if (mask & (kGranuleWriteApplication | kGranuleWriteSystem | kGranuleCreate)) granted = writeGranted() && granted;
  if (mask & kGranuleDelete) granted = allowed(KQAPI_Access::sCapability_KQ_DELETE) && granted;
  if (mask & kGranuleHold) {
    const bool both = readGranted() && writeGranted();
    granted = allowed(KQAPI_Access::sCapability_KQ_RETENTION_HOLD) && both && granted;
  }
  if (mask & kGranuleRetentionEvent) {
    bool ebr = false;
    try {
      ebr = capabilityIs(KQAPI_Access::sCapability_KQ_COMPLIANCE, kCapabilityEbr, kCapabilitySupported);
    } catch (const VIM_Exception&) {
      ebr = false;
    }
    granted = ebr && granted;
  }
  if (mask & kGranuleJob) {
    const bool both = readGranted() && writeGranted();
    // The one query whose failure passes on.
    const bool enumeration =
        capabilityIs(KQAPI_Access::sCapability_KQ_CLIPENUMERATION, KQAPI_Access::sCapability_ATTR_KQ_ALLOWED,
                     kCapabilityTrue);
    granted = enumeration && both && granted;
  }
  if (mask & kGranuleJobCommit) granted = false;
  return granted;
}

void KVL_XSystem::buildActivePolicyList(std::vector<std::string>& list) {
  KQPool* pool = mPool.load();
  if (pool == nullptr) {
    return;
  }
  KQRetentionClassContext* context = nullptr;
  try {
    context = KQAPI_Access::KQPool_GetRetentionClassContext(pool);
    KQRetentionClass* retentionClass = KQAPI_Access::KQRetentionClassContext_GetFirstClass(context);
    for (int listed = 0; retentionClass != nullptr && listed < kMaxListedPolicies; ++listed) {
      char name[kRetentionClassNameSize] = {};
      int length = kRetentionClassNameSize;
      try {
        KQAPI_Access::KQRetentionClass_GetName(retentionClass, kRetentionClassNameSize, name, &length);
      } catch (const VIM_Exception&) {
        KQAPI_Access::KQRetentionClass_Close(retentionClass);
        throw;
      }
      KQAPI_Access::KQRetentionClass_Close(retentionClass);
      name[kRetentionClassNameSize - 1] = '\0';
      list.push_back(std::string(name, strnlen(name, kPolicyNameBytes)));
      retentionClass = KQAPI_Access::KQRetentionClassContext_GetNextClass(context);
    }
  } catch (const VIM_Exception&) {
    // The list ends where it stands.
  }
  if (context != nullptr) {
    try {
      KQAPI_Access::KQRetentionClassContext_Close(context);
    } catch (const VIM_Exception&) {
    }
  }
}

void KVL_XSystem::generateXSystemFields() {
  if (mFieldsGenerated.exchange(true)) {
    return;
  }
  KQPoolInfo info{};
  KQAPI_Access::KQPool_GetPoolInfoStructure(requirePool(), &info);
  info.clusterID[KQPoolInfo::kPoolInfoTextSize - 1] = '\0';
  updateStringField(kIdentityField, (std::string(kIdentityPrefix) + info.clusterID).c_str(), true);
  updateStringField(kVersionField, kVersion, true);
  const struct {
    const char* name;
    int64_t value;
  } limits[] = {{kMaxFieldsField, kMaxFieldsPerXSet}, {kMaxXStreamSizeField, kMaxSizeOfXStream}};
  for (const auto& limit : limits) {
    try {
      KVL_FieldContainer::createInt(limit.name, false, limit.value);
    } catch (const VIMFieldExistsException&) {
      KVL_FieldContainer::setFieldReadOnlyState(limit.name, false);
      KVL_FieldContainer::setInt(limit.name, limit.value);
    }
    KVL_FieldContainer::setFieldReadOnlyState(limit.name, true);
  }
  for (const auto& vendorSwitch : kVendorSwitches) {
    try {
      KVL_FieldContainer::createBoolean(vendorSwitch.name, false, vendorSwitch.value);
    } catch (const VIMFieldExistsException&) {
      // The application's own setting stands.
    }
  }
}

void KVL_XSystem::setIdentityFields(const char* authentication, const char* authorization) {
  updateStringField(kAuthenticationIdentityField, authentication, true);
  updateStringField(kAuthorizationIdentityField, authorization, true);
}

void KVL_XSystem::generateAuthFields(KVL_SASL_Mechanism* mechanism) {
  setIdentityFields(mechanism->getAuthenticationIdentity(), mechanism->getAuthorizationIdentity());
}

// ---- lifecycle ----

bool KVL_XSystem::getErrorToken(int status, char* token) {
  return VIM_Status::getToken(status, reinterpret_cast<char(*)[VIM_Interface::kTextSize]>(token));
}

// The pool's count of clips in use stays true: the pool is closed only when
// the XSystem goes, after its last child (and the child's clips) went.
void KVL_XSystem::abandon() {
  if (mAbandonedFlag.exchange(true)) {
    throw VIMXSystemAbandonedException();
  }
  mIndirection->resetInstanceCountBlockingClose();
}

void KVL_XSystem::close() {
  try {
    assertNotCorrupted();
  } catch (const VIMXSystemAbandonedException&) {
  } catch (const VIMXSystemCorruptException&) {
    if (!mAbandonedFlag) {
      throw;
    }
  }
  mIndirection->assertNoOpenInstancesBlockingClose();
  mClosed = true;
  if (mIndirection->getOpenInstanceCountForDeallocation() <= 0) {
    retire();
  } else {
    mCorrupted = true;
    mIndirection->triggerParentGarbageCollection();
  }
}

void KVL_XSystem::assertNotAbandoned() {
  if (mAbandonedFlag) {
    throw VIMXSystemAbandonedException();
  }
}

bool KVL_XSystem::isCorrupted() const { return mCorrupted || mAuthFailed; }

void KVL_XSystem::assertNotCorrupted() {
  if (mAbandonedFlag && !mClosed && !mAuthFailed) {
    throw VIMXSystemAbandonedException();
  }
  if (isCorrupted()) {
    throw VIMXSystemCorruptException();
  }
}

void KVL_XSystem::destroyObject() { retire(); }

// ---- XSet operations ----
// The access time of an XSet answers 1005 until the XSet keeps one.

KQPool* KVL_XSystem::requirePool() const {
  KQPool* pool = mPool.load();
  if (pool == nullptr) {
    throw VIMAuthRequiredException();
  }
  return pool;
}

KVL_XSetFactory& KVL_XSystem::requireXSetFactory() const {
  if (mXSetFactory == nullptr) {
    throw VIMInvalidHandleException();
  }
  return *mXSetFactory;
}

void KVL_XSystem::deleteXSet(const char* xuid) {
  assertChangeable();
  const XSystemXuidTarget target = xsystemTargetOf(xuid);
  if (xsystemThroughXSet(target, XSystemXuidWork::kDelete, mXSetFactory)) {
    mXSetFactory->deleteXSet(this, target.value);
    return;
  }
  if (target.kind == XSystemXuidKind::kPlainClip) {
    KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::APP, "[KVL_XSystem] Legacy clip deletion!");
  }
  KQAPI_Access::KQClip_Delete(requirePool(), target.clipId);
}

void KVL_XSystem::holdXSet(const char* xuid, const char* holdId) {
  assertChangeable();
  const XSystemXuidTarget target = xsystemTargetOf(xuid);
  if (holdId == nullptr) {
    throw VIMInvalidParamException();
  }
  if (xsystemThroughXSet(target, XSystemXuidWork::kHold, mXSetFactory)) {
    mXSetFactory->holdXSet(this, target.value, holdId);
    return;
  }
  if (target.kind == XSystemXuidKind::kPlainClip) {
    KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::APP, "[KVL_XSystem] Legacy clip apply hold!");
  }
  legacyHold(target.clipId, holdId, true);
}

void KVL_XSystem::releaseXSet(const char* xuid, const char* holdId) {
  assertChangeable();
  const XSystemXuidTarget target = xsystemTargetOf(xuid);
  if (holdId == nullptr) {
    throw VIMInvalidParamException();
  }
  if (xsystemThroughXSet(target, XSystemXuidWork::kHold, mXSetFactory)) {
    mXSetFactory->releaseXSet(this, target.value, holdId);
    return;
  }
  if (target.kind == XSystemXuidKind::kPlainClip) {
    KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::APP, "[KVL_XSystem] Legacy clip release hold!");
  }
  legacyHold(target.clipId, holdId, false);
}

void KVL_XSystem::legacyHold(const char* clipId, const char* holdId, bool hold) {
  StKQClip clip(KQAPI_Access::KQClip_Open(requirePool(), clipId));
  KQAPI_Access::KQClip_SetRetentionHold(clip.get(), hold ? 1 : 0, holdId);
  char written[KVL_XUID::kClipIDBufferSize] = {};
  KQAPI_Access::KQClip_Write(clip.get(), written, kClipWriteFlag);
}

// A failure of the clip's or the XSet's opening, or of the test, is
// reported with its own status, never as access refused.
void KVL_XSystem::accessXSet(const char* xuid, int64_t mask, bool* granted) {
  *granted = false;
  assertChangeable();
  const XSystemXuidTarget target = xsystemTargetOf(xuid);
  if (xsystemThroughXSet(target, XSystemXuidWork::kQuery, mXSetFactory)) {
    bool answer = false;
    mXSetFactory->accessXSet(this, target.value, mask, &answer);
    *granted = answer;
    return;
  }
  StKQClip clip(KQAPI_Access::KQClip_Open(requirePool(), target.clipId));
  *granted = isAuthorizedFor(mask);
}

void KVL_XSystem::isXSetRetained(const char* xuid, bool* retained) {
  *retained = false;
  assertChangeable();
  const XSystemXuidTarget target = xsystemTargetOf(xuid);
  if (xsystemThroughXSet(target, XSystemXuidWork::kQuery, mXSetFactory)) {
    bool answer = false;
    mXSetFactory->isXSetRetained(this, target.value, &answer);
    *retained = answer;
    return;
  }
  *retained = isClipRetained(target.clipId);
}

bool KVL_XSystem::isClipRetained(const char* clipId) {
  KQPool* pool = requirePool();
  StKQClip clip(KQAPI_Access::KQClip_Open(pool, clipId));
  if (KQAPI_Access::KQClip_GetRetentionHold(clip.get())) {
    return true;
  }
  const long long period = KQAPI_Access::KQClip_GetRetentionPeriod(clip.get());
  if (period == kRetentionForever) {
    return true;
  }
  if (period <= 0) {
    return false;
  }
  KQStringBuffer created;
  KQAPI_Access::KQClip_GetDescriptionAttribute(clip.get(), kCreationDateItem, created);
  char now[kClusterTimeSize] = {};
  int length = kClusterTimeSize;
  KQAPI_Access::KQPool_GetClusterTime(pool, now, &length);
  now[kClusterTimeSize - 1] = '\0';
  const long long createdMs = KQAPI_Access::KQTime_StringToMilliseconds(created.toStringConst());
  return createdMs + period > KQAPI_Access::KQTime_StringToMilliseconds(now);
}

void KVL_XSystem::getXSetAccessTime(const char* xuid, char*) {
  assertChangeable();
  const XSystemXuidTarget target = xsystemTargetOf(xuid);
  if (!xsystemThroughXSet(target, XSystemXuidWork::kXSetOnly, mXSetFactory) && target.kind != XSystemXuidKind::kXSet) {
    throw VIMBadXUIDFormatException();
  }
  throw VIMInvalidHandleException();
}

void KVL_XSystem::createXSet(const char* mode, int64_t* xset) {
  assertChangeable();
  KVL_XSetFactory& factory = requireXSetFactory();
  *xset = xsystemHandleOf(factory.createXSet(this, mode));
}

void KVL_XSystem::openXSet(const char* xuid, const char* mode, int64_t* xset) {
  assertChangeable();
  if (mXSetFactory == nullptr) {
    xsystemTargetOf(xuid);
    throw VIMInvalidHandleException();
  }
  if (xuid == nullptr) {
    throw VIMInvalidParamException();
  }
  *xset = xsystemHandleOf(mXSetFactory->openXSet(this, KVL_XUID(xuid, false), mode));
}

void KVL_XSystem::copyXSet(const char* xuid, const char* mode, int64_t* xset) {
  assertChangeable();
  const XSystemXuidTarget target = xsystemTargetOf(xuid);
  if (!xsystemThroughXSet(target, XSystemXuidWork::kXSetOnly, mXSetFactory)) {
    if (target.kind != XSystemXuidKind::kXSet) {
      throw VIMBadXUIDFormatException();
    }
    throw VIMInvalidHandleException();
  }
  *xset = xsystemHandleOf(mXSetFactory->copyXSet(this, target.value, mode));
}

// ---- field operations ----

void KVL_XSystem::assertAuthenticated() const {
  if (mPool != nullptr && !mAuthenticated) {
    throw VIMAuthRequiredException();
  }
}

void KVL_XSystem::assertChangeable() {
  assertNotCorrupted();
  assertAuthenticated();
  assertNotAbandoned();
}

void KVL_XSystem::refuseBinding(bool binding) {
  if (binding) {
    throw VIMOperationNotAllowedException();
  }
}

#define KVL_XSYSTEM_READ(call) \
  assertNotCorrupted();        \
  assertNotAbandoned();        \
  KVL_FieldContainer::call

void KVL_XSystem::getBoolean(const char* name, bool* value) { KVL_XSYSTEM_READ(getBoolean(name, value)); }
void KVL_XSystem::getInt(const char* name, int64_t* value) { KVL_XSYSTEM_READ(getInt(name, value)); }
void KVL_XSystem::getDouble(const char* name, double* value) { KVL_XSYSTEM_READ(getDouble(name, value)); }
void KVL_XSystem::getXUID(const char* name, char* value) { KVL_XSYSTEM_READ(getXUID(name, value)); }
void KVL_XSystem::getString(const char* name, char* value) { KVL_XSYSTEM_READ(getString(name, value)); }
void KVL_XSystem::getDatetime(const char* name, char* value) { KVL_XSYSTEM_READ(getDatetime(name, value)); }
void KVL_XSystem::getFieldReadOnly(const char* name, bool* readOnly) {
  KVL_XSYSTEM_READ(getFieldReadOnly(name, readOnly));
}
void KVL_XSystem::openFieldIterator(const char* prefix, int64_t* iterator) {
  KVL_XSYSTEM_READ(openFieldIterator(prefix, iterator));
}
void KVL_XSystem::openXStream(const char* name, const char* mode, int64_t* xstream) {
  KVL_XSYSTEM_READ(openXStream(name, mode, xstream));
}

#undef KVL_XSYSTEM_READ

bool KVL_XSystem::findDatetime(const char* name, char* value) {
  assertNotCorrupted();
  assertNotAbandoned();
  return KVL_FieldContainer::findDatetime(name, value);
}

void KVL_XSystem::getFieldBinding(const char* name, bool* binding) {
  assertNotCorrupted();
  KVL_FieldContainer::getFieldBinding(name, binding);
}

void KVL_XSystem::getFieldLength(const char* name, int64_t* length) {
  assertNotCorrupted();
  KVL_FieldContainer::getFieldLength(name, length);
}

void KVL_XSystem::setBoolean(const char* name, bool value) {
  assertChangeable();
  KVL_FieldContainer::setBoolean(name, value);
}
void KVL_XSystem::setInt(const char* name, int64_t value) {
  assertChangeable();
  KVL_FieldContainer::setInt(name, value);
}
void KVL_XSystem::setDouble(const char* name, double value) {
  assertChangeable();
  KVL_FieldContainer::setDouble(name, value);
}
void KVL_XSystem::setXUID(const char* name, const char* value) {
  assertChangeable();
  KVL_FieldContainer::setXUID(name, value);
}
void KVL_XSystem::setString(const char* name, const char* value) {
  assertChangeable();
  KVL_FieldContainer::setString(name, value);
}
void KVL_XSystem::setDatetime(const char* name, const char* value) {
  assertChangeable();
  KVL_FieldContainer::setDatetime(name, value);
}
void KVL_XSystem::deleteField(const char* name) {
  assertChangeable();
  KVL_FieldContainer::deleteField(name);
}

void KVL_XSystem::createBoolean(const char* name, bool binding, bool value) {
  assertChangeable();
  refuseBinding(binding);
  KVL_FieldContainer::createBoolean(name, false, value);
}
void KVL_XSystem::createInt(const char* name, bool binding, int64_t value) {
  assertChangeable();
  refuseBinding(binding);
  KVL_FieldContainer::createInt(name, false, value);
}
void KVL_XSystem::createDouble(const char* name, bool binding, double value) {
  assertChangeable();
  refuseBinding(binding);
  KVL_FieldContainer::createDouble(name, false, value);
}
void KVL_XSystem::createXUID(const char* name, bool binding, const char* value) {
  assertChangeable();
  refuseBinding(binding);
  KVL_FieldContainer::createXUID(name, false, value);
}
void KVL_XSystem::createString(const char* name, bool binding, const char* value) {
  assertChangeable();
  refuseBinding(binding);
  KVL_FieldContainer::createString(name, false, value);
}
void KVL_XSystem::createDatetime(const char* name, bool binding, const char* value) {
  assertChangeable();
  refuseBinding(binding);
  KVL_FieldContainer::createDatetime(name, false, value);
}
void KVL_XSystem::createXStream(const char* name, bool binding, const char* mimeType, int64_t* xstream) {
  assertChangeable();
  refuseBinding(binding);
  KVL_FieldContainer::createXStream(name, false, mimeType, xstream);
}

void KVL_XSystem::setFieldReadOnlyState(const char* name, bool readOnly) {
  assertNotCorrupted();
  assertAuthenticated();
  KVL_FieldContainer::setFieldReadOnlyState(name, readOnly);
}

void KVL_XSystem::setFieldAsNonbinding(const char* name) {
  assertNotCorrupted();
  assertAuthenticated();
  KVL_FieldContainer::setFieldAsNonbinding(name);
}

// An XSystem's fields never bind anything: they are not stored with XSets.
void KVL_XSystem::setFieldAsBinding(const char*) {
  assertNotCorrupted();
  assertAuthenticated();
  throw VIMOperationNotAllowedException();
}
