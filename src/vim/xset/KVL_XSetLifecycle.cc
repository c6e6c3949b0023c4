// The XSet's life beyond creation: opening by XUID, plain clip id or alias,
// and copy.
#include <stdint.h>
#include <string.h>

#include "KQAPI_Access.h"
#include "KQLogging.h"
#include "KQStringBuffer.h"
#include "KVL_KeyAssociation.h"
#include "KVL_OrvalaJob.h"
#include "KVL_XSet.h"
#include "KVL_XSystem.h"
#include "StKQHandle.h"
#include "VIM_Exceptions.h"
#include "VIM_Utils.h"

namespace {

// The cluster time text buffer of a copy.
const int kXSetClusterTimeSize = 512;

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
  } catch (...) {
    undoOpen();
    throw;
  }
  // Counted last: a failed open leaves the XSystem's count as it was.
  xsystem->getIndirection()->addXSetInstance();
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
    convertLegacyClip(clip);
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

// A clip written by plain core calls needs the conversion into XSet clips,
// which this system does not have yet: such a clip cannot be opened.
void KVL_XSet::convertLegacyClip(KQClip*) { throw VIMNotSupportedException(); }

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
    KQClip* clip = KQAPI_Access::KQClip_Open(mPool, bindingClipID);
    KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::APP,
                   "[KVL_XSet] [MappingClip] Successfully extracted clipID [%s]",
                   VIM_Utils::adjustPercentStringForLogging(bindingClipID));
    return clip;
  } catch (const VIM_Exception&) {
    memcpy(bindingClipID, savedBinding, sizeof savedBinding);
    memcpy(mMappingClipID, savedMapping, sizeof savedMapping);
    throw VIMXSetInaccessibleException();
  }
}

void KVL_XSet::aliasKeyOf(const KVL_XUID& xuid, char (&key)[KVL_XUID::kTextBufferSize]) { xuid.toString(key); }

bool KVL_XSet::namesClip(const char* clipID) { return clipID[0] != '\0' && strcmp(clipID, sNullAttribValue) != 0; }

// Placeholder bodies: replaced by the rest of the XSet's life.
void KVL_XSet::deleteXSet() { throw VIMNotSupportedException(); }
void KVL_XSet::access(int64_t, bool*) { throw VIMNotSupportedException(); }
