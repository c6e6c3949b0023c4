/*
 * Implements the open XSet's state record: the mode rules, the dirty marks, the GUID, the
 * common-pool check and the choice of which nonbinding clip version to open. Streams mark changes
 * through atomics alone, and markDirty and settleStreamChanges later apply a binding change to the
 * owner's imported XUID. setMode refreshes the XSystem's reference time before judging a mode.
 * selectNonbindingClipID depends on the referenceTime and referenceTimeMode that such a refresh
 * left. Lookups that fail with VIM_Exception are read as empty text, and the choice then falls
 * back to the active history entry.
 */
#include "KVL_XSet_Context.h"

#include <stdint.h>
#include <string.h>

#include "KQAPI_Access.h"
#include "KQLogging.h"
#include "KQStringBuffer.h"
#include "KVL_SmartStringArray.h"
#include "KVL_XSet.h"
#include "KVL_XSystem.h"
#include "VIM_Exceptions.h"
#include "VIM_Status.h"
#include "VIM_Utils.h"

// Buffers of these sizes are handed to VIM_Status and KVL_XUID code, so the sizes must stay equal
// at compile time.
static_assert(KVL_XSet_Context::kDatetimeSize == VIM_Status::kXamTextSize, "one size of datetime texts");
static_assert(KVL_XSet_Context::kClipIDSize == KVL_XUID::kClipIDBufferSize, "one size of clip id buffers");

namespace {

// A raw-write clip id: its character kRawWriteIndex has bit kRawWriteBit
// clear.
const int kRawWriteIndex = 28;
// One past kRawWriteIndex: the shortest id that has the tested character.
const int kRawWriteMinLength = kRawWriteIndex + 1;
const int kRawWriteBit = 0x08;

const char kDifferentPoolsMessage[] = "Clips would end up in different pools!";
const char kReferenceTimeModeMessage[] = "Must be readonly in reference time mode.";

// Copies text into out, cut to what out holds, the rest of out zeros.
template <int N>
void contextCopy(const char* text, char (&out)[N]) {
  // Bounding strnlen by N - 1 keeps room for the NUL. With N 65, a 70-character text keeps 64
  // characters, and out[64] stays 0 from the memset.
  const size_t length = strnlen(text, N - 1);
  memset(out, 0, N);
  memcpy(out, text, length);
}

// A history list of the binding clip; "" when it cannot be read.
void contextReadHistory(KQClip* binding, const char* name, KQStringBuffer& out) {
  try {
    KQAPI_Access::KQClip_GetMutableAttributeDirect(binding, name, out);
  } catch (const VIM_Exception&) {
    out = KQStringBuffer("");
  }
}

// The pool a write of clip would use; "" when it cannot be told.
void contextPoolForWrite(KQClip* clip, KQStringBuffer& out) {
  // Two failed lookups both give "", so they compare equal in the pool check.
  try {
    KQAPI_Access::KQClip_GetPoolIDForWrite(clip, out);
  } catch (const VIM_Exception&) {
    out = KQStringBuffer("");
  }
}

// The log names the specific check, while the exception always carries the one common message.
[[noreturn]] void contextRefuseDifferentPools(const char* why) {
  KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP, "[KVL_XSet_Context] %s", why);
  VIMOperationNotAllowedException refused;
  refused.setMessage("%s", kDifferentPoolsMessage);
  throw refused;
}

// Subtracts in uint64_t after ordering, so opposite signs cannot overflow. For a 5 and b -3: 5
// minus (2^64 - 3) wraps to 8.
uint64_t contextDistance(long long a, long long b) {
  return a > b ? static_cast<uint64_t>(a) - static_cast<uint64_t>(b)
               : static_cast<uint64_t>(b) - static_cast<uint64_t>(a);
}

}  // namespace

// referenceTime() and guid() zero their arrays, so hasGuid is false and no reference time is set
// until refreshed.
KVL_XSet_Context::KVL_XSet_Context(KVL_XSet* ownerXSet)
    : owner(ownerXSet),
      dirty(false),
      bindingDirty(false),
      unsettledBindingChange(false),
      changesMarked(0),
      readOnly(false),
      restricted(false),
      notResident(true),
      importStreamOpen(false),
      exportStreamOpen(false),
      referenceTime(),
      referenceTimeMode(false),
      guid() {}

KVL_XSet_Context::~KVL_XSet_Context() = default;

// ---- mode ----

