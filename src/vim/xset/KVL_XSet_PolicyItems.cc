/*
 * Static helpers the policy manager uses to read, remove and take in a clip's retention items.
 * Reads swallow the call layer's VIM_Exception and report absence with an emptied buffer. Stored
 * seconds are scaled to milliseconds with an overflow check, and stored text is copied only when
 * it fits whole.
 */
#include "KVL_XSet_PolicyItems.h"

#include "KQAPI_Access.h"
#include "KQAPI_AccessUnits.h"
#include "KQLogging.h"
#include "KQStringBuffer.h"
#include "KVL_XSet.h"
#include "VIM_Exception.h"

namespace {
// Stored sentinels, passed through unscaled: -1 infinite, -2 pool default.
const int64_t kPolicyItemsInfinite = -1;
const int64_t kPolicyItemsClusterDefault = -2;
}  // namespace

bool KVL_XSet_PolicyItems::readMeta(KQClip* clip, const char* name, KQStringBuffer& value) {
  try {
    if (KQAPI_Access::KQClip_FindDescriptionAttribute(clip, name, value)) {
      return true;
    }
  } catch (const VIM_Exception&) {
    // An item that cannot be read counts as absent, as a missing one does.
  }
  // Cleared on both the not-found and the exception path, so callers can test the buffer for
  // emptiness alone.
  value.clear();
  return false;
}

void KVL_XSet_PolicyItems::readMutable(KQClip* clip, const char* name, KQStringBuffer& value) {
  try {
    KQAPI_Access::KQClip_GetMutableAttributeDirect(clip, name, value);
  } catch (const VIM_Exception&) {
    value.clear();
  }
}

void KVL_XSet_PolicyItems::removeMeta(KQClip* clip, const char* name) {
  // The core removes nothing, and reports nothing, for a missing item.
  KQAPI_Access::KQClip_RemoveMetaAttribute(clip, name, KVL_XSet::kStandardSection);
}

// At 1000 ms per second, 90 gives 90000. An overflow gives -1 (infinite) and returns false.
bool KVL_XSet_PolicyItems::millisFromStoredSeconds(int64_t seconds, int64_t& millis) {
  // The sentinels must not be scaled, or -1 would become -1000 and lose its meaning.
  if (seconds == kPolicyItemsInfinite || seconds == kPolicyItemsClusterDefault) {
    millis = seconds;
    return true;
  }
  if (__builtin_mul_overflow(seconds, static_cast<int64_t>(KQAPI_AccessUnits::kMillisPerSecond), &millis)) {
    millis = kPolicyItemsInfinite;
    return false;
  }
  return true;
}

bool KVL_XSet_PolicyItems::takeText(char (&field)[KVL_XSet_PolicyManager::kTextSize], const char* text,
                                    const char* item) {
  // When copyWhole refuses the text, field keeps its previous content and the item is logged at
  // error level.
  if (KQAPI_AccessUnits::copyWhole(field, sizeof(field), text)) {
    return true;
  }
  KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP,
                 "[KVL_XSet_PolicyManager] The stored item \"%s\" is too long: ignored", item);
  return false;
}
