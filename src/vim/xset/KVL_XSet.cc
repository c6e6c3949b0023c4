/*
 * Builds and tears down an XSet, answers its state checks, and manages its two clips: a binding
 * clip made at construction and a nonbinding clip made on first request. Construction takes the
 * pool first and throws when there is none, and nothing that can throw runs after the XSystem's
 * instance count is raised. Every clip write goes through writeClip under the commit mutex. It
 * stamps the clip kind, sets or clears the discriminator, writes, checks the kind of the id
 * returned, and may adopt that id as the GUID. Field names come from both clips' tags, with hidden
 * names skipped, and then from the computed fields.
 */
#include "KVL_XSet.h"

#include <string.h>

#include <new>
#include <utility>

#include "KQAPI_Access.h"
#include "KQCore.h"
#include "KQLogging.h"
#include "KQStringBuffer.h"
#include "KVL_FieldNameCache.h"
#include "KVL_OrvalaJob.h"
#include "KVL_SyntheticFieldMap.h"
#include "KVL_XSystem.h"
#include "StCriticalSection.h"
#include "StKQHandle.h"
#include "VIMOrvalaException.h"
#include "VIM_Exceptions.h"
#include "VIM_Utils.h"

const char KVL_XSet::READ_ONLY_MODE_STR[] = "readonly";
const char KVL_XSet::RESTRICTED_MODE_STR[] = "restricted";
const char KVL_XSet::UNRESTRICTED_MODE_STR[] = "unrestricted";
const char KVL_XSet::BINDING_CLIP_NAME[] = "KVL Orvala Binding XSet Clip";
const char KVL_XSet::NONBINDING_CLIP_NAME[] = "KVL Orvala Nonbinding XSet Clip";
const char KVL_XSet::sHistoryClipIDEntry[] = "xam.history.clipid";
const char KVL_XSet::sHistoryDatetimeEntry[] = "xam.history.datetime";
const char KVL_XSet::sHistoryListDelimiter[] = "|";
const char KVL_XSet::sNullAttribValue[] = "NULL";
const char KVL_XSet::sModificationPoolIDBinding[] = "modification.poolid";
const char KVL_XSet::kClipTypeItem[] = "type";
const char KVL_XSet::kBindingClipType[] = "xam.binding";
const char KVL_XSet::kNonbindingClipType[] = "xam.nonbinding";
const char KVL_XSet::kAliasClipType[] = "xam.alias";
const char KVL_XSet::kVersionCounterItem[] = "version.counter";
const char KVL_XSet::kPreviousClipItem[] = "prev.clip";
const char KVL_XSet::kStandardSection[] = "meta";
const char KVL_XSet::kHiddenFieldPrefix[] = ".vnd.kvlorvala.hidden.";
const char KVL_XSet::kReadOnlyAttribute[] = "read-only";
const char KVL_XSet::kTypeAttribute[] = "type";
const char KVL_XSet::kSizeAttribute[] = "size";
const char KVL_XSet::kValueAttribute[] = "value";

namespace {

// The core's operation-not-allowed code, raised for a written id of the
// wrong kind.
const int kXSetWrongClipKindCode = -10204;
// A discriminator is set only from a GUID longer than a bare content
// address.
const size_t kXSetContentAddressLength = 27;

// The clip-kind text that the core sends with a write of kind; "" for a
// kind that is no XSet clip.
const char* xsetClipKindText(KVL_ClipType kind) {
  // Binding, nonbinding and mapping map to "1", "2" and "3"; any other kind gets "".
  switch (kind) {
    case KVL_ClipType::kBindingClip:
      return "1";
    case KVL_ClipType::kNonbindingClip:
      return "2";
    case KVL_ClipType::kMappingClip:
      return "3";
    default:
      return "";
  }
}

}  // namespace

// ---- construction ----

