// The XSet's life beyond creation: opening by XUID, plain clip id or alias,
// copy, abandon, close, delete, the access check, field enumeration and the
// export and import streams.
#include <stdint.h>
#include <string.h>

#include <atomic>
#include <memory>
#include <utility>

#include "KQAPI_Access.h"
#include "KQLogging.h"
#include "KQStringBuffer.h"
#include "KVL_FieldNameCache.h"
#include "KVL_KeyAssociation.h"
#include "KVL_OrvalaJob.h"
#include "KVL_SyntheticFieldMap.h"
#include "KVL_XSet.h"
#include "KVL_XSetClipUser.h"
#include "KVL_XSystem.h"
#include "StCriticalSection.h"
#include "StKQHandle.h"
#include "VIM_Exceptions.h"
#include "VIM_Utils.h"

namespace {

// The compliance mode under which retention does not stop a delete.
const char kXSetBasicComplianceMode[] = "basic";

// The permission groups of an access mask, in the order they are asked.
const uint32_t kXSetAccessGroups[] = {0x80000000u, 0x60000000u, 0x08000000u, 0x10000000u,
                                      0x04000000u, 0x01000000u, 0x00800000u, 0x02000000u};
// Every bit of the groups; a mask without one of them asks for nothing.
const uint32_t kXSetAccessBits = 0xFF800000u;

// The cluster time text buffer of a copy.
const int kXSetClusterTimeSize = 512;

std::atomic<KVL_XSet::XOPStreamMaker> sXOPStreamMaker{nullptr};

void xsetLog(KQLogging::verbosity_level_t level, const char* text) {
  KQLogging::Log(level, KQLogging::APP, "%s", text);
}

}  // namespace

// ---- opening ----

KVL_XSet::KVL_XSet(KVL_XSystem* xsystem, const KVL_XUID& xuid, const char* mode, bool copy)
    : KVL_FieldContainer(kType), mXSystem(xsystem) {
  strcpy(mBindingClipID, sNullAttribValue);
  strcpy(mNonbindingClipID, sNullAttribValue);
  strcpy(mMappingClipID, sNullAttribValue);
  xsetLog(KQLogging::LEVEL_LOG, "[KVL_XSet] Start Open XSet");
  mPool = xsystem->getPool();
  if (mPool == nullptr) {
    throw VIMAuthRequiredException();
  }
  mPolicyManager.reset(new KVL_XSet_PolicyManager(this));
  mContext.reset(new KVL_XSet_Context(this));
  mContext->notResident = false;
  mContext->setMode(mode, copy);
  mIndirection = KVL_IndirectionObject::create(this, xsystem->getIndirection());
  std::unique_ptr<KVL_XSet_SyntheticFieldMap> computed;
  try {
    openBindingClip(xuid);
    openNonbindingClip();
    if (!mXUID) {
      mXUID.reset(new KVL_XUID(mBindingClipID, true));
    }
    mPolicyManager->readRetentionState(mBindingClip);
    if (copy) {
      char now[kXSetClusterTimeSize] = {};
      int length = sizeof now;
      KQAPI_Access::KQPool_GetClusterTime(mPool, now, &length);
      now[sizeof now - 1] = '\0';
      KQAPI_Access::KQClip_SetCreationTime(mBindingClip, now);
      if (mNonbindingClip != nullptr) {
        KQAPI_Access::KQClip_SetCreationTime(mNonbindingClip, now);
      }
    }
    if (!mContext->hasGuid()) {
      mContext->setGuid(mBindingClipID);
    }
    // After a conversion too: the converted clip is the binding clip.
    computed = makeComputedFields();
  } catch (...) {
    undoOpen();
    throw;
  }
  // Counted last: a failed open leaves the XSystem's count as it was.
  xsystem->getIndirection()->addXSetInstance();
  installComputedFields(std::move(computed));
  xsetLog(KQLogging::LEVEL_LOG, "[KVL_XSet] End Open XSet");
  KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::APP, "[KVL_XSet]  [Opened BindingClipID]    : %s",
                 VIM_Utils::adjustPercentStringForLogging(mBindingClipID));
  KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::APP, "[KVL_XSet]  [Opened NonbindingClipID] : %s",
                 VIM_Utils::adjustPercentStringForLogging(mNonbindingClipID[0] != '\0' ? mNonbindingClipID : "(N/A)"));
}

