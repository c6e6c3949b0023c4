/*
 * Serves the seven standard XSet names from a fixed table. Each entry gives a name a type and a
 * binding that never change, while whether the name has a value is worked out from the XSet at
 * each call: whether it has an XUID object, whether it is resident, and whether an imported XUID
 * stands. Getters look the entry up and throw VIMFieldNotFoundException for an unknown name, a
 * wrong getter or a missing value. Times are read through the XSet into a zeroed local buffer
 * before being copied out. setXUID is the only writer and accepts a value only during an open
 * import, before the XSet holds an XUID.
 */
#include "KVL_XSet_SyntheticStandardFields.h"

#include <string.h>

#include "KVL_FieldNameCache.h"
#include "KVL_XSet.h"
#include "KVL_XUID.h"
#include "VIM_Exceptions.h"
#include "VIM_MimeTypes.h"

const char KVL_XSet_SyntheticStandardFields::kXUIDField[] = ".xset.xuid";
const char KVL_XSet_SyntheticStandardFields::kDirtyField[] = ".xset.dirty";
const char KVL_XSet_SyntheticStandardFields::kCreationTimeField[] = ".xset.time.creation";
const char KVL_XSet_SyntheticStandardFields::kCommitTimeField[] = ".xset.time.commit";
const char KVL_XSet_SyntheticStandardFields::kAccessTimeField[] = ".xset.time.access";
const char KVL_XSet_SyntheticStandardFields::kResidencyTimeField[] = ".xset.time.residency";
const char KVL_XSet_SyntheticStandardFields::kXUIDTimeField[] = ".xset.time.xuid";

namespace {

using Standard = KVL_XSet_SyntheticStandardFields;

// Lets the switches below choose by field once the name has been matched, without comparing
// strings again.
enum class StandardField { kXUID, kDirty, kCreation, kCommit, kAccess, kResidency, kXUIDTime };

struct StandardEntry {
  const char* name;
  StandardField field;
  const char* mimeType;
  bool binding;
};

// The seven names: type and binding hold in every state.
const StandardEntry kStandardEntries[] = {
    {Standard::kXUIDField, StandardField::kXUID, kXamMimeXUID, false},
    {Standard::kDirtyField, StandardField::kDirty, kXamMimeBoolean, false},
    {Standard::kCreationTimeField, StandardField::kCreation, kXamMimeDatetime, true},
    {Standard::kCommitTimeField, StandardField::kCommit, kXamMimeDatetime, false},
    {Standard::kAccessTimeField, StandardField::kAccess, kXamMimeDatetime, false},
    {Standard::kResidencyTimeField, StandardField::kResidency, kXamMimeDatetime, false},
    {Standard::kXUIDTimeField, StandardField::kXUIDTime, kXamMimeDatetime, true},
};

// The length of a boolean.
const int64_t kStandardBooleanLength = 1;

// A linear scan over the seven entries by exact match. A null or unknown name gives null, which
// isMapped turns into false.
const StandardEntry* standardEntryOf(const char* name) {
  if (name == nullptr) {
    return nullptr;
  }
  for (const StandardEntry& entry : kStandardEntries) {
    if (strcmp(name, entry.name) == 0) {
      return &entry;
    }
  }
  return nullptr;
}

// The throwing form used by the getters: an unknown name becomes VIMFieldNotFoundException.
const StandardEntry& standardRequireEntry(const char* name) {
  const StandardEntry* entry = standardEntryOf(name);
  if (entry == nullptr) {
    throw VIMFieldNotFoundException();
  }
  return *entry;
}

bool standardHasXUID(const KVL_XSet& xset) { return xset.getXUIDObject() != nullptr; }

// A non-resident XSet still has a commit time while its context reports that an imported XUID
// stands.
bool standardHasCommitTime(KVL_XSet& xset) { return xset.isResident() || xset.getContext()->importedXUIDStands(); }

// Whether the field has a value in the XSet's present state.
bool standardHasValue(KVL_XSet& xset, StandardField field) {
  // Creation time and dirty reach default, so they have a value in every state.
  switch (field) {
    case StandardField::kXUID:
    case StandardField::kXUIDTime:
      return standardHasXUID(xset);
    case StandardField::kCommit:
      return standardHasCommitTime(xset);
    case StandardField::kAccess:
    case StandardField::kResidency:
      return xset.isResident();
    default:
      return true;
  }
}

// The datetime of a time field that has a value; the XSet's refusals pass on.
void standardReadTime(KVL_XSet& xset, StandardField field, char (&datetime)[KVL_XSet::kDatetimeSize]) {
  // Checked before the XSet is asked, so the access time of a non-resident XSet, for example,
  // throws here.
  if (!standardHasValue(xset, field)) {
    throw VIMFieldNotFoundException();
  }
  switch (field) {
    case StandardField::kCreation:
      xset.getCreationTime(datetime);
      return;
    case StandardField::kCommit:
      xset.getCommitTime(datetime);
      return;
    case StandardField::kAccess:
      xset.getAccessTime(datetime);
      return;
    case StandardField::kResidency:
      xset.getResidencyTime(datetime);
      return;
    case StandardField::kXUIDTime:
      xset.getXUIDTime(datetime);
      return;
    // Reached by kXUID when an XUID exists and always by kDirty: neither is a time, so getDatetime
    // on those names throws.
    default:
      throw VIMFieldNotFoundException();
  }
}

}  // namespace