KVL_XSet::KVL_XSet(KVL_XSystem* xsystem, const char* mode) : KVL_FieldContainer(kType), mXSystem(xsystem) {
  KQLogging::Log(KQLogging::LEVEL_LOG, KQLogging::APP, "[KVL_XSet] Start XSet_Create");
  // The three ids start as the sNullAttribValue text, the same text takeStoredClipID gives for a
  // stored id that cannot be taken.
  strcpy(mBindingClipID, sNullAttribValue);
  strcpy(mNonbindingClipID, sNullAttribValue);
  strcpy(mMappingClipID, sNullAttribValue);
  mContext.reset(new KVL_XSet_Context(this));
  mContext->notResident = true;
  mContext->setMode(mode, false);
  mPool = xsystem->getPool();
  if (mPool == nullptr) {
    // Thrown before any clip is made or the XSystem's instance count is raised.
    throw VIMAuthRequiredException();
  }
  mPolicyManager.reset(new KVL_XSet_PolicyManager(this));
  // Held by StKQClip, so a throw from the metadata, the computed fields or the indirection closes
  // it; it moves to mBindingClip only after addXSetInstance.
  StKQClip binding(KQAPI_Access::KQClip_Create(mPool, BINDING_CLIP_NAME));
  KQAPI_Access::KQClip_SetMetaAttribute(binding.get(), kClipTypeItem, kBindingClipType, kStandardSection);
  // Made before the count is raised and installed by a noexcept call, so once addXSetInstance
  // returns nothing can throw.
  std::unique_ptr<KVL_XSet_SyntheticFieldMap> computed = makeComputedFields();
  mIndirection = KVL_IndirectionObject::create(this, xsystem->getIndirection());
  xsystem->getIndirection()->addXSetInstance();
  mBindingClip = binding.release();
  installComputedFields(std::move(computed));
  KQLogging::Log(KQLogging::LEVEL_LOG, KQLogging::APP, "[KVL_XSet] End XSet_Create");
}

// The clips go while the XSystem, and so the pool, is still held by the
// count this XSet keeps on it; the count goes last, as it may end the
// XSystem.
KVL_XSet::~KVL_XSet() {
  // The computed fields read the clips and the job: they go first.
  mSyntheticFieldMap = nullptr;
  mComputedFields.reset();
  // A job's thread may still wait for the cluster: it is told to stop and
  // keeps the job alive until it ends, but never reaches this XSet again.
  if (mJob) {
    mJob->detachFromXSet();
  }
  mJob.reset();
  // Its anchors keep the clips in use.
  mFieldTags.forget();
  // Each member is nulled before the StKQClip closes its clip at the end of the iteration:
  // nonbinding first, then binding.
  for (KQClip** clip : {&mNonbindingClip, &mBindingClip}) {
    StKQClip closing(*clip);
    *clip = nullptr;
  }
  mImportedXUID.reset();
  mXUID.reset();
  // The parent is taken before releaseParent cuts the link, so the instance count can still be
  // dropped afterwards.
  std::shared_ptr<KVL_IndirectionObject> parent = mIndirection->getParentIndirection();
  mIndirection->releaseParent();
  if (parent) {
    parent->removeXSetInstance();
  }
}

std::unique_ptr<KVL_XSet_SyntheticFieldMap> KVL_XSet::makeComputedFields() {
  try {
    // Only allocation failure is mapped to the VIM out-of-memory exception; anything else the
    // constructor throws passes through.
    return std::unique_ptr<KVL_XSet_SyntheticFieldMap>(new KVL_XSet_SyntheticFieldMap(this));
  } catch (const std::bad_alloc&) {
    throw VIMOutOfMemoryException();
  }
}

void KVL_XSet::installComputedFields(std::unique_ptr<KVL_XSet_SyntheticFieldMap> computed) noexcept {
  mComputedFields = std::move(computed);
  // The raw pointer mirrors the owned map, and the destructor nulls it before the map goes.
  mSyntheticFieldMap = mComputedFields.get();
}

// ---- state ----

