/*
 * These KVL_XSet members keep the previous value of each changed mutable field in a hidden field,
 * report the XSet's creation, commit, XUID, residency and access times, and guard and forward the
 * hold and retention calls. Time getters read the core's date text from the binding or nonbinding
 * clip, or the residency time from mContext, and convert it to XAM form only as the last step.
 * Write-type policy calls run assertPolicyStateChecks and then assertAllowedToCreateField before
 * handing off to mPolicyManager, and most then mark the affected part of mContext dirty. The
 * policies with no backing here still run the state checks and then throw a not-supported or
 * invalid-policy-name exception.
 */
#include <stdio.h>
#include <string.h>

#include <string>

#include "KQAPI_Access.h"
#include "KQLogging.h"
#include "KQStringBuffer.h"
#include "KVL_XSet.h"
#include "KVL_XSet_PolicyManager.h"
#include "StKQHandle.h"
#include "VIM_Exceptions.h"
#include "VIM_Utils.h"

// The hidden field that keeps the previous value of mutable field "name" is this prefix followed
// by the name, for instance "vnd.kvlorvala.hidden.prev.color" for a field "color".
const char KVL_XSet::kPrevFieldPrefix[] = "vnd.kvlorvala.hidden.prev.";

namespace {

const char kPoliciesNoBindingClip[] = "KVL_XSet::getCreationTime - No binding clip found";
// The core's time text grows by one byte in its XAM form.
const int kPoliciesDatetimeGrowth = 1;
// The standard item of a clip that the cluster stamps at each write.
const char kPoliciesModificationDate[] = "modification.date";

// The clip's "modification.date" in the core's form, cut to leave room for
// its XAM form. A failing read passes on.
void policiesReadModificationDate(KQClip* clip, char (&datetime)[KVL_XSet::kDatetimeSize]) {
  KQStringBuffer date;
  KQAPI_Access::KQClip_GetDescriptionAttribute(clip, kPoliciesModificationDate, date);
  // The bound is kDatetimeSize minus the growth, so the text that snprintf cuts and terminates
  // still fits after the later conversion to XAM form adds its byte.
  snprintf(datetime, KVL_XSet::kDatetimeSize - kPoliciesDatetimeGrowth, "%s", date.toStringConst());
}

// The same, normalised for comparison; "" when it cannot be read.
void policiesComparableModificationDate(KQClip* clip, char (&datetime)[KVL_XSet::kDatetimeSize]) {
  datetime[0] = '\0';
  try {
    policiesReadModificationDate(clip, datetime);
  } catch (const VIM_Exception&) {
    datetime[0] = '\0';
    return;
  }
  // An unreadable date stays "" and is not converted, so in getLastAccessedClip it sorts before
  // any readable date.
  if (datetime[0] != '\0') {
    VIM_Utils::convertToOrvalaDatetime(&datetime);
  }
}

// Tested before each Log call so the arguments, including adjustPercentStringForLogging, are built
// only when debug logging is on.
bool policiesLogOn() { return KQLogging::isDebugLogging(KQLogging::LEVEL_DBG1, KQLogging::APP); }

}  // namespace

// ---- previous values ----

// The previous value lands in a stored string field of the nonbinding clip,
// made when missing; the nonbinding part is then dirty.
void KVL_XSet::writeMutableFieldWithNonbindingPrevFieldUpdate(KQClip* clip, const char* name, const char* value) {
  if (policiesLogOn()) {
    KQLogging::Log(KQLogging::LEVEL_DBG1, KQLogging::APP,
                   "[KVL_XSet] Start writeMutableFieldWithNonbindingPrevFieldUpdate(%p, \"%s\", \"%s\")",
                   static_cast<void*>(clip), VIM_Utils::adjustPercentStringForLogging(name),
                   VIM_Utils::adjustPercentStringForLogging(value));
  }
  KQStringBuffer old;
  // The old value is read before the write so it holds the value being replaced; a read that
  // throws, such as for a field not yet set, counts as no old value.
  try {
    KQAPI_Access::KQClip_GetMutableAttributeDirect(clip, name, old);
  } catch (const VIM_Exception&) {
    old.clear();
  }
  KQAPI_Access::KQClip_SetMutableAttributeDirect(clip, name, value);
  // Nothing is kept for a first write or an empty old value, so an existing previous-value field
  // is left unchanged in that case.
  if (!old.isEmpty()) {
    keepPreviousMutableValue(name, old.toStringConst());
  }
  if (policiesLogOn()) {
    KQLogging::Log(KQLogging::LEVEL_DBG1, KQLogging::APP, "[KVL_XSet] End writeMutableFieldWithPrevFieldUpdate");
  }
}