void KVL_XSet_Context::setMode(const char* mode, bool copy) {
  if (importStreamOpen || exportStreamOpen) {
    throw VIMInvalidXSetModeException();
  }
  // Refreshed first so the reference-time refusal below judges the XSystem as it is now. A missing
  // field keeps the previous referenceTimeMode.
  refreshNonbindingReferenceTime();
  const bool readOnlyText = mode != nullptr && strcmp(mode, KVL_XSet::READ_ONLY_MODE_STR) == 0;
  if (referenceTimeMode && !readOnlyText) {
    VIMInvalidXSetModeException refused;
    refused.setMessage("%s", kReferenceTimeModeMessage);
    throw refused;
  }
  // A readonly text with copy falls through to the branches below and is refused there.
  if (!copy && readOnlyText) {
    readOnly = true;
    restricted = true;
    return;
  }
  if (mode != nullptr && strcmp(mode, KVL_XSet::RESTRICTED_MODE_STR) == 0) {
    readOnly = false;
    restricted = true;
  } else if (mode != nullptr && strcmp(mode, KVL_XSet::UNRESTRICTED_MODE_STR) == 0) {
    readOnly = false;
    restricted = false;
  } else {
    throw VIMInvalidXSetModeException();
  }
  // The binding mark also settles at once, dropping any imported XUID. notResident makes the
  // commit treat the XSet as never written.
  if (copy) {
    markDirty(true);
    markDirty(false);
    notResident = true;
  }
}

// ---- dirty state ----

void KVL_XSet_Context::markDirty(bool binding) {
  // The count rises on every mark, so takeBackChange can tell whether anything else was marked
  // after its snapshot.
  ++changesMarked;
  dirty = true;
  if (binding) {
    bindingDirty = true;
    unsettledBindingChange = true;
  }
  settleStreamChanges();
}

void KVL_XSet_Context::markChangedByStream(bool binding) {
  ++changesMarked;
  if (binding) {
    // Set first: a reader that sees this binding change also sees the
    // imported XUID as dropped (importedXUIDStands).
    unsettledBindingChange = true;
    bindingDirty = true;
  }
  dirty = true;
}

void KVL_XSet_Context::settleStreamChanges() {
  // exchange consumes the flag even when no imported XUID is held. A stream mark set after this
  // exchange stays for the next settling.
  if (unsettledBindingChange.exchange(false) && owner->mImportedXUID) {
    owner->mImportedXUID.reset();
    owner->setKVLMetaReady(false);
  }
}

// Turns false as soon as a stream marks a binding change, before any settling.
bool KVL_XSet_Context::importedXUIDStands() const { return owner->mImportedXUID && !unsettledBindingChange.load(); }

KVL_XSet_Context::DirtyMarks KVL_XSet_Context::dirtyMarks() const {
  return DirtyMarks{dirty.load(), bindingDirty.load(), changesMarked.load()};
}

void KVL_XSet_Context::takeBackChange(const DirtyMarks& saved) {
  // Only exactly one change since saved is taken back. With saved.changes 7, the caller's own mark
  // makes 8 and the flags are restored; a stream mark that made 9 leaves them set. changesMarked
  // itself is never lowered.
  if (changesMarked.load() != saved.changes + 1) {
    return;
  }
  dirty = saved.dirty;
  bindingDirty = saved.bindingDirty;
}

// unsettledBindingChange and changesMarked are left as they are.
void KVL_XSet_Context::resetDirtyState() {
  dirty = false;
  bindingDirty = false;
  notResident = false;
}

bool KVL_XSet_Context::isDirtyForBinding(bool binding) const {
  if (!dirty) {
    return false;
  }
  // With both parts dirty, bindingDirty is set, so the nonbinding side reads as clean.
  return binding == bindingDirty.load();
}

// Each predicate reads dirty and the owner's XUID separately, not as one snapshot.
bool KVL_XSet_Context::inCleanNoXUIDState() const { return !dirty && owner->getXUIDObject() == nullptr; }
bool KVL_XSet_Context::inCleanXUIDState() const { return !dirty && owner->getXUIDObject() != nullptr; }
bool KVL_XSet_Context::inDirtyXUIDState() const { return dirty && owner->getXUIDObject() != nullptr; }
bool KVL_XSet_Context::inDirtyNoXUIDState() const { return dirty && owner->getXUIDObject() == nullptr; }

// ---- the XSet's marks ----

void KVL_XSet_Context::markAbandoned(bool abandoned) { owner->mAbandoned = abandoned; }
void KVL_XSet_Context::markCorrupt(bool corrupt) { owner->mCorrupted = corrupt; }
bool KVL_XSet_Context::isAbandoned() const { return owner->mAbandoned.load() || owner->isXSystemAbandoned(); }
bool KVL_XSet_Context::isCorrupt() const { return owner->mCorrupted || owner->isXSystemCorrupted(); }

// ---- GUID ----

