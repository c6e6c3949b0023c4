// What the XSet keeps about its versions: the nonbinding clip's version
// counter, the binding clip's history lists of nonbinding clip ids and their
// cluster times, the chain of previous nonbinding clips, and the nonbinding
// clip write that advances them.
#include <stdint.h>
#include <string.h>

#include <memory>
#include <set>
#include <string>

#include "KQAPI_Access.h"
#include "KQException.h"
#include "KQLogging.h"
#include "KVL_SmartStringArray.h"
#include "KVL_XSet.h"
#include "StKQHandle.h"
#include "VIMOrvalaException.h"
#include "VIM_Exceptions.h"
#include "VIM_Utils.h"
#include "kq_os.h"

namespace {

const char kHistoryFirstVersion[] = "1";
// The counter is a 32-bit signed number; the one after the largest is 1.
const long kHistoryLargestVersion = 2147483647L;
const long kHistorySmallestVersion = -2147483647L - 1;
// Base 0 reads decimal, "0x" hexadecimal and leading-"0" octal, as "%i".
const int kHistoryAnyBase = 0;
static_assert(sizeof(long) > 4, "an out-of-range counter text must not clamp into the 32-bit range");
// The core's internal-error code: the history or the chain is damaged.
const int kHistoryDamagedCode = -10205;
const char kHistorySizesDiffer[] = "History clipID and datetime field sizes don't match!";
const char kHistoryChainReturns[] = "Previous clip chain returns to a clip seen before";
// historyAdd's position for the end of the list.
const int kHistoryAppend = -1;

bool historyLogOn(KQLogging::verbosity_level_t level) { return KQLogging::isDebugLogging(level, KQLogging::APP); }

// The 32-bit number that the whole of text spells; false for anything else.
bool historyParseVersion(const char* text, long& value) {
  if (text == nullptr || *text == '\0') {
    return false;
  }
  char* end = nullptr;
  value = kq_strtol(text, &end, kHistoryAnyBase);
  return end != text && *end == '\0' && value >= kHistorySmallestVersion && value <= kHistoryLargestVersion;
}

// The mutable attribute, or "" when it cannot be read.
void historyReadList(KQClip* clip, const char* name, KQStringBuffer& text) {
  try {
    KQAPI_Access::KQClip_GetMutableAttributeDirect(clip, name, text);
  } catch (const VIM_Exception&) {
    text.clear();
  }
}

// Whether the list's first entry is exactly id.
bool historyNewestIs(const KQStringBuffer& list, const char* id) {
  const size_t length = strlen(id);
  const char* text = list.toStringConst();
  return strncmp(text, id, length) == 0 && (text[length] == '\0' || text[length] == KVL_XSet::sHistoryListDelimiter[0]);
}

// Appends (at is -1) or inserts at at a copy of text; the copy belongs to
// the list once it is in, and is deleted when it cannot get in.
void historyAdd(ArrayTemplate<KQStringBuffer>& list, const char* text, int at) {
  std::unique_ptr<KQStringBuffer> entry(new KQStringBuffer(text));
  if (at < 0) {
    list.push_back(entry.get());
  } else {
    list.insert(entry.get(), at);
  }
  entry.release();
}

// Puts entry first; a full list loses its oldest entry. A longer list, which
// only another writer leaves, is not cut.
void historyPrepend(KVL_SmartStringArray& list, const char* entry) {
  if (list.size() == KVL_XSet::sMaxHistoryRetained) {
    delete list.remove(list.size() - 1);
  }
  historyAdd(list, entry, 0);
}

// Puts the mutable attribute back to the text it had when read, directly
// (the checked setter refuses ""). A list that was absent comes back as "",
// which every reader takes for no list: a delete would leave a pending
// removal, and a modified clip with one is written with its changed items
// only, without the clip's other mutable attributes.
void historyRestoreList(KQClip* clip, const char* name, const KQStringBuffer& old) {
  try {
    KQAPI_Access::KQClip_SetMutableAttributeDirect(clip, name, old.toStringConst());
  } catch (const VIM_Exception& e) {
    KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP, "[KVL_XSet] History list \"%s\" not restored: %d", name,
                   e.getStatus());
  }
}