// The third argument is used only in the log line.
void KVL_XSet::deleteMutableFieldWithNonbindingPrevFieldUpdate(KQClip* clip, const char* name, const char* ignored) {
  if (policiesLogOn()) {
    KQLogging::Log(KQLogging::LEVEL_DBG1, KQLogging::APP,
                   "[KVL_XSet] Start deleteMutableFieldWithNonbindingPrevFieldUpdate(%p, \"%s\", \"%s\")",
                   static_cast<void*>(clip), VIM_Utils::adjustPercentStringForLogging(name),
                   VIM_Utils::adjustPercentStringForLogging(ignored));
  }
  KQStringBuffer old;
  try {
    KQAPI_Access::KQClip_GetMutableAttributeDirect(clip, name, old);
  } catch (const VIM_Exception&) {
    old.clear();
  }
  KQAPI_Access::KQClip_DeleteMutableAttributeDirect(clip, name);
  if (!old.isEmpty()) {
    keepPreviousMutableValue(name, old.toStringConst());
  }
  if (policiesLogOn()) {
    KQLogging::Log(KQLogging::LEVEL_DBG1, KQLogging::APP,
                   "[KVL_XSet] End deleteMutableFieldWithNonbindingPrevFieldUpdate");
  }
}

void KVL_XSet::keepPreviousMutableValue(const char* name, const char* old) {
  const std::string field = std::string(kPrevFieldPrefix) + name;
  // An existing previous-value field is overwritten in place; otherwise a new string field is
  // created, so each name has one previous value, the latest replaced.
  StKQTag tag(findTag(field.c_str(), nullptr));
  if (tag.get() != nullptr) {
    setStringTagHelper(tag.get(), old);
  } else {
    createStringTagHelper(field.c_str(), false, old, true);
  }
  mContext->markDirty(false);
}

// ---- times ----

void KVL_XSet::getCreationTime(char (&datetime)[kDatetimeSize]) {
  assertNotAbandoned();
  assertNotCorrupted();
  // Creation time comes only from the binding clip; without one the call fails with an
  // invalid-mode status and kPoliciesNoBindingClip as its message.
  if (mBindingClip == nullptr) {
    VIMInvalidXSetModeException missing;
    missing.setMessage("%s", kPoliciesNoBindingClip);
    throw missing;
  }
  KQStringBuffer created;
  KQAPI_Access::KQClip_GetCreationDate(mBindingClip, created);
  snprintf(datetime, kDatetimeSize - kPoliciesDatetimeGrowth, "%s", created.toStringConst());
  VIM_Utils::convertToXamDatetime(datetime);
}

KQClip* KVL_XSet::getLastAccessedClip() {
  if (mNonbindingClip == nullptr) {
    return mBindingClip;
  }
  // Both dates are compared as text after normalising; the nonbinding clip wins only when its date
  // sorts strictly later, so equal dates, or an unreadable nonbinding date, pick the binding clip.
  char binding[kDatetimeSize] = {};
  char nonbinding[kDatetimeSize] = {};
  policiesComparableModificationDate(mBindingClip, binding);
  policiesComparableModificationDate(mNonbindingClip, nonbinding);
  return strcmp(binding, nonbinding) < 0 ? mNonbindingClip : mBindingClip;
}

// Returns the date in the core's form; getCommitTime and getAccessTime do the conversion to XAM
// form themselves.
void KVL_XSet::getOrvalaAccessTime(char (&datetime)[kDatetimeSize]) {
  KQClip* clip = getLastAccessedClip();
  // Null only when there is no nonbinding clip and no binding clip either.
  if (clip == nullptr) {
    throw VIMInvalidParamException();
  }
  policiesReadModificationDate(clip, datetime);
}

void KVL_XSet::getCommitTime(char (&datetime)[kDatetimeSize]) {
  assertPolicyStateChecks();
  getOrvalaAccessTime(datetime);
  VIM_Utils::convertToXamDatetime(datetime);
}

void KVL_XSet::getXUIDTime(char (&datetime)[kDatetimeSize]) {
  assertPolicyStateChecks();
  // An XUID time exists only for a resident XSet or one whose imported XUID stands; a failed read
  // and an empty date are both reported as field-not-found, so callers see one status.
  if (!isResident() && !mContext->importedXUIDStands()) {
    throw VIMFieldNotFoundException();
  }
  try {
    policiesReadModificationDate(mBindingClip, datetime);
  } catch (const VIM_Exception&) {
    throw VIMFieldNotFoundException();
  }
  if (datetime[0] == '\0') {
    throw VIMFieldNotFoundException();
  }
  VIM_Utils::convertToXamDatetime(datetime);
}

void KVL_XSet::getResidencyTime(char (&datetime)[kDatetimeSize]) {
  assertPolicyStateChecks();
  if (!isResident()) {
    throw VIMFieldNotFoundException();
  }
  KQStringBuffer residency;
  mContext->getResidencyTimeInOrvalaFormat(residency);
  snprintf(datetime, kDatetimeSize - kPoliciesDatetimeGrowth, "%s", residency.toStringConst());
  VIM_Utils::convertToXamDatetime(datetime);
}