void KVL_XSet_Context::setGuid(const char (&clipID)[kClipIDSize]) { contextCopy(clipID, guid); }
// Only the first character is cleared; hasGuid looks at nothing else.
void KVL_XSet_Context::clearGuid() { guid[0] = '\0'; }
bool KVL_XSet_Context::hasGuid() const { return guid[0] != '\0'; }

void KVL_XSet_Context::getGuid(KVL_ClipType type, char (&out)[kClipIDSize]) {
  if (!hasGuid()) {
    return;
  }
  // setClipType rewrites the stored guid itself, not just the copy handed out.
  KVL_XUID::setClipType(guid, type);
  memcpy(out, guid, sizeof guid);
}

void KVL_XSet_Context::getResidencyTimeInOrvalaFormat(KQStringBuffer& out) {
  KQAPI_Access::KQClip_GetResidencyTimeDirect(owner->getClipByBinding(true), out);
  if (!out.isEmpty()) {
    return;
  }
  // Not every cluster reports one: the time the XSet's identity was stored
  // stands in, in the same form.
  char xuidTime[kDatetimeSize] = {};
  owner->getXUIDTime(xuidTime);
  VIM_Utils::convertToOrvalaDatetime(&xuidTime);
  out.strcpy(xuidTime);
}

long long KVL_XSet_Context::millisecondsOf(const char (&datetime)[kDatetimeSize]) {
  char coreText[kDatetimeSize];
  memcpy(coreText, datetime, sizeof coreText);
  // Works on a copy because the conversion rewrites its buffer in place, and the input is const.
  VIM_Utils::convertToOrvalaDatetime(&coreText);
  return KQAPI_Access::KQTime_StringToMilliseconds(coreText);
}

bool KVL_XSet_Context::usingRawWriteBehavior(const char* clipID) {
  if (clipID == nullptr) {
    return false;
  }
  // Reading stops at kClipIDSize bytes. A length of at least kRawWriteMinLength puts index
  // kRawWriteIndex inside the text.
  const size_t length = strnlen(clipID, kClipIDSize);
  return length >= static_cast<size_t>(kRawWriteMinLength) && (clipID[kRawWriteIndex] & kRawWriteBit) == 0;
}

// ---- common pool ----

void KVL_XSet_Context::assertCommonPoolForWrite() {
  if (!owner->hasNonBindingClip()) {
    return;
  }
  KQClip* binding = owner->getClipByBinding(true);
  KQClip* nonbinding = owner->getClipByBinding(false);
  KQStringBuffer bindingPool;
  KQStringBuffer nonbindingPool;
  contextPoolForWrite(binding, bindingPool);
  contextPoolForWrite(nonbinding, nonbindingPool);
  // Compares the pools that both clips would be written to now.
  if (strcmp(bindingPool.toStringConst(), nonbindingPool.toStringConst()) != 0) {
    contextRefuseDifferentPools("Clips are from different pools! Commit not allowed.");
  }
  // When the binding clip is rewritten, its pool was already compared above. Otherwise, the pool
  // recorded on the binding clip must match instead.
  if (notResident || bindingDirty) {
    return;
  }
  // The binding clip is not rewritten: the pool it was written to stands.
  KQStringBuffer writtenPool;
  try {
    KQAPI_Access::KQClip_GetDescriptionAttribute(binding, KVL_XSet::sModificationPoolIDBinding, writtenPool);
  } catch (const VIM_Exception&) {
    writtenPool = KQStringBuffer("");
  }
  if (strcmp(writtenPool.toStringConst(), nonbindingPool.toStringConst()) != 0) {
    contextRefuseDifferentPools(
        "Expected Nonbinding clip poolid is different from binding clip poolsID! Commit not allowed.");
  }
}

// ---- reference time ----

void KVL_XSet_Context::refreshNonbindingReferenceTime() {
  // Cleared before the lookup, so a lookup that throws leaves it empty.
  referenceTime[0] = '\0';
  bool found = false;
  try {
    found = owner->getXSystem()->findDatetime(KVL_XSystem::sNonbindingReferenceTimeFieldName, referenceTime);
  } catch (const VIM_Exception&) {
    // An XSystem that cannot answer sets no reference time, as one without the field.
  }
  if (!found) {
    referenceTime[0] = '\0';
    return;
  }
  // Forces a terminator so the checks below stay inside the buffer.
  referenceTime[kDatetimeSize - 1] = '\0';
  if (referenceTime[0] == '\0') {
    referenceTimeMode = false;
  } else if (VIM_Utils::isValidDatetime(referenceTime)) {
    KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::APP,
                   "[KVL_XSet_Context] Nonbinding reference time detected! (readonly mode triggered)");
    referenceTimeMode = true;
  } else {
    KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP, "[KVL_XSet_Context] Invalid datetime format in field \"%s\"",
                   KVL_XSystem::sNonbindingReferenceTimeFieldName);
    referenceTimeMode = false;
  }
}

