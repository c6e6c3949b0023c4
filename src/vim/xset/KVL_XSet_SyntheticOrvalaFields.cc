/*
 * Sorts each hidden vendor name into one of four kinds with orvalaFieldOf, and every method
 * switches on that kind. The deletion switches are passed through to the XSet's stored boolean
 * field of the same name: reading, writing, binding and moving all act on that field. A
 * previous-value name can only be written, into a stored string field named without the leading
 * dot. The nonbinding clip id is read from the XSet, and only while an export stream is open.
 * During an export, orvalaHiddenFromExport hides the type and length of every other kind. The
 * policy set's deletion fields arrive here under the hidden switch names.
 */
#include "KVL_XSet_SyntheticOrvalaFields.h"

#include <string.h>

#include "KVL_FieldNameCache.h"
#include "KVL_XSet.h"
#include "KVL_XSet_SyntheticPolicyFields.h"
#include "StKQHandle.h"
#include "VIM_Exceptions.h"
#include "VIM_MimeTypes.h"

const char KVL_XSet_SyntheticOrvalaFields::kHiddenPrefix[] = ".vnd.kvlorvala.hidden.";
const char KVL_XSet_SyntheticOrvalaFields::kPreviousValuePrefix[] = ".vnd.kvlorvala.hidden.prev.";
const char KVL_XSet_SyntheticOrvalaFields::kNonbindingClipIDField[] = ".vnd.kvlorvala.hidden.nonbinding.clipid";

namespace {

using Orvala = KVL_XSet_SyntheticOrvalaFields;

// kOther stands for a name under the hidden prefix that matches none of the other three kinds.
enum class OrvalaField { kDeletionSwitch, kPreviousValue, kNonbindingClipID, kOther };

// The length of a boolean.
const int64_t kOrvalaBooleanLength = 1;

bool orvalaBeginsWith(const char* name, const char* prefix) { return strncmp(name, prefix, strlen(prefix)) == 0; }

// The switch names have no leading dot, so the hidden-prefix test cannot catch them and they are
// matched exactly here and in isMapped.
bool orvalaIsDeletionSwitch(const char* name) {
  return strcmp(name, KVL_XSet_SyntheticPolicyFields::kHiddenAutoDeleteField) == 0 ||
         strcmp(name, KVL_XSet_SyntheticPolicyFields::kHiddenShredField) == 0;
}

// The field a claimed name stands for.
OrvalaField orvalaFieldOf(const char* name) {
  // Because the switches are tested first, a switch name can never be read as a previous value or
  // as the clip id.
  if (orvalaIsDeletionSwitch(name)) {
    return OrvalaField::kDeletionSwitch;
  }
  if (orvalaBeginsWith(name, Orvala::kPreviousValuePrefix)) {
    return OrvalaField::kPreviousValue;
  }
  if (strcmp(name, Orvala::kNonbindingClipIDField) == 0) {
    return OrvalaField::kNonbindingClipID;
  }
  return OrvalaField::kOther;
}

// Whether an export in progress must not see field's type and length. It
// reads the nonbinding clip id, and the deletion switches: their stored
// fields are listed as the clips' own, so the export's walk asks them, and
// without an answer no package could be made of an XSet with a switch set.
bool orvalaHiddenFromExport(KVL_XSet& xset, OrvalaField field) {
  return xset.getContext()->exportStreamOpen && field != OrvalaField::kNonbindingClipID &&
         field != OrvalaField::kDeletionSwitch;
}

void orvalaCopyOut(const char* text, char* out) { memcpy(out, text, strlen(text) + 1); }

}  // namespace

KVL_XSet_SyntheticOrvalaFields::KVL_XSet_SyntheticOrvalaFields(KVL_XSet* xset)
    : mXSet(xset) {}

KVL_XSet_SyntheticOrvalaFields::~KVL_XSet_SyntheticOrvalaFields() {}

bool KVL_XSet_SyntheticOrvalaFields::isMapped(const char* name) {
  // The switch names are claimed here so that the XSet sends them to this set and not to its
  // stored-field path.
  return name != nullptr && (orvalaBeginsWith(name, kHiddenPrefix) || orvalaIsDeletionSwitch(name));
}

void KVL_XSet_SyntheticOrvalaFields::cache(KVL_FieldNameCache* cache) {
  // The clip id is listed only while it can be read, since getString refuses it outside an export.
  if (mXSet->getContext()->exportStreamOpen) {
    cache->addField(kNonbindingClipIDField);
  }
}

void KVL_XSet_SyntheticOrvalaFields::getFieldType(const char* name, char* mimeType) {
  const OrvalaField field = orvalaFieldOf(name);
  if (orvalaHiddenFromExport(*mXSet, field)) {
    throw VIMFieldNotFoundException();
  }
  // The previous value has a string type but no readable value, so it is typed here and falls to
  // the default in getFieldLength.
  switch (field) {
    case OrvalaField::kDeletionSwitch:
      orvalaCopyOut(kXamMimeBoolean, mimeType);
      return;
    case OrvalaField::kPreviousValue:
    case OrvalaField::kNonbindingClipID:
      orvalaCopyOut(kXamMimeString, mimeType);
      return;
    default:
      throw VIMFieldNotFoundException();
  }
}