[[noreturn]] void historyRaiseDamaged(const char* message) {
  VIMOrvalaException damaged(kHistoryDamagedCode);
  damaged.setMessage("%s", message);
  throw damaged;
}

}  // namespace

void KVL_XSet::updateVersionCounter(KQClip* clip) {
  char next[VIM_Utils::kIntTextSize] = {};
  try {
    KQStringBuffer current;
    KQAPI_Access::KQClip_GetDescriptionAttribute(clip, kVersionCounterItem, current);
    long value = 0;
    if (historyParseVersion(current.toStringConst(), value)) {
      VIM_Utils::xamIntToString(value == kHistoryLargestVersion ? 1 : value + 1, next);
      KQAPI_Access::KQClip_SetMetaAttribute(clip, kVersionCounterItem, next, kStandardSection);
      return;
    }
  } catch (const VIM_Exception&) {
    // A counter that is missing or cannot be read or stored starts again.
  }
  KQAPI_Access::KQClip_SetMetaAttribute(clip, kVersionCounterItem, kHistoryFirstVersion, kStandardSection);
}

void KVL_XSet::updateNonbindingHistoryLists() {
  if (!namesClip(mNonbindingClipID)) {
    return;
  }
  KQStringBuffer oldIds;
  KQStringBuffer oldTimes;
  historyReadList(mBindingClip, sHistoryClipIDEntry, oldIds);
  historyReadList(mBindingClip, sHistoryDatetimeEntry, oldTimes);
  if (historyNewestIs(oldIds, mNonbindingClipID)) {
    return;
  }
  // Both lists are built, and the time read, before either is stored.
  char now[kDatetimeSize] = {};
  getClusterTimeInDatetimeFormat(now);
  KQStringBuffer newIds;
  KQStringBuffer newTimes;
  try {
    KVL_SmartStringArray ids(oldIds.toStringConst(), sHistoryListDelimiter);
    KVL_SmartStringArray times(oldTimes.toStringConst(), sHistoryListDelimiter);
    historyPrepend(ids, mNonbindingClipID);
    historyPrepend(times, now);
    if (ids.size() != times.size()) {
      KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP,
                     "[KVL_XSet] History lists differ in length (%d clip ids, %d datetimes): nothing stored",
                     ids.size(), times.size());
      historyRaiseDamaged(kHistorySizesDiffer);
    }
    ids.generateList(sHistoryListDelimiter, newIds);
    times.generateList(sHistoryListDelimiter, newTimes);
  } catch (KQException& e) {
    KQAPI_Access::throwConvertedException(e);
  }
  if (historyLogOn(KQLogging::LEVEL_DEBUG)) {
    KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::APP, "[KVL_XSet] History (Nonbinding ClipIDs) \"%s\"",
                   newIds.toStringConst());
    KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::APP, "[KVL_XSet] History (Datetime): \"%s\"",
                   newTimes.toStringConst());
  }
  KQAPI_Access::KQClip_SetMutableAttribute(mBindingClip, sHistoryClipIDEntry, newIds.toStringConst());
  try {
    KQAPI_Access::KQClip_SetMutableAttribute(mBindingClip, sHistoryDatetimeEntry, newTimes.toStringConst());
  } catch (const VIM_Exception&) {
    // The lists stay parallel: the first goes back to what it was.
    historyRestoreList(mBindingClip, sHistoryClipIDEntry, oldIds);
    throw;
  }
}

void KVL_XSet::getHistoryList(ArrayTemplate<KQStringBuffer>& list) {
  if (mNonbindingClip == nullptr) {
    return;
  }
  try {
    historyAdd(list, mNonbindingClipID, kHistoryAppend);
  } catch (KQException& e) {
    KQAPI_Access::throwConvertedException(e);
  }
  walkPreviousClipChain(mNonbindingClipID, list);
}