// The later of the last clip write and the residency time: a cluster that
// took the XSet in after its last write reports it as accessed then.
void KVL_XSet::getAccessTime(char (&datetime)[kDatetimeSize]) {
  assertPolicyStateChecks();
  getOrvalaAccessTime(datetime);
  try {
    KQStringBuffer residency;
    mContext->getResidencyTimeInOrvalaFormat(residency);
    // Both times are compared in milliseconds: a residency at 12:05 after a last write at 12:00
    // replaces the text, while an equal or earlier residency leaves the write time.
    const long long residencyMillis = KQAPI_Access::KQTime_StringToMilliseconds(residency.toStringConst());
    const long long accessMillis = KQAPI_Access::KQTime_StringToMilliseconds(datetime);
    if (residencyMillis > accessMillis) {
      snprintf(datetime, kDatetimeSize - kPoliciesDatetimeGrowth, "%s", residency.toStringConst());
    }
  } catch (const VIM_Exception&) {
    // No residency time to be had: the last write stands.
  }
  VIM_Utils::convertToXamDatetime(datetime);
}

// ---- checks ----

void KVL_XSet::assertAllowedToCreateField(bool binding) {
  // The order of these tests fixes which status a caller sees when several hold: an open export
  // stream, then read-only, then the restricted case, then a hold.
  if (mContext->exportStreamOpen) {
    throw VIMObjectInUseException();
  }
  if (mContext->readOnly) {
    throw VIMInvalidXSetModeException();
  }
  // A restricted XSet refuses new binding fields only while in the clean or dirty XUID state;
  // nonbinding fields pass this test.
  if (mContext->restricted && binding && (mContext->inCleanXUIDState() || mContext->inDirtyXUIDState())) {
    throw VIMInvalidXSetModeException();
  }
  if (mPolicyManager->onHold) {
    throw VIMXSetUnderHoldException();
  }
}

void KVL_XSet::assertPolicyStateChecks() {
  assertNotAbandoned();
  assertNotCorrupted();
}

// ---- holds, retention test ----

// A hold is listed as the field ".xset.hold.list." and its id: an id whose
// text the export could not carry back is no valid hold id (1044).
void KVL_XSet::hold(const char* holdID) {
  // A null id skips validation and goes on to applyHold; any validation failure is reported as an
  // invalid hold id, before the mutex is taken.
  if (holdID != nullptr) {
    try {
      VIM_Utils::validateStoredText(holdID);
    } catch (const VIM_Exception&) {
      throw VIMInvalidHoldIDException();
    }
  }
  // Hold and release both run under mMutex, so two of them on one XSet never interleave in the
  // policy manager; isRetained takes no lock.
  Lock lock(mMutex);
  assertPolicyStateChecks();
  mPolicyManager->applyHold(holdID);
}

void KVL_XSet::release(const char* holdID) {
  Lock lock(mMutex);
  assertPolicyStateChecks();
  mPolicyManager->releaseHold(holdID);
}

void KVL_XSet::isRetained(bool* retained) {
  assertPolicyStateChecks();
  mPolicyManager->isRetained(retained);
}

// ---- policy operations ----

void KVL_XSet::applyManagementPolicy(bool binding, const char* policy) {
  assertPolicyStateChecks();
  // Checked as a binding write whatever binding says, so a restricted XSet in an XUID state
  // refuses it.
  assertAllowedToCreateField(true);
  mPolicyManager->applyManagementPolicy(binding, policy);
}

void KVL_XSet::applyAccessPolicy(bool, const char*) {
  assertPolicyStateChecks();
  throw VIMInvalidPolicyNameException();
}

void KVL_XSet::resetManagementFields() {
  assertPolicyStateChecks();
  assertAllowedToCreateField(true);
  mPolicyManager->resetManagementFields();
  // A reset touches management fields of both parts, so both are marked dirty.
  mContext->markDirty(true);
  mContext->markDirty(false);
}

void KVL_XSet::createRetention(bool binding, const char* retention) {
  assertPolicyStateChecks();
  assertAllowedToCreateField(binding);
  mPolicyManager->createRetention(binding, retention);
  mContext->markDirty(binding);
}

void KVL_XSet::setRetentionEnabledFlag(const char* retention, bool binding, bool enabled) {
  assertPolicyStateChecks();
  assertAllowedToCreateField(binding);
  mPolicyManager->setRetentionEnabled(retention, binding, enabled);
  mContext->markDirty(binding);
}