void KVL_XSet::openBindingClip(const KVL_XUID& xuid) {
  if (xuid.isValid()) {
    mXUID.reset(new KVL_XUID(xuid));
    if (xuid.isFromKVL()) {
      xsetLog(KQLogging::LEVEL_DEBUG, "[KVL_XSet] KVL XUID identified!");
      try {
        openBindingClipByXUID(xuid);
        return;
      } catch (const VIM_Exception& e) {
        // Its own clip is missing or not a binding clip: it may have come
        // in under this XUID and be kept under another.
        if (e.getStatus() != VIMXSetInaccessibleException::kStatus) {
          throw;
        }
      }
    } else {
      xsetLog(KQLogging::LEVEL_DEBUG, "[KVL_XSet] Alien XUID identified!");
    }
    mBindingClip = openMappedClip(xuid, mBindingClipID);
    return;
  }
  xsetLog(KQLogging::LEVEL_DEBUG, "[KVL_XSet] Invalid XUID detected!");
  if (!xuid.isClipID()) {
    throw VIMBadXUIDFormatException();
  }
  openBindingClipByClipID(xuid);
}

void KVL_XSet::openBindingClipByXUID(const KVL_XUID& xuid) {
  xuid.extractClipID(mBindingClipID);
  StKQClip clip(KQAPI_Access::KQClip_Open(mPool, mBindingClipID));
  bool taken = false;
  adoptOpenedClip(clip.get(), &taken, "[KVL_XSet] Converting legacy clip found in XUID to XSet format...");
  if (taken) {
    clip.release();
  }
}

void KVL_XSet::openBindingClipByClipID(const KVL_XUID& xuid) {
  xuid.getAsClipID(mBindingClipID);
  KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::APP, "[KVL_XSet] XUID identified as an KQClipID: %s",
                 VIM_Utils::adjustPercentStringForLogging(mBindingClipID));
  try {
    StKQClip clip(KQAPI_Access::KQClip_Open(mPool, mBindingClipID));
    bool taken = false;
    adoptOpenedClip(clip.get(), &taken, "[KVL_XSet] Converting legacy clip to XSet format...");
    if (taken) {
      clip.release();
    }
  } catch (const VIM_Exception& e) {
    KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::APP, "[KVL_XSet] Failed to open KQClipID as an XSet: %s",
                   VIM_Utils::adjustPercentStringForLogging(e.getMessage()));
    if (e.getStatus() == VIMXSetInaccessibleException::kStatus) {
      throw VIMBadXUIDFormatException();
    }
    throw;
  }
}

void KVL_XSet::adoptOpenedClip(KQClip* clip, bool* taken, const char* convertingLog) {
  *taken = false;
  bool binding = false;
  if (!isXamClip(clip, &binding, nullptr)) {
    xsetLog(KQLogging::LEVEL_DEBUG, convertingLog);
    mBindingClip = convertLegacyClip(clip);
    if (!mContext->readOnly) {
      mContext->markDirty(true);
    }
    return;
  }
  if (!binding) {
    xsetLog(KQLogging::LEVEL_DEBUG, "[KVL_XSet] NonbindingClipID detected! Cannot open these directly.");
    throw VIMXSetInaccessibleException();
  }
  mBindingClip = clip;
  *taken = true;
}

void KVL_XSet::openNonbindingClip() {
  char nonbinding[kClipIDSize] = {};
  mContext->selectNonbindingClipID(nonbinding);
  if (!namesClip(nonbinding)) {
    return;
  }
  mNonbindingClip = KQAPI_Access::KQClip_Open(mPool, nonbinding);
  memcpy(mNonbindingClipID, nonbinding, sizeof nonbinding);
}

void KVL_XSet::undoOpen() noexcept {
  mFieldTags.forget();
  for (KQClip** clip : {&mNonbindingClip, &mBindingClip}) {
    StKQClip closing(*clip);
    *clip = nullptr;
  }
  mIndirection->releaseParent();
}