void KVL_XSet::walkPreviousClipChain(const char* start, ArrayTemplate<KQStringBuffer>& list) {
  // The chain is data of the cluster: it may return to a clip already seen,
  // or run on further than any history is kept.
  std::set<std::string> seen{start};
  int listed = 1;
  char current[kClipIDSize] = {};
  kq_snprintf(current, sizeof(current), "%s", start);
  while (namesClip(current)) {
    char previous[kClipIDSize] = {};
    try {
      StKQClip clip(KQAPI_Access::KQClip_Open(mPool, current));
      getPreviousClipID(clip.get(), previous);
    } catch (const VIM_Exception&) {
      // A clip that cannot be opened or read ends the chain.
      return;
    }
    if (!namesClip(previous)) {
      return;
    }
    if (seen.count(previous) != 0) {
      KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP, "[KVL_XSet] Previous clip chain returns to [%s]",
                     previous);
      historyRaiseDamaged(kHistoryChainReturns);
    }
    if (listed == kMaxPreviousClipsWalked) {
      KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP,
                     "[KVL_XSet] Previous clip chain longer than %d clips: walk stopped", kMaxPreviousClipsWalked);
      return;
    }
    try {
      historyAdd(list, previous, kHistoryAppend);
    } catch (KQException& e) {
      KQAPI_Access::throwConvertedException(e);
    }
    ++listed;
    seen.insert(previous);
    memcpy(current, previous, sizeof(current));
  }
}

void KVL_XSet::getClusterTimeInDatetimeFormat(char (&datetime)[kDatetimeSize]) {
  char text[kDatetimeSize] = {};
  int length = kDatetimeSize;
  KQAPI_Access::KQPool_GetClusterTime(mPool, text, &length);
  text[kDatetimeSize - 1] = '\0';
  VIM_Utils::convertToXamDatetime(text);
  memcpy(datetime, text, kDatetimeSize);
}

void KVL_XSet::writeNonbindingClipUpdate() {
  // Only a nonbinding clip the XSet has is written: none is made for it.
  KQClip* clip = mNonbindingClip;
  if (clip == nullptr) {
    return;
  }
  // An XSet that keeps its XUID chains the new nonbinding clip to the one
  // before; one without starts a new chain.
  const bool keepsXUID = mContext->inDirtyXUIDState();
  if (historyLogOn(KQLogging::LEVEL_DEBUG)) {
    KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::APP,
                   "[KVL_XSet]  [Dirty] Writing the nonbinding clip... (XUID=%s)", keepsXUID ? "true" : "false");
  }
  // Written even when none of its fields changed.
  KQAPI_Access::KQClip_SetModified(clip, true);
  updateVersionCounter(clip);
  if (!keepsXUID) {
    try {
      KQAPI_Access::KQClip_SetMetaAttribute(clip, kPreviousClipItem, "", kStandardSection);
    } catch (const VIM_Exception& e) {
      KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::APP, "[KVL_XSet] \"prev.clip\" not cleared: %d", e.getStatus());
    }
  }
  if (mImportedXUID) {
    linkImportedPreviousClip(clip);
  }
  writeClip(clip, mNonbindingClipID, KVL_ClipType::kNonbindingClip, keepsXUID);
  updateNonbindingHistoryLists();
}

void KVL_XSet::linkImportedPreviousClip(KQClip* clip) {
  // The XSet the package came from, when this cluster holds it: the new
  // nonbinding clip continues its chain. Opened as any open does, by XUID
  // or through the alias of a foreign one, and closed again at once.
  try {
    const KVL_XSetTemporary imported(
        new KVL_XSet(mXSystem, *mImportedXUID, READ_ONLY_MODE_STR, false));
    if (imported->mNonbindingClipID[0] != '\0') {
      KQAPI_Access::KQClip_SetMetaAttribute(clip, kPreviousClipItem, imported->mNonbindingClipID, kStandardSection);
    }
  } catch (const VIM_Exception& e) {
    KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::APP, "[KVL_XSet] Imported XSet not linked by \"prev.clip\": %d",
                   e.getStatus());
  }
}
