#include <string.h>

#include "KQAPI_Access.h"
#include "KQLogging.h"
#include "KVL_XSet.h"
#include "KVL_XSet_Context.h"
#include "KVL_XSet_PolicyManager.h"
#include "StKQHandle.h"
#include "VIMOrvalaException.h"
#include "VIM_Exceptions.h"

namespace {

// The core's error for a clip whose identity is not the one expected.
const int kHoldClipIdentityChangedCode = -10205;
const char kHoldListSeparator = '|';
const char kHoldListValue[] = "true";
// The only management policy an XSet has.
const char kHoldDefaultManagementPolicy[] = "default";
// The undo on the clip failed (verbosity 4: an invalid id fails its undo
// too, nothing was written).
const char kHoldApplyUndoFailure[] = "[KVL_XSet] Hold failure, could not revert!";
const char kHoldReleaseUndoFailure[] = "[KVL_XSet] Release hold failure, could not revert!";
// The clip stored under another id could not be written again without the
// change (verbosity 1: a stored clip keeps a hold, or lacks one, that the
// XSet does not show).
const char kHoldApplyRewriteFailure[] =
    "[KVL_XSet] Hold failure, the clip written under another id still carries the change!";
const char kHoldReleaseRewriteFailure[] =
    "[KVL_XSet] Release hold failure, the clip written under another id still carries the change!";

// Hold ids compare exactly, although the map's own lookup ignores case.
bool holdListContains(const KQHashMap& holds, const char* holdID) {
  if (holdID == nullptr) {
    return false;
  }
  for (int i = 0; i < holds.size(); ++i) {
    if (strcmp(holds.getName(i), holdID) == 0) {
      return true;
    }
  }
  return false;
}

// Reverses one hold change on clip; storedAs names the clip a write stored
// the change under, to be written again without it. Never raises: the
// caller's first failure is the one reported.
void undoHoldChange(KQClip* clip, const char* holdID, bool set, const char* storedAs) {
  const char* const undoFailure = set ? kHoldApplyUndoFailure : kHoldReleaseUndoFailure;
  try {
    KQAPI_Access::KQClip_SetRetentionHold(clip, set ? 0 : 1, holdID);
  } catch (...) {
    KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::APP, "%s", undoFailure);
    return;
  }
  if (storedAs == nullptr) {
    return;
  }
  const char* const rewriteFailure = set ? kHoldApplyRewriteFailure : kHoldReleaseRewriteFailure;
  char rewritten[KVL_XSet::kClipIDSize] = {};
  try {
    KQAPI_Access::KQClip_Write(clip, rewritten, 0);
  } catch (...) {
    KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP, "%s", rewriteFailure);
    return;
  }
  if (strcmp(rewritten, storedAs) != 0) {
    KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP, "%s", rewriteFailure);
  }
}

// The hold ids the clip lists, each mapped to "true".
KQHashMap holdListOf(KQClip* clip) {
  KQHashMap holds;
  KQStringBuffer list;
  KQAPI_Access::KQClip_GetMutableAttributeDirect(clip, KVL_XSet_PolicyManager::kHoldItem, list);
  if (!list.isEmpty()) {
    holds.putList(list.toStringConst(), kHoldListValue, kHoldListSeparator);
  }
  return holds;
}

}  // namespace

// ---- holds ----

KQHashMap KVL_XSet_PolicyManager::getHoldList() { return holdListOf(owner->getClipByBinding(true)); }

void KVL_XSet_PolicyManager::applyHold(const char* holdID) {
  if (holdListContains(getHoldList(), holdID)) {
    throw VIMInvalidHoldIDException();
  }
  writeHoldAndVerify(holdID, true);
  onHold = true;
}

void KVL_XSet_PolicyManager::releaseHold(const char* holdID) {
  if (!holdListContains(getHoldList(), holdID)) {
    throw VIMInvalidHoldIDException();
  }
  writeHoldAndVerify(holdID, false);
  if (getHoldList().size() == 0) {
    onHold = false;
  }
}