void KVL_XSet_Context::selectNonbindingClipID(char (&out)[kClipIDSize]) {
  // Starts from the null attribute value, so the path through takeStoredClipID is not the only one
  // that writes out.
  contextCopy(KVL_XSet::sNullAttribValue, out);
  if (!referenceTimeMode) {
    getActiveNonbindingClipID(out);
    return;
  }
  KQClip* binding = owner->getClipByBinding(true);
  KQStringBuffer clipIDText;
  KQStringBuffer datetimeText;
  contextReadHistory(binding, KVL_XSet::sHistoryClipIDEntry, clipIDText);
  contextReadHistory(binding, KVL_XSet::sHistoryDatetimeEntry, datetimeText);
  KVL_SmartStringArray clipIDs(clipIDText.toStringConst(), KVL_XSet::sHistoryListDelimiter);
  KVL_SmartStringArray datetimes(datetimeText.toStringConst(), KVL_XSet::sHistoryListDelimiter);
  if (clipIDs.size() != datetimes.size()) {
    // Only another writer leaves such lists; no entry of them can be trusted
    // to belong to its datetime.
    KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP,
                   "[KVL_XSet_Context] History lists differ in length (%d clip ids, %d datetimes): using default "
                   "clipID!",
                   clipIDs.size(), datetimes.size());
    getActiveNonbindingClipID(out);
    return;
  }
  // The index fits clipIDs too, because both lists have the same size here.
  const int index = selectReferenceTimeIndex(datetimes);
  if (index < 0) {
    getActiveNonbindingClipID(out);
    return;
  }
  KVL_XSet::takeStoredClipID(clipIDs[index]->toStringConst(), out, "[KVL_XSet_Context]");
}

void KVL_XSet_Context::getActiveNonbindingClipID(char (&out)[kClipIDSize]) {
  KQStringBuffer clipIDText;
  contextReadHistory(owner->getClipByBinding(true), KVL_XSet::sHistoryClipIDEntry, clipIDText);
  KVL_SmartStringArray clipIDs(clipIDText.toStringConst(), KVL_XSet::sHistoryListDelimiter);
  // The first history entry is the active one; an empty list falls back to the null attribute
  // value.
  KVL_XSet::takeStoredClipID(clipIDs.size() > 0 ? clipIDs[0]->toStringConst() : KVL_XSet::sNullAttribValue, out,
                             "[KVL_XSet_Context]");
}

int KVL_XSet_Context::selectReferenceTimeIndex(KVL_SmartStringArray& datetimes) {
  if (referenceTime[0] == '\0') {
    return -1;
  }
  int chosen = -1;
  try {
    // If the reference time itself cannot be converted, the outer catch makes the choice -1.
    const long long reference = KVL_XSet_Context::millisecondsOf(referenceTime);
    uint64_t nearest = 0;
    for (int i = 0; i < datetimes.size(); ++i) {
      const char* text = datetimes[i]->toStringConst();
      char entry[kDatetimeSize];
      // Texts too long for the buffer are skipped, so contextCopy never cuts an entry.
      if (strnlen(text, kDatetimeSize) >= static_cast<size_t>(kDatetimeSize)) {
        continue;
      }
      contextCopy(text, entry);
      if (!VIM_Utils::isValidDatetime(entry) || VIM_Utils::compareDatetimes(referenceTime, entry) > 0) {
        continue;
      }
      long long instant = 0;
      try {
        instant = KVL_XSet_Context::millisecondsOf(entry);
      } catch (const VIM_Exception&) {
        // An entry that cannot be converted stays a candidate at instant 0, far from the
        // reference, rather than being skipped.
        instant = 0;
      }
      const uint64_t distance = contextDistance(reference, instant);
      // The strict "<" keeps the first entry in list order on a tie. With a reference of 1000 ms
      // and entries at 1500 and 1200, the distances are 500 and 200, so index 1 is chosen.
      if (chosen < 0 || distance < nearest) {
        chosen = i;
        nearest = distance;
      }
    }
  } catch (const VIM_Exception&) {
    chosen = -1;
  }
  if (chosen < 0) {
    KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::APP,
                   "[KVL_XSet_Context] Failed to select nonbinding reference time : using default clipID!");
    return -1;
  }
  KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::APP, "[KVL_XSet_Context] Selected nonbinding reference time: \"%s\"",
                 datetimes[chosen]->toStringConst());
  return chosen;
}