KQClip* KVL_XSet::openMappedClip(const KVL_XUID& xuid, char (&bindingClipID)[kClipIDSize]) {
  char savedBinding[kClipIDSize];
  char savedMapping[kClipIDSize];
  memcpy(savedBinding, bindingClipID, sizeof savedBinding);
  memcpy(savedMapping, mMappingClipID, sizeof savedMapping);
  try {
    char key[KVL_XUID::kTextBufferSize] = {};
    aliasKeyOf(xuid, key);
    // One byte beyond what the lookup may fill keeps the value terminated.
    char value[KVL_KeyAssociation::kValueSize + 1] = {};
    int valueLength = KVL_KeyAssociation::kValueSize;
    char aliasClipID[KVL_KeyAssociation::kAliasClipIDSize] = {};
    KVL_KeyAssociation::getAliasedValue(mXSystem, key, value, &valueLength, &aliasClipID);
    static_assert(sizeof aliasClipID <= sizeof mMappingClipID, "an alias clip id fits a clip id buffer");
    memcpy(mMappingClipID, aliasClipID, sizeof aliasClipID);
    char binary[KVL_XUID::kXUIDSize] = {};
    KVL_XUID::toBinaryXUIDFormat(value, binary);
    const KVL_XUID target(binary, false);
    if (!target.isValid()) {
      throw VIMXSetInaccessibleException();
    }
    xsetLog(KQLogging::LEVEL_DEBUG, "[KVL_XSet] [MappingClip] Extracting clipID from mapping clip...");
    target.extractClipID(bindingClipID);
    StKQClip clip(KQAPI_Access::KQClip_Open(mPool, bindingClipID));
    // An alias names an XSet by its binding clip; any other clip is no XSet
    // to open under that name.
    bool binding = false;
    if (!isXamClip(clip.get(), &binding, nullptr) || !binding) {
      throw VIMXSetInaccessibleException();
    }
    KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::APP,
                   "[KVL_XSet] [MappingClip] Successfully extracted clipID [%s]",
                   VIM_Utils::adjustPercentStringForLogging(bindingClipID));
    return clip.release();
  } catch (const VIM_Exception& e) {
    memcpy(bindingClipID, savedBinding, sizeof savedBinding);
    memcpy(mMappingClipID, savedMapping, sizeof savedMapping);
    // Only what the lookup found (no alias, a value that is no XUID, a
    // clip that is gone or no XSet) means the XSet is not there; a cluster
    // that could not be asked says nothing of it, and a delete by this XUID
    // must not take it for absence and remove the alias.
    if (!isAbsenceStatus(e.getStatus())) {
      throw;
    }
    throw VIMXSetInaccessibleException();
  }
}

bool KVL_XSet::isAbsenceStatus(int status) {
  return status == VIMXSetInaccessibleException::kStatus || status == VIMBadXUIDFormatException::kStatus ||
         status == VIMFieldNotFoundException::kStatus;
}

void KVL_XSet::aliasKeyOf(const KVL_XUID& xuid, char (&key)[KVL_XUID::kTextBufferSize]) { xuid.toString(key); }

bool KVL_XSet::namesClip(const char* clipID) { return clipID[0] != '\0' && strcmp(clipID, sNullAttribValue) != 0; }

// ---- abandon and close ----

void KVL_XSet::attachClipUser(KVL_XSetClipUser* user) {
  Lock lock(mMutex);
  // Read under the lock that abandon takes after setting the flag: a user
  // is either listed before the detach or refused.
  if (mAbandoned.load()) {
    throw VIMXSetAbandonedException();
  }
  mClipUsers.push_back(user);
}

void KVL_XSet::detachClipUser(KVL_XSetClipUser* user) {
  Lock lock(mMutex);
  for (auto it = mClipUsers.begin(); it != mClipUsers.end(); ++it) {
    if (*it == user) {
      mClipUsers.erase(it);
      return;
    }
  }
}

void KVL_XSet::abandon() {
  if (mAbandoned.exchange(true)) {
    throw VIMXSetAbandonedException();
  }
  wakeXStreamWriterWaits();
  {
    Lock lock(mMutex);
    StCriticalSection writes(&mCommitMutex);
    for (KVL_XSetClipUser* user : mClipUsers) {
      user->detachFromClips();
    }
    mClipUsers.clear();
  }
  mIndirection->resetInstanceCountBlockingClose();
}