void KVL_XSet::setXUIDObject(const KVL_XUID& xuid) { mXUID.reset(new KVL_XUID(xuid)); }

KVL_XUID* KVL_XSet::getXUIDObject() const {
  if (!mXUID) {
    return nullptr;
  }
  // The stored XUID is answered only when the binding side is not dirty or the imported XUID
  // stands; otherwise the answer is null even though one is stored.
  return !mContext->isDirtyForBinding(true) || mContext->importedXUIDStands() ? mXUID.get() : nullptr;
}

bool KVL_XSet::isResident() const { return !mContext->notResident; }

bool KVL_XSet::isXSystemAbandoned() const {
  const std::shared_ptr<KVL_IndirectionObject> parent = mIndirection->getParentIndirection();
  // An unreachable XSystem counts as not abandoned here, but isXSystemCorrupted counts it as
  // corrupted.
  if (!parent || !parent->isParentAccessible()) {
    return false;
  }
  return mXSystem->isAbandoned();
}

// The XSystem outlives its counted XSets: mXSystem stays valid while this
// XSet exists.
bool KVL_XSet::isXSystemCorrupted() const {
  const std::shared_ptr<KVL_IndirectionObject> parent = mIndirection->getParentIndirection();
  if (!parent || !parent->isParentAccessible()) {
    return true;
  }
  return mXSystem->isCorrupted();
}

void KVL_XSet::assertNotAbandoned() {
  if (mAbandoned.load()) {
    throw VIMXSetAbandonedException();
  }
  if (const std::shared_ptr<KVL_IndirectionObject> parent = mIndirection->getParentIndirection()) {
    parent->assertParentNotAbandoned();
  }
}

void KVL_XSet::assertNotCorrupted() {
  // An XSet that is abandoned and closed is not refused here and falls through to the corruption
  // checks.
  if (mAbandoned.load() && !mClosed.load()) {
    throw VIMXSetAbandonedException();
  }
  if (mCorrupted.load()) {
    throw VIMXSetCorruptException();
  }
  if (const std::shared_ptr<KVL_IndirectionObject> parent = mIndirection->getParentIndirection()) {
    parent->assertParentNotCorrupted();
  }
}

void KVL_XSet::destroyObject() { retire(); }

// ---- clips ----

KQClip* KVL_XSet::getClipByBinding(bool binding) {
  // The binding clip is always answered as it is; the nonbinding clip is made only on the first
  // request that finds it missing.
  if (binding || mNonbindingClip != nullptr) {
    return binding ? mBindingClip : mNonbindingClip;
  }
  StKQClip made(KQAPI_Access::KQClip_Create(mPool, NONBINDING_CLIP_NAME));
  // The cluster's return data of the binding clip goes back with this one.
  KQAPI_Access::KQClip_CopyRoundTripPacket(mBindingClip, made.get());
  KQAPI_Access::KQClip_SetMetaAttribute(made.get(), kClipTypeItem, kNonbindingClipType, kStandardSection);
  // The ready flags are copied from the binding clip so that both clips agree; setKVLMetaReady and
  // setExternalMetaReady keep them together afterwards.
  if (KQAPI_Access::KQClip_IsKVLMetaReady(mBindingClip)) {
    KQAPI_Access::KQClip_SetKVLMetaReady(made.get(), true);
  }
  if (KQAPI_Access::KQClip_IsExternalMetaReady(mBindingClip)) {
    KQAPI_Access::KQClip_SetExternalMetaReady(made.get(), true);
  }
  mNonbindingClip = made.release();
  return mNonbindingClip;
}

void KVL_XSet::getMetaData(KQClip* clip, KQHashMap* standard, KQHashMap* profile, KQHashMap* custom) {
  if (clip == nullptr) {
    return;
  }
  // A null clip leaves the maps untouched, as for getNonbindingMetaData before a nonbinding clip
  // exists.
  KQAPI_Access::KQClip_CacheMetadata(clip, standard, profile, custom);
}