void KVL_XSet_SyntheticOrvalaFields::getFieldLength(const char* name, int64_t* length) {
  const OrvalaField field = orvalaFieldOf(name);
  if (orvalaHiddenFromExport(*mXSet, field)) {
    throw VIMFieldNotFoundException();
  }
  // Only the switches and the clip id have a length; a previous-value name lands in the default
  // and throws, just as getString does for it.
  switch (field) {
    case OrvalaField::kDeletionSwitch:
      *length = kOrvalaBooleanLength;
      return;
    case OrvalaField::kNonbindingClipID: {
      char clipID[kTextSize] = {};
      // The length is measured from the actual clip id, so getString's export check also applies
      // here.
      getString(name, clipID);
      *length = static_cast<int64_t>(strlen(clipID));
      return;
    }
    default:
      throw VIMFieldNotFoundException();
  }
}

void KVL_XSet_SyntheticOrvalaFields::getFieldBinding(const char* name, bool* binding) {
  // A switch answers with its stored field's binding; every other kind reports false without
  // looking anything up.
  if (orvalaFieldOf(name) == OrvalaField::kDeletionSwitch) {
    mXSet->getFieldBindingTagHelper(name, binding);
    return;
  }
  *binding = false;
}

// Only the deletion switches report writable.
void KVL_XSet_SyntheticOrvalaFields::getFieldReadOnly(const char* name, bool* readOnly) {
  *readOnly = orvalaFieldOf(name) != OrvalaField::kDeletionSwitch;
}

void KVL_XSet_SyntheticOrvalaFields::getBoolean(const char* name, bool* value) {
  if (orvalaFieldOf(name) != OrvalaField::kDeletionSwitch) {
    throw VIMFieldNotFoundException();
  }
  // A switch that was never set has no stored field, and the XSet's helper decides what happens
  // then.
  mXSet->getBooleanTagHelper(name, value);
}

void KVL_XSet_SyntheticOrvalaFields::getString(const char* name, char* value) {
  // The clip id is withheld outside an export, even though the name is claimed.
  if (orvalaFieldOf(name) != OrvalaField::kNonbindingClipID || !mXSet->getContext()->exportStreamOpen) {
    throw VIMFieldNotFoundException();
  }
  orvalaCopyOut(mXSet->getNonbindingClipID(), value);
}

// A switch set for the first time makes its stored field, binding: it
// decides what becomes of the XSet, as its retention does.
void KVL_XSet_SyntheticOrvalaFields::setBoolean(const char* name, bool value) {
  if (orvalaFieldOf(name) != OrvalaField::kDeletionSwitch) {
    throw VIMReadOnlyFieldException();
  }
  // First try to write the existing stored field, and make the field only when that write reports
  // it is not found.
  try {
    mXSet->setBooleanTag(name, value);
  } catch (const VIMFieldNotFoundException&) {
    mXSet->createBooleanTagHelper(name, true, value, true);
  }
}

void KVL_XSet_SyntheticOrvalaFields::setString(const char* name, const char* value) {
  if (orvalaFieldOf(name) != OrvalaField::kPreviousValue) {
    throw VIMReadOnlyFieldException();
  }
  if (value == nullptr) {
    throw VIMInvalidParamException();
  }
  // Stored without the leading dot: under the name given, the field would
  // be this set's, never the clip's.
  const char* stored = name + 1;
  bool binding = false;
  // The lookup also reports whether the found field is binding; StKQTag holds the tag for the rest
  // of this call.
  StKQTag tag(mXSet->findTagWithCaching(stored, &binding));
  if (tag.get() == nullptr) {
    // When the stored field is missing it is made with the value, and the markDirty below is not
    // reached on this path.
    mXSet->createStringTagHelper(stored, false, value, true);
    return;
  }
  mXSet->setStringTagHelper(tag.get(), value);
  // The dirty mark names the part that holds the updated field, binding or nonbinding.
  mXSet->getContext()->markDirty(binding);
}

void KVL_XSet_SyntheticOrvalaFields::setFieldAsBinding(const char* name) {
  if (orvalaFieldOf(name) != OrvalaField::kDeletionSwitch) {
    throw VIMFieldNotFoundException();
  }
  // Moving between the parts is allowed only for the switches; every other kind is not found.
  mXSet->setFieldAsBindingTagHelper(name);
}

void KVL_XSet_SyntheticOrvalaFields::setFieldAsNonbinding(const char* name) {
  if (orvalaFieldOf(name) != OrvalaField::kDeletionSwitch) {
    throw VIMFieldNotFoundException();
  }
  mXSet->setFieldAsNonbindingTagHelper(name);
}
