// The XSet's commit: which clips a commit writes, in which order, and which
// XUID it answers, by the XSet's state (clean or dirty, with or without an
// XUID) and mode; and, after a canonical import, the hold check of the clips
// the import would overwrite, "foreign.xuid" and the alias that maps the
// imported XUID to the XUID the commit made.
#include <string.h>

#include <utility>

#include "KQAPI_Access.h"
#include "KQException.h"
#include "KQLogging.h"
#include "KQStringBuffer.h"
#include "KVL_KeyAssociation.h"
#include "KVL_XSet.h"
#include "KVL_XSystem.h"
#include "KVL_XUID.h"
#include "StCriticalSection.h"
#include "StKQHandle.h"
#include "VIM_Exceptions.h"
#include "VIM_Utils.h"

namespace {

// The binding clip's item naming the XUID an import carried when the
// written XSet got another one.
const char kCommitForeignXUIDItem[] = "foreign.xuid";
// The XSystem's switch that lets a commit run while the XSet's job runs.
const char kCommitJobSupportedField[] = ".xsystem.job.commit.supported";
// The XSystem's switch that refuses imported content stored under another
// id than the package named.
const char kCommitValidateOnImportField[] = ".vnd.kvlorvala.validate.md5.on.import";
// What the closing line shows for an XSet without a nonbinding clip id.
const char kCommitNoClipID[] = "(N/A)";

const char* commitFlagText(bool flag) { return flag ? "true" : "false"; }

void commitLog(const char* text) { KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::APP, "%s", text); }

// The XSystem's boolean field name; unreadable when it cannot be read.
bool commitSwitch(KVL_XSystem* xsystem, const char* name, bool unreadable) {
  bool value = unreadable;
  try {
    xsystem->getBoolean(name, &value);
  } catch (const VIM_Exception& e) {
    value = unreadable;
    KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::APP, "[KVL_XSet] \"%s\" not read: %d", name, e.getStatus());
  }
  return value;
}

}  // namespace

void KVL_XSet::commit(char* xuid) {
  if (xuid == nullptr) {
    throw VIMInvalidParamException();
  }
  char committed[KVL_XUID::kXUIDSize] = {};
  // Held for the whole commit, cluster writes included: a field operation
  // of this XSet must not change a clip while it is being written. The
  // checks and the closing lines are inside too: close() and another commit
  // change the flags and clip ids they read.
  Lock lock(mMutex);
  assertNotCorrupted();
  assertNotAbandoned();
  if (hasFailedXStreamWrite()) {
    // The cluster would store the XStream's tag as whatever part of it
    // arrived, and the commit would answer an XUID for it.
    throw VIMXStreamCorruptException();
  }
  if (mContext->importStreamOpen || mContext->exportStreamOpen) {
    throw VIMObjectInUseException();
  }
  if (mRetentionPolicyValueInvalid || mAutoDeletePolicyValueInvalid || mShredPolicyValueInvalid) {
    throw VIMInvalidPolicyValueException();
  }
  commitLog("[KVL_XSet] Start XSet_Commit");
  try {
    // The hold check reads the imported XUID that a binding XStream write
    // may have dropped.
    mContext->settleStreamChanges();
    assertCommitAllowed();
    assertNotOnHold();
    // From the dirty state read below until it is reset, no XStream write of
    // this XSet may land: its bytes would be missing from the clips written
    // while its dirty mark was cleared with theirs.
    StCriticalSection writes(&mCommitMutex);
    // A write that landed during the checks.
    mContext->settleStreamChanges();
    if (!mImportedXUID) {
      mPolicyManager->applyEventRetentionState();
      mPolicyManager->writeBindingBaseRetentionEnabledFlag();
      mPolicyManager->readRetentionState(mBindingClip);
    }
    if (mContext->isDirtyForBinding(true)) {
      // The new binding clip must not carry the discriminator of the one
      // it replaces.
      commitLog("[KVL_XSet] GUID cleared due to binding dirty...");
      mContext->clearGuid();
    }
    if (mContext->dirty) {
      commitLog(mContext->inDirtyXUIDState() ? "[KVL_XSet]  [Dirty-XUID] Committing XSet..."
                                             : "[KVL_XSet]  [Dirty-NoXUID] Committing XSet...");
      dirtyCommitHelper(committed);
    } else if (mContext->inCleanXUIDState()) {
      commitLog("[KVL_XSet]  [Clean-XUID] Return the existing XUID without clip writes!");
      getXUIDObject()->getXUID(committed);
    } else {
      commitLog("[KVL_XSet]  [Clean-NoXUID] Writing the binding clip...");
      writeClip(mBindingClip, mBindingClipID, KVL_ClipType::kBindingClip, true);
      mXUID.reset(new KVL_XUID(mBindingClipID, true));
      mXUID->getXUID(committed);
      mContext->notResident = false;
    }
  } catch (KQException& e) {
    KQAPI_Access::throwConvertedException(e);
  }
  mRetentionPolicyValueInvalid = false;
  mAutoDeletePolicyValueInvalid = false;
  mShredPolicyValueInvalid = false;
  commitLog("[KVL_XSet] End XSet_Commit");
  KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::APP, "[KVL_XSet]  [Wrote BindingClipID]    : %s",
                 VIM_Utils::adjustPercentStringForLogging(mBindingClipID));
  KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::APP, "[KVL_XSet]  [Wrote NonbindingClipID] : %s",
                 mNonbindingClipID[0] != '\0' ? VIM_Utils::adjustPercentStringForLogging(mNonbindingClipID)
                                              : kCommitNoClipID);
  memcpy(xuid, committed, sizeof committed);
}