void KVL_XSet::close() {
  std::shared_ptr<KVL_OrvalaJob> job;
  {
    Lock lock(mMutex);
    if (!mAbandoned.load()) {
      assertNotCorrupted();
    }
    if (mCloseUnderway) {
      throw VIMObjectInUseException();
    }
    mCloseUnderway = true;
    job = mJob;
  }
  // At the gate without the container mutex: the job's thread takes it
  // inside the gate. The job cannot change meanwhile (submitJob refuses
  // while a close is underway).
  if (job) {
    job->beginClose();
  }
  try {
    Lock lock(mMutex);
    if (!mAbandoned.load()) {
      assertNotCorrupted();
    }
    mIndirection->assertNoOpenInstancesBlockingClose();
    mClosed.store(true);
    mRetentionPolicyValueInvalid = false;
    mAutoDeletePolicyValueInvalid = false;
    mShredPolicyValueInvalid = false;
    mCloseUnderway = false;
  } catch (...) {
    if (job) {
      job->endClose(false);
    }
    Lock lock(mMutex);
    mCloseUnderway = false;
    throw;
  }
  // Before the XSet may go: its destructor passes the gate again.
  if (job) {
    job->endClose(true);
  }
  if (mIndirection->getOpenInstanceCountForDeallocation() <= 0) {
    retire();
  } else {
    mCorrupted.store(true);
    mIndirection->triggerParentGarbageCollection();
  }
}

// ---- delete ----

void KVL_XSet::deleteXSet() {
  xsetLog(KQLogging::LEVEL_LOG, "[KVL_XSet] Begin XSet Delete");
  assertNotAbandoned();
  assertNotCorrupted();
  if (mContext->importStreamOpen || mContext->exportStreamOpen) {
    throw VIMObjectInUseException();
  }
  // The close that ends a delete refuses while children are open: asked
  // now, before anything is deleted.
  mIndirection->assertNoOpenInstancesBlockingClose();
  if (mContext->readOnly || mContext->restricted) {
    throw VIMInvalidXSetModeException();
  }
  KQStringBuffer capability(KQAPI_Access::sCapability_KQ_COMPLIANCE);
  KQStringBuffer attribute(KQAPI_Access::sCapability_ATTR_KQ_MODE);
  KQStringBuffer mode("");
  try {
    KQAPI_Access::KQPool_GetCapability(mPool, capability, attribute, mode);
  } catch (const VIM_Exception& e) {
    // A cluster that names no mode is not taken as "basic": retention
    // still stops the delete.
    KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::APP, "[KVL_XSet] No compliance mode read (status %d)",
                   e.getStatus());
    mode.strcpy("");
  }
  if (strcmp(mode.toStringConst(), kXSetBasicComplianceMode) != 0) {
    bool retained = false;
    mPolicyManager->isRetained(&retained);
    if (retained) {
      throw VIMXSetUnderRetentionException();
    }
  }
  // Before anything is deleted: a refusal of the mapping's delete after the
  // binding clip went would leave the XSet half deleted for nothing.
  if (mPolicyManager->onHold) {
    throw VIMXSetUnderHoldException();
  }
  try {
    if (!mBindingDeleted && namesClip(mBindingClipID)) {
      deleteBindingClipUnlessGone();
    }
    mBindingDeleted = true;
    if (namesClip(mMappingClipID)) {
      if (mXUID) {
        deleteAliasesOf(mXSystem, *mXUID);
      } else {
        KQAPI_Access::KQClip_Delete(mPool, mMappingClipID);
        KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::APP, "[KVL_XSet] Deleted MappingClip [%s]",
                       VIM_Utils::adjustPercentStringForLogging(mMappingClipID));
      }
    }
  } catch (const VIM_Exception& e) {
    if (e.getStatus() == VIMOperationNotAllowedException::kStatus && mPolicyManager->onHold) {
      throw VIMXSetUnderHoldException();
    }
    throw;
  }
  xsetLog(KQLogging::LEVEL_LOG, "[KVL_XSet] End XSet Delete");
  close();
}

// A binding clip deleted since the open (elsewhere, or by a delete of this
// XSet whose later step failed) leaves only what leads to it to delete.
void KVL_XSet::deleteBindingClipUnlessGone() {
  try {
    KQAPI_Access::KQClip_Delete(mPool, mBindingClipID);
  } catch (const VIM_Exception& e) {
    if (e.getStatus() != VIMXSetInaccessibleException::kStatus) {
      throw;
    }
    KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::APP, "[KVL_XSet] BindingClip [%s] already gone",
                   VIM_Utils::adjustPercentStringForLogging(mBindingClipID));
    return;
  }
  KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::APP, "[KVL_XSet] Deleted BindingClip [%s]",
                 VIM_Utils::adjustPercentStringForLogging(mBindingClipID));
}

void KVL_XSet::deleteAliasesOf(KVL_XSystem* xsystem, const KVL_XUID& xuid) {
  char key[KVL_XUID::kTextBufferSize] = {};
  aliasKeyOf(xuid, key);
  KVL_KeyAssociation::deleteAliases(xsystem, key);
}

// ---- access ----