void KVL_XSet::applyRetentionEnabledPolicy(const char* retention, bool binding, const char* policy) {
  assertPolicyStateChecks();
  assertAllowedToCreateField(binding);
  mPolicyManager->applyRetentionEnabledPolicy(retention, binding, policy);
}

void KVL_XSet::setRetentionDuration(const char* retention, bool binding, int64_t duration) {
  assertPolicyStateChecks();
  assertAllowedToCreateField(binding);
  mPolicyManager->setRetentionDuration(retention, binding, duration);
  mContext->markDirty(binding);
}

void KVL_XSet::applyRetentionDurationPolicy(const char* retention, bool binding, const char* policy) {
  applyRetentionDurationPolicyHelper(retention, binding, policy, false);
}

// importing selects the import variant of the policy manager call; the public
// applyRetentionDurationPolicy always passes false.
void KVL_XSet::applyRetentionDurationPolicyHelper(const char* retention, bool binding, const char* policy,
                                                  bool importing) {
  assertPolicyStateChecks();
  assertAllowedToCreateField(binding);
  if (importing) {
    mPolicyManager->applyRetentionDurationPolicyDuringImport(retention, binding, policy);
  } else {
    mPolicyManager->applyRetentionDurationPolicy(retention, binding, policy);
  }
  mContext->markDirty(binding);
}

void KVL_XSet::setRetentionStarttime(const char* retention, bool binding) {
  assertPolicyStateChecks();
  assertAllowedToCreateField(binding);
  mPolicyManager->setRetentionStarttime(retention, binding);
  mContext->markDirty(binding);
}

void KVL_XSet::setRetentionStarttimeDuringImport(const char* retention, bool binding, const char* datetime) {
  // Goes straight to the policy manager with no state or write checks and marks nothing dirty.
  mPolicyManager->setRetentionStarttimeDuringImport(retention, binding, datetime);
}

void KVL_XSet::setBaseRetention(bool binding, int64_t duration) {
  assertPolicyStateChecks();
  assertAllowedToCreateField(binding);
  mPolicyManager->applyBaseRetentionState(true, binding, duration);
  mContext->markDirty(binding);
}

void KVL_XSet::applyBaseRetentionPolicy(bool binding, const char* policy) {
  applyBaseRetentionPolicyHelper(binding, policy, false);
}

void KVL_XSet::applyBaseRetentionPolicyHelper(bool binding, const char* policy, bool importing) {
  assertPolicyStateChecks();
  assertAllowedToCreateField(binding);
  if (importing) {
    mPolicyManager->applyBaseRetentionPolicyDuringImport(binding, policy);
  } else {
    mPolicyManager->applyBaseRetentionPolicy(binding, policy);
  }
  mContext->markDirty(binding);
}

void KVL_XSet::applyAutoDeletePolicy(bool, const char*) {
  // The state checks run first, so an abandoned or corrupted XSet reports that status rather than
  // the invalid-name one.
  assertPolicyStateChecks();
  throw VIMInvalidPolicyNameException();
}

void KVL_XSet::setAutoDelete(bool, bool) {
  assertPolicyStateChecks();
  throw VIMNotSupportedException();
}

void KVL_XSet::applyShredPolicy(bool, const char*) {
  assertPolicyStateChecks();
  throw VIMInvalidPolicyNameException();
}

void KVL_XSet::setShred(bool, bool) {
  assertPolicyStateChecks();
  throw VIMNotSupportedException();
}

void KVL_XSet::applyStoragePolicy(bool, const char*) {
  assertPolicyStateChecks();
  throw VIMInvalidPolicyNameException();
}

void KVL_XSet::resetAccessFields() {
  assertPolicyStateChecks();
  throw VIMNotSupportedException();
}

void KVL_XSet::getActualRetentionDuration(const char* retention, int64_t* duration) {
  assertPolicyStateChecks();
  // A retention policy value flagged invalid fails the query before the policy manager is asked.
  if (mRetentionPolicyValueInvalid) {
    throw VIMInvalidPolicyValueException();
  }
  mPolicyManager->getActualRetentionDuration(retention, duration);
}

void KVL_XSet::getActualRetentionEnabled(const char* retention, bool* enabled) {
  assertPolicyStateChecks();
  if (mRetentionPolicyValueInvalid) {
    throw VIMInvalidPolicyValueException();
  }
  mPolicyManager->getActualRetentionEnabled(retention, enabled);
}

// With a valid value, auto-delete and shred are always reported as off.
void KVL_XSet::getActualAutoDelete(bool* flag) {
  assertPolicyStateChecks();
  if (mAutoDeletePolicyValueInvalid) {
    throw VIMInvalidPolicyValueException();
  }
  *flag = false;
}

void KVL_XSet::getActualShred(bool* flag) {
  assertPolicyStateChecks();
  if (mShredPolicyValueInvalid) {
    throw VIMInvalidPolicyValueException();
  }
  *flag = false;
}