void KVL_XSet::assertCommitAllowed() {
  if (mContext->readOnly) {
    throw VIMInvalidXSetModeException();
  }
  // An XSystem that cannot say supports nothing.
  if (!commitSwitch(mXSystem, kCommitJobSupportedField, false) && isJobRunning()) {
    throw VIMJobIsRunningException();
  }
  mContext->assertCommonPoolForWrite();
}

void KVL_XSet::assertNotOnHold() {
  if (!mImportedXUID) {
    return;
  }
  for (KQClip* clip : {mBindingClip, mNonbindingClip}) {
    if (clip == nullptr) {
      continue;
    }
    KQStringBuffer importGuid;
    KQAPI_Access::KQClip_GetImportGuid(clip, importGuid);
    const char* overwrittenID = importGuid.toStringConst();
    if (overwrittenID[0] == '\0' || !KQAPI_Access::KQClip_Exists(mPool, overwrittenID)) {
      continue;
    }
    // The write under the imported id would replace that clip.
    StKQClip overwritten(KQAPI_Access::KQClip_Open(mPool, overwrittenID));
    if (KQAPI_Access::KQClip_GetRetentionHold(overwritten.get())) {
      KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::APP, "[KVL_XSet] Imported clip [ %s ] is on hold",
                     VIM_Utils::adjustPercentStringForLogging(overwrittenID));
      throw VIMXSetUnderHoldException();
    }
  }
}

bool KVL_XSet::importedXUIDNames(const char* importGuid) const {
  char importedID[KVL_XUID::kClipIDBufferSize] = {};
  mImportedXUID->extractClipID(importedID);
  // Without an import GUID the imported XUID names no imported clip, also
  // when its own payload is empty.
  return importGuid[0] != '\0' && strncmp(importedID, importGuid, kClipIDSize) == 0;
}

void KVL_XSet::dirtyCommitHelper(char (&xuid)[KVL_XUID::kXUIDSize]) {
  // Never committed: a new XSet with only nonbinding changes, or a copy,
  // which holds its source's XUID but is a new XSet. Its binding clip is
  // written once and names it, which restricted mode allows.
  const bool restrictedNonbinding =
      mContext->restricted && mContext->notResident && (mXUID || !mContext->isDirtyForBinding(true));
  const bool restrictedPath = mContext->restricted && !restrictedNonbinding;
  if (restrictedPath && !mXUID) {
    // A new XSet with binding changes: restricted mode gives it no XUID.
    // Refused before the nonbinding clip is written, so that nothing is
    // stored that no XUID names.
    commitLog("[KVL_XSet]  [Dirty-Restricted] No XUID to answer: refused before any clip write");
    throw VIMInvalidXSetModeException();
  }
  char savedNonbindingClipID[kClipIDSize];
  memcpy(savedNonbindingClipID, mNonbindingClipID, sizeof savedNonbindingClipID);
  writeNonbindingClipUpdate();
  if (restrictedPath) {
    dirtyRestrictedCommitHelper(xuid);
  } else {
    dirtyUnrestrictedCommitHelper(xuid, restrictedNonbinding, savedNonbindingClipID);
  }
  mContext->resetDirtyState();
}

void KVL_XSet::dirtyRestrictedCommitHelper(char (&xuid)[KVL_XUID::kXUIDSize]) {
  if (mNonbindingClip != nullptr) {
    // Stores the history lists and policy items that the nonbinding write
    // changed; the binding descriptor itself is not rewritten.
    commitLog("[KVL_XSet]  [Dirty-Restricted] Updating the binding clip mutable metadata...");
    KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::APP,
                   "[KVL_XSet]     (restricted=%s, nevercommitted=%s, bindingdirty=%s)",
                   commitFlagText(mContext->restricted), commitFlagText(mContext->notResident),
                   commitFlagText(mContext->isDirtyForBinding(true)));
    writeClip(mBindingClip, mBindingClipID, KVL_ClipType::kBindingClip, true);
  }
  // The XUID the XSet was opened with: restricted mode never makes a new
  // one for an XSet that was committed. dirtyCommitHelper refused the XSet
  // without one before anything was written.
  mXUID->getXUID(xuid);
}