// A hold must not change the XSet's identity, so the write has to give back
// the binding clip id. An XSet never written has no id to keep: a write
// would store a new clip under a hold that nothing refers to, so it is
// refused before anything changes. An import is the exception: its XSet
// was never written, but its package names the id the first commit stores
// the binding clip under, so the hold is only recorded on the clip and
// that commit writes it. When the write stored the change under another
// id, that clip is written again without it, so that no hold is left where
// no one can release it. The pending removal an undo leaves after a failed
// write only removes, at the next write, what the cluster may have half
// stored.
void KVL_XSet_PolicyManager::writeHoldAndVerify(const char* holdID, bool set) {
  const char* const expected = owner->getBindingClipID();
  KQClip* const clip = owner->getClipByBinding(true);
  if (strcmp(expected, KVL_XSet::sNullAttribValue) == 0) {
    if (!owner->getContext()->importStreamOpen) {
      throw VIMOrvalaException(kHoldClipIdentityChangedCode);
    }
    try {
      KQAPI_Access::KQClip_SetRetentionHold(clip, set ? 1 : 0, holdID);
    } catch (...) {
      undoHoldChange(clip, holdID, set, nullptr);
      throw;
    }
    return;
  }
  char written[KVL_XSet::kClipIDSize] = {};
  bool storedElsewhere = false;
  try {
    KQAPI_Access::KQClip_SetRetentionHold(clip, set ? 1 : 0, holdID);
    KQAPI_Access::KQClip_Write(clip, written, 0);
    if (strcmp(written, expected) != 0) {
      storedElsewhere = true;
      throw VIMOrvalaException(kHoldClipIdentityChangedCode);
    }
  } catch (...) {
    undoHoldChange(clip, holdID, set, storedElsewhere ? written : nullptr);
    throw;
  }
}

void KVL_XSet_PolicyManager::readHoldRetentionState(KQClip* clip) {
  if (clip == nullptr) {
    return;
  }
  onHold = KQAPI_Access::KQClip_GetRetentionHold(clip);
}

void KVL_XSet_PolicyManager::removeRetentionHolds(KQClip* clip) {
  if (clip == nullptr) {
    return;
  }
  const KQHashMap holds = holdListOf(clip);
  for (int i = 0; i < holds.size(); ++i) {
    KQAPI_Access::KQClip_SetRetentionHold(clip, 0, holds.getName(i));
  }
  onHold = false;
}

// ---- holds on other clips ----

namespace {

void holdOnListedClips(KQPool* pool, const char* holdID, bool set, ArrayTemplate<KQStringBuffer>& clipIDs) {
  for (int i = 0; i < clipIDs.size(); ++i) {
    const KQStringBuffer* const entry = clipIDs[i];
    const char* const listed = entry != nullptr ? entry->toStringConst() : "";
    if (listed[0] == '\0') {
      return;
    }
    StKQClip clip(KQAPI_Access::KQClip_Open(pool, listed));
    KQAPI_Access::KQClip_SetRetentionHold(clip.get(), set ? 1 : 0, holdID);
    char written[KVL_XSet::kClipIDSize] = {};
    KQAPI_Access::KQClip_Write(clip.get(), written, 0);
    if (strcmp(written, listed) != 0) {
      throw VIMOrvalaException(kHoldClipIdentityChangedCode);
    }
  }
}

}  // namespace

void KVL_XSet_PolicyManager::applyHoldList(const char* holdID, ArrayTemplate<KQStringBuffer>& clipIDs) {
  holdOnListedClips(owner->getPool(), holdID, true, clipIDs);
}

void KVL_XSet_PolicyManager::releaseHoldList(const char* holdID, ArrayTemplate<KQStringBuffer>& clipIDs) {
  holdOnListedClips(owner->getPool(), holdID, false, clipIDs);
}

// ---- policy kinds this system does not support ----

void KVL_XSet_PolicyManager::applyManagementPolicy(bool /*binding*/, const char* name) {
  if (name != nullptr && strcmp(name, kHoldDefaultManagementPolicy) == 0) {
    throw VIMFieldExistsException();
  }
  throw VIMInvalidPolicyNameException();
}

void KVL_XSet_PolicyManager::applyRetentionEnabledPolicy(const char* /*name*/, bool /*binding*/,
                                                         const char* /*policy*/) {
  throw VIMInvalidPolicyNameException();
}