KVL_XSet_SyntheticStandardFields::KVL_XSet_SyntheticStandardFields(KVL_XSet* xset)
    : mXSet(xset) {}

KVL_XSet_SyntheticStandardFields::~KVL_XSet_SyntheticStandardFields() {}

bool KVL_XSet_SyntheticStandardFields::isMapped(const char* name) { return standardEntryOf(name) != nullptr; }

// The order matches the header. Residency is read once and serves both the access and residency
// entries.
void KVL_XSet_SyntheticStandardFields::cache(KVL_FieldNameCache* cache) {
  cache->addField(kCreationTimeField);
  const bool resident = mXSet->isResident();
  if (resident) {
    cache->addField(kAccessTimeField);
  }
  if (standardHasCommitTime(*mXSet)) {
    cache->addField(kCommitTimeField);
  }
  if (resident) {
    cache->addField(kResidencyTimeField);
  }
  // Listed only while dirty, although getBoolean answers false for a clean XSet.
  if (mXSet->getContext()->dirty) {
    cache->addField(kDirtyField);
  }
  if (standardHasXUID(*mXSet)) {
    cache->addField(kXUIDField);
    cache->addField(kXUIDTimeField);
  }
}

void KVL_XSet_SyntheticStandardFields::getFieldType(const char* name, char* mimeType) {
  const StandardEntry& entry = standardRequireEntry(name);
  memcpy(mimeType, entry.mimeType, strlen(entry.mimeType) + 1);
}

void KVL_XSet_SyntheticStandardFields::getFieldLength(const char* name, int64_t* length) {
  const StandardEntry& entry = standardRequireEntry(name);
  switch (entry.field) {
    // The value check is done here directly, not through standardHasValue, because the length
    // comes from the XUID object itself.
    case StandardField::kXUID: {
      const KVL_XUID* xuid = mXSet->getXUIDObject();
      if (xuid == nullptr) {
        throw VIMFieldNotFoundException();
      }
      *length = xuid->getLength();
      return;
    }
    case StandardField::kDirty:
      *length = kStandardBooleanLength;
      return;
    default: {
      // Zero-initialised so that strlen stops inside the buffer.
      char datetime[KVL_XSet::kDatetimeSize] = {};
      standardReadTime(*mXSet, entry.field, datetime);
      *length = static_cast<int64_t>(strlen(datetime));
      return;
    }
  }
}

void KVL_XSet_SyntheticStandardFields::getFieldBinding(const char* name, bool* binding) {
  *binding = standardRequireEntry(name).binding;
}

void KVL_XSet_SyntheticStandardFields::getBoolean(const char* name, bool* value) {
  // Only ".xset.dirty" answers a boolean. Any other claimed name, including a time, throws not
  // found.
  if (standardRequireEntry(name).field != StandardField::kDirty) {
    throw VIMFieldNotFoundException();
  }
  *value = mXSet->getContext()->dirty;
}

void KVL_XSet_SyntheticStandardFields::getDatetime(const char* name, char* value) {
  const StandardEntry& entry = standardRequireEntry(name);
  char datetime[KVL_XSet::kDatetimeSize] = {};
  standardReadTime(*mXSet, entry.field, datetime);
  memcpy(value, datetime, strlen(datetime) + 1);
}

void KVL_XSet_SyntheticStandardFields::getXUID(const char* name, char* value) {
  if (standardRequireEntry(name).field != StandardField::kXUID) {
    throw VIMFieldNotFoundException();
  }
  const KVL_XUID* xuid = mXSet->getXUIDObject();
  if (xuid == nullptr) {
    throw VIMFieldNotFoundException();
  }
  // Exactly kXUIDSize bytes are copied with no terminator, so the caller's buffer must hold that
  // many.
  char bytes[KVL_XUID::kXUIDSize] = {};
  xuid->getXUID(bytes);
  memcpy(value, bytes, sizeof bytes);
}

// Only an import gives an XSet its XUID this way, and only once: any other
// XUID is the commit's to make.
void KVL_XSet_SyntheticStandardFields::setXUID(const char* name, const char* value) {
  // Every refusal of the name, the state or an existing XUID is a read-only exception. A null or
  // invalid value is checked only afterwards and gives VIMInvalidParamException.
  const StandardEntry* entry = standardEntryOf(name);
  if (entry == nullptr || entry->field != StandardField::kXUID || !mXSet->getContext()->importStreamOpen ||
      mXSet->holdsXUID()) {
    throw VIMReadOnlyFieldException();
  }
  if (value == nullptr) {
    throw VIMInvalidParamException();
  }
  // Built from the raw bytes and checked valid before anything is stored, so a rejected value
  // leaves the XSet unchanged.
  const KVL_XUID xuid(value, false);
  if (!xuid.isValid()) {
    throw VIMInvalidParamException();
  }
  mXSet->setXUIDObject(xuid);
}