void KVL_XSet::dirtyUnrestrictedCommitHelper(char (&xuid)[KVL_XUID::kXUIDSize], bool restrictedNonbinding,
                                             const char (&savedNonbindingClipID)[kClipIDSize]) {
  try {
    const bool bindingDirty = mContext->isDirtyForBinding(true);
    if (mImportedXUID) {
      recordForeignXUID();
    } else if (bindingDirty) {
      try {
        KQAPI_Access::KQClip_RemoveMetaAttribute(mBindingClip, kCommitForeignXUIDItem, kStandardSection);
      } catch (const VIM_Exception& e) {
        KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::APP, "[KVL_XSet] \"%s\" not removed: %d",
                       kCommitForeignXUIDItem, e.getStatus());
      }
    }
    if (KQAPI_Access::KQClip_IsModified(mBindingClip)) {
      KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::APP, "[KVL_XSet]  [Dirty-%s] Writing the binding clip...",
                     bindingDirty ? "Unrestricted" : "NonbindingOnly");
    } else {
      KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::APP,
                     "[KVL_XSet]  [Dirty-%s] Applying the binding clip mFile update...",
                     restrictedNonbinding ? "RestrictedNonbinding" : "NonbindingOnly");
    }
    char bindingClipIDBefore[kClipIDSize];
    memcpy(bindingClipIDBefore, mBindingClipID, sizeof bindingClipIDBefore);
    writeClip(mBindingClip, mBindingClipID, KVL_ClipType::kBindingClip, true);
    // An unmodified binding clip keeps its id, and an XSet with only
    // nonbinding changes keeps the XUID that names it: one of this system
    // equals the XUID the id would give, and a foreign one, by which the
    // XSet was opened through its alias, still names it through that alias.
    const bool keepsXUID =
        mXUID && !mImportedXUID && !bindingDirty && strncmp(bindingClipIDBefore, mBindingClipID, kClipIDSize) == 0;
    if (!keepsXUID) {
      mXUID.reset(new KVL_XUID(mBindingClipID, true));
    }
    if (mImportedXUID) {
      setXuidMappingIfNeeded();
      setKVLMetaReady(false);
    }
    mXUID->getXUID(xuid);
  } catch (const VIM_Exception&) {
    if (mNonbindingClip != nullptr) {
      memcpy(mNonbindingClipID, savedNonbindingClipID, sizeof mNonbindingClipID);
    }
    throw;
  }
}

void KVL_XSet::recordForeignXUID() {
  try {
    KQStringBuffer importGuid;
    KQAPI_Access::KQClip_GetImportGuid(mBindingClip, importGuid);
    if (importedXUIDNames(importGuid.toStringConst())) {
      return;
    }
    char text[KVL_XUID::kTextBufferSize] = {};
    mImportedXUID->toString(text);
    KQAPI_Access::KQClip_SetMetaAttribute(mBindingClip, kCommitForeignXUIDItem, text, kStandardSection);
  } catch (const VIM_Exception& e) {
    KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::APP, "[KVL_XSet] \"%s\" not set: %d", kCommitForeignXUIDItem,
                   e.getStatus());
  }
}

void KVL_XSet::setXuidMappingIfNeeded() {
  KQStringBuffer importGuid;
  KQAPI_Access::KQClip_GetImportGuid(mBindingClip, importGuid);
  const char* guid = importGuid.toStringConst();
  const bool vendorXUIDOfImportedClip = importedXUIDNames(guid);
  if (vendorXUIDOfImportedClip && strncmp(mBindingClipID, guid, kClipIDSize) != 0) {
    commitLog("[KVL_XSet] On Commit Clip ID does not match");
    // Unreadable, the switch counts as its own default: imports are checked.
    if (commitSwitch(mXSystem, kCommitValidateOnImportField, true)) {
      // Only the write tells the id the cluster stores the binding clip
      // under, so this comes after both writes and stays there. The store
      // then holds the nonbinding clip (when the XSet has one) and the
      // binding clip under the new id, which carries the package's
      // discriminator; no alias is made. The XSet stays dirty with the
      // imported XUID pending, its nonbinding clip id goes back to the one
      // before the commit (dirtyUnrestrictedCommitHelper), and its XUID is
      // the one just made from the new binding clip id, which the commit
      // does not answer. It is corrupt from here on: a retry would only
      // end here again, after two more clips that nothing names.
      mContext->markCorrupt(true);
      throw VIMXSetCorruptException();
    }
  }
  if (vendorXUIDOfImportedClip) {
    return;
  }
  commitLog("[KVL_XSet] On Commit Creating a Mapping Clip");
  // Kept under the key an open by the imported XUID looks up.
  char key[KVL_XUID::kTextBufferSize] = {};
  aliasKeyOf(*mImportedXUID, key);
  char value[KVL_XUID::kTextBufferSize] = {};
  mXUID->toString(value);
  KVL_KeyAssociation::createAlias(mXSystem, key, value);
  mXUID = std::move(mImportedXUID);
}