void KVL_XSet::getBindingMetaData(KQHashMap* standard, KQHashMap* profile, KQHashMap* custom) {
  getMetaData(mBindingClip, standard, profile, custom);
}

void KVL_XSet::getNonbindingMetaData(KQHashMap* standard, KQHashMap* profile, KQHashMap* custom) {
  getMetaData(mNonbindingClip, standard, profile, custom);
}

void KVL_XSet::setKVLMetaReady(bool ready) {
  KQAPI_Access::KQClip_SetKVLMetaReady(mBindingClip, ready);
  if (mNonbindingClip != nullptr) {
    KQAPI_Access::KQClip_SetKVLMetaReady(mNonbindingClip, ready);
  }
}

void KVL_XSet::setExternalMetaReady(bool ready) {
  KQAPI_Access::KQClip_SetExternalMetaReady(mBindingClip, ready);
  if (mNonbindingClip != nullptr) {
    KQAPI_Access::KQClip_SetExternalMetaReady(mNonbindingClip, ready);
  }
}

bool KVL_XSet::isXamClip(KQClip* clip, bool* binding, bool* alias) {
  if (binding != nullptr) {
    *binding = false;
  }
  if (alias != nullptr) {
    *alias = false;
  }
  KQStringBuffer type;
  try {
    // A clip whose type cannot be read is taken as no XSet clip.
    KQAPI_Access::KQClip_GetDescriptionAttribute(clip, kClipTypeItem, type);
  } catch (const VIM_Exception&) {
    return false;
  }
  const char* text = type.toStringConst();
  if (strcmp(text, kBindingClipType) == 0) {
    if (binding != nullptr) {
      *binding = true;
    }
    return true;
  }
  if (strcmp(text, kNonbindingClipType) == 0) {
    return true;
  }
  // Alias clips are recognised only when the caller passes alias; with a null alias, an alias clip
  // answers false.
  if (alias != nullptr && strcmp(text, kAliasClipType) == 0) {
    *alias = true;
    return true;
  }
  return false;
}

void KVL_XSet::getPreviousClipID(KQClip* clip, char (&clipID)[kClipIDSize]) {
  KQStringBuffer previous;
  KQAPI_Access::KQClip_GetDescriptionAttribute(clip, kPreviousClipItem, previous);
  takeStoredClipID(previous.toStringConst(), clipID, "[KVL_XSet]");
}

void KVL_XSet::takeStoredClipID(const char* text, char (&out)[kClipIDSize], const char* logPrefix) {
  // strnlen is bounded by kClipIDSize, so a text that would not fit with its terminator is logged
  // and becomes "NULL".
  const size_t length = strnlen(text, kClipIDSize);
  if (length >= static_cast<size_t>(kClipIDSize)) {
    KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP, "%s Stored clip id longer than %d characters: taken as none",
                   logPrefix, kClipIDSize - 1);
    strcpy(out, sNullAttribValue);
    return;
  }
  // length + 1 copies the terminator.
  memcpy(out, text, length + 1);
}

// ---- the clip write ----