void KVL_XSet::access(int64_t mask, bool* granted) {
  assertNotAbandoned();
  assertNotCorrupted();
  const uint32_t asked = static_cast<uint32_t>(static_cast<uint64_t>(mask));
  if ((asked & kXSetAccessBits) == 0) {
    throw VIMInvalidParamException();
  }
  for (const uint32_t group : kXSetAccessGroups) {
    if ((asked & group) != 0 && !mXSystem->isAuthorizedFor(group)) {
      *granted = false;
      return;
    }
  }
  *granted = true;
}

// ---- field enumeration ----

void KVL_XSet::openFieldIterator(const char* prefix, int64_t* iterator) {
  assertNotAbandoned();
  assertNotCorrupted();
  if (mContext->importStreamOpen || mContext->exportStreamOpen) {
    throw VIMObjectInUseException();
  }
  KVL_FieldContainer::openFieldIterator(prefix, iterator);
}

// Answers what an iterator over the name would, without listing every
// field: a stored field through the field-tag index (a hidden one is never
// listed), a computed one among the names the computed-field sets show
// beginning with it. What refuses an iterator answers false: an abandoned or
// corrupted XSet, an open import or export stream, a name no slot holds,
// a call back from a computed field running under the container mutex.
bool KVL_XSet::containsField(const char* name) {
  try {
    assertNotAbandoned();
    assertNotCorrupted();
    if (name == nullptr || mContext->importStreamOpen || mContext->exportStreamOpen) {
      return false;
    }
    KVL_FieldNameCache computed(name);
    Lock lock(mMutex);
    {
      StKQTag stored(findTagWithCaching(name, nullptr));
      if (stored.get() != nullptr) {
        return true;
      }
    }
    if (mSyntheticFieldMap != nullptr) {
      mSyntheticFieldMap->cache(&computed);
    }
    return computed.containsField(name);
  } catch (const VIM_Exception&) {
    return false;
  }
}

// ---- export and import streams ----

void KVL_XSet::setXOPStreamMaker(XOPStreamMaker maker) { sXOPStreamMaker.store(maker); }

void KVL_XSet::openExportXStream(int64_t* xstream) { openXOPStream(xstream, true); }

void KVL_XSet::openImportXStream(int64_t* xstream) { openXOPStream(xstream, false); }

void KVL_XSet::openXOPStream(int64_t* xstream, bool exportStream) {
  assertNotAbandoned();
  assertNotCorrupted();
  if (xstream == nullptr) {
    throw VIMInvalidParamException();
  }
  mIndirection->assertNoOpenInstancesBlockingClose();
  const XOPStreamMaker maker = sXOPStreamMaker.load();
  if (maker == nullptr) {
    throw VIMNotSupportedException();
  }
  // The stream's construction marks it open (beginXOPStream), refusing
  // there what a stream made meanwhile on another thread holds.
  KVL_XStream_Instance* stream = maker(this, exportStream);
  *xstream = static_cast<int64_t>(reinterpret_cast<intptr_t>(stream));
}

void KVL_XSet::setImportedXUID(const KVL_XUID* xuid) {
  Lock lock(mMutex);
  if (xuid == nullptr) {
    mImportedXUID.reset();
  } else {
    mImportedXUID.reset(new KVL_XUID(*xuid));
  }
}

void KVL_XSet::markImportedPolicyValueInvalid(bool retention, bool autoDelete, bool shred) {
  mRetentionPolicyValueInvalid = mRetentionPolicyValueInvalid || retention;
  mAutoDeletePolicyValueInvalid = mAutoDeletePolicyValueInvalid || autoDelete;
  mShredPolicyValueInvalid = mShredPolicyValueInvalid || shred;
}

void KVL_XSet::beginXOPStream(bool exportStream) {
  Lock lock(mMutex);
  if (mContext->importStreamOpen || mContext->exportStreamOpen) {
    throw VIMObjectInUseException();
  }
  if (exportStream ? !mContext->inCleanXUIDState() : !mContext->inCleanNoXUIDState()) {
    throw VIMInvalidXSetModeException();
  }
  if (exportStream) {
    mContext->exportStreamOpen = true;
  } else {
    mContext->importStreamOpen = true;
  }
}

void KVL_XSet::endXOPStream(bool corrupt) {
  Lock lock(mMutex);
  mContext->importStreamOpen = false;
  mContext->exportStreamOpen = false;
  if (corrupt) {
    mContext->markCorrupt(true);
  }
}