void KVL_XSet::writeClip(KQClip* clip, char (&clipID)[kClipIDSize], KVL_ClipType kind, bool recordPrevious) {
  mCommitMutex.assertLocked();
  // The cluster verifies the mutable items, and a refusal surfaces as the concurrency exception
  // caught below.
  KQAPI_Access::KQClip_SetVerifyMutableMetadata(clip, true);
  KQStringBuffer kindText;
  KQAPI_Access::KQClip_GetClipKindText(clip, kindText);
  // A kind text already on the clip is kept.
  if (kindText.toStringConst()[0] == '\0') {
    KQAPI_Access::KQClip_SetClipKindText(clip, xsetClipKindText(kind));
  }
  // The discriminator is set only for a known GUID and a modified clip; in every other case any
  // discriminator is cleared.
  if (mContext->hasGuid() && KQAPI_Access::KQClip_IsModified(clip)) {
    char discriminator[kClipIDSize] = {};
    mContext->getGuid(kind, discriminator);
    if (strlen(discriminator) > kXSetContentAddressLength) {
      KQAPI_Access::KQClip_SetSpecialDiscriminator(clip, discriminator);
    }
    if (mNonbindingClip != nullptr) {
      KQStringBuffer stamp;
      KQAPI_Access::KQClip_GetDescriptorModifiedStamp(mNonbindingClip, stamp);
      if (stamp.toStringConst()[0] != '\0') {
        KQAPI_Access::KQClip_SetDescriptorModifiedStamp(clip, stamp.toStringConst());
      }
    }
  } else {
    KQAPI_Access::KQClip_ClearSpecialDiscriminator(clip);
  }
  try {
    KQAPI_Access::KQClip_Write(clip, clipID, recordPrevious ? 1 : 0);
  } catch (const VIMMutableMetadataConcurrencyException&) {
    // Marks the XSet corrupt, so later assertNotCorrupted calls throw, and then passes the refusal
    // on.
    mCorrupted = true;
    throw;
  }
  // An id of the wrong kind raises -10204, except in test mode.
  assertClipType(clipID, kind);
  if (!mContext->hasGuid() && KVL_XSet_Context::usingRawWriteBehavior(clipID)) {
    // The first id written in raw-write form becomes the GUID.
    mContext->setGuid(clipID);
  }
  switch (kind) {
    case KVL_ClipType::kBindingClip:
      KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::APP, "[KVL_XSet] Wrote clip (binding) [ %s ]",
                     VIM_Utils::adjustPercentStringForLogging(clipID));
      break;
    case KVL_ClipType::kNonbindingClip:
      KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::APP, "[KVL_XSet] Wrote clip (nonbinding) [ %s ]",
                     VIM_Utils::adjustPercentStringForLogging(clipID));
      break;
    default:
      KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP, "[KVL_XSet] Wrote unknown clip! [ %s ]",
                     VIM_Utils::adjustPercentStringForLogging(clipID));
      break;
  }
}

void KVL_XSet::assertClipType(const char* clipID, KVL_ClipType kind) {
  if (KVL_XUID::getClipType(clipID) == kind || KQCore::isTestModeEnabled()) {
    return;
  }
  throw VIMOrvalaException(kXSetWrongClipKindCode);
}

// ---- field names ----

bool KVL_XSet::isHiddenFieldName(const char* name) {
  // sizeof - 1 leaves out the terminator, so this is a prefix compare.
  return strncmp(name, kHiddenFieldPrefix, sizeof kHiddenFieldPrefix - 1) == 0;
}

void KVL_XSet::cache(KVL_FieldNameCache* cache) {
  Lock lock(mMutex);
  addClipFieldNames(cache);
}

void KVL_XSet::addClipFieldNames(KVL_FieldNameCache* cache) {
  for (KQClip* clip : {mBindingClip, mNonbindingClip}) {
    if (clip == nullptr) {
      continue;
    }
    // Taking the top tag starts the clip's walk over its tags afresh.
    KQAPI_Access::KQTag_Close(KQAPI_Access::KQClip_GetTopTag(clip));
    while (KQTag* fetched = KQAPI_Access::KQClip_FetchNext(clip)) {
      StKQTag tag(fetched);
      char name[kTagNameBufferSize] = {};
      int length = kTagNameBufferSize;
      KQAPI_Access::KQTag_GetTagName(tag.get(), kTagNameBufferSize, name, &length);
      // Terminates the name in case the tag filled the whole buffer.
      name[kTagNameBufferSize - 1] = '\0';
      if (!isHiddenFieldName(name)) {
        cache->addField(name);
      }
    }
  }
  // Computed field names are added after the clip names; the map is null during teardown.
  if (mSyntheticFieldMap != nullptr) {
    mSyntheticFieldMap->cache(cache);
  }
}
