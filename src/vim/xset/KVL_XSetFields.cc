// The field operations of an XSet handle: creation, sets and reads of the
// six simple types, XStreams, deletion, the binding moves, the read-only
// state and the queries, each on a computed field or a field tag.
#include <stdint.h>
#include <string.h>

#include <exception>
#include <optional>
#include <utility>

#include "KQAPI_Access.h"
#include "KQLogging.h"
#include "KVL_SyntheticField.h"
#include "KVL_SyntheticFieldMap.h"
#include "KVL_XSet.h"
#include "KVL_XSet_XStream.h"
#include "KVL_XStream.h"
#include "StCriticalSection.h"
#include "StKQHandle.h"
#include "VIM_Exceptions.h"
#include "VIM_MimeTypes.h"
#include "VIM_Utils.h"

const char KVL_XSet::kQueryResultsFieldPrefix[] = "xam.job.query.results";

namespace {

// A string or datetime value as a field holds it: text a descriptor carries
// back (else 1004 or 1003), cut to the longest text a field holds, on a
// character boundary, and terminated.
struct XSetFieldsHeldText {
  // Built before its callers take the mutex or run their mode checks, so a text that
  // validateStoredText refuses is reported first; the constructor raises before any byte is
  // copied.
  explicit XSetFieldsHeldText(const char* value) {
    VIM_Utils::validateStoredText(value);
    const int length = KVL_FieldContainer::fittingTextLength(value);
    // The terminator goes at text[length], so fittingTextLength must return less than kTextSize
    // for it to land inside the buffer.
    memcpy(text, value, static_cast<size_t>(length));
    text[length] = '\0';
  }
  // Not zero-filled: only the bytes up to and including the terminator are set, and readers go by
  // the terminator.
  char text[VIM_Interface::kTextSize];
};

// The text form of an 80-byte binary XUID, as an XUID field stores it; 1003
// for a value that is no XUID.
struct XSetFieldsXUIDText {
  explicit XSetFieldsXUIDText(const char* value) {
    // Refused here with the invalid-param exception, before the XUID is parsed.
    if (value == nullptr) {
      throw VIMInvalidParamException();
    }
    // createXUIDHelper and setXUID both store this text on the stored path, so created and set
    // XUID fields hold the same form; computed fields get the caller's value unchanged.
    KVL_XUID(value, false).toString(text);
  }
  char text[KVL_XUID::kTextBufferSize] = {};
};

// A null mode matches nothing, so in openXStreamOnTag it falls through every branch and raises the
// invalid-stream-mode exception.
bool xsetFieldsModeIs(const char* mode, const char* expected) { return mode != nullptr && strcmp(mode, expected) == 0; }

// Write-only and append-only opens claim the field's writer in openXStreamWithChecks; a read-only
// open claims nothing.
bool xsetFieldsIsWriteMode(const char* mode) {
  return xsetFieldsModeIs(mode, KVL_XStream::WRITE_ONLY_MODE) || xsetFieldsModeIs(mode, KVL_XStream::APPEND_ONLY_MODE);
}

}  // namespace

// ---- steps shared by the operations ----

KVL_SyntheticField* KVL_XSet::computedFieldOf(const char* name) {
  // Every operation routed through here refuses a null or over-long name with the invalid-param
  // exception before any map or tag lookup; with no synthetic field map, every name is a stored
  // field.
  assertFieldNameFits(name);
  return mSyntheticFieldMap != nullptr ? mSyntheticFieldMap->isMapped(name) : nullptr;
}

// Goes through findTagWithCaching, which returns null for a null or hidden name, so hidden fields
// read as not found here; the caller owns the returned handle.
KQTag* KVL_XSet::requireFieldTag(const char* name, bool* binding) {
  KQTag* tag = findTagWithCaching(name, binding);
  if (tag == nullptr) {
    throw VIMFieldNotFoundException();
  }
  return tag;
}

// Goes through findTag, which also reaches hidden names, as the binding query and the boolean tag
// helpers need.
KQTag* KVL_XSet::requireFieldTagByWalk(const char* name, bool* binding) {
  KQTag* tag = findTag(name, binding);
  if (tag == nullptr) {
    throw VIMFieldNotFoundException();
  }
  return tag;
}

// readTextAttribute raises not-supported for a stored type longer than kMaxTextValueBytes;
// otherwise validateMIMEType compares the stored type with the expected one.
void KVL_XSet::assertTagType(KQTag* tag, const char* type) {
  char actual[kTextSize] = {};
  readTextAttribute(tag, kTypeAttribute, actual);
  VIM_Utils::validateMIMEType(actual, type);
}

void KVL_XSet::assertBindingFieldChangeAllowed(bool binding) const {
  // Only binding fields of a restricted XSet are refused, and not while it is marked not resident;
  // nonbinding fields always pass.
  if (mContext->restricted && binding && !mContext->notResident) {
    throw VIMInvalidXSetModeException();
  }
}

// Computed fields are created through the map and their part marked dirty here; stored fields go
// through the stored callback, whose tag helper marks its own part dirty and tells the field-tag
// index.
template <class Computed, class Stored>
void KVL_XSet::createField(const char* name, Computed&& computed, Stored&& stored) {
  // A computed field's name reaches the clip too (an imported metadata
  // item): it is checked as a stored field's is.
  assertFieldNameFits(name);
  // Run before the map lookup, so computed and stored names meet the same refusals.
  VIM_Utils::validateStoredText(name);
  KVL_SyntheticField* set = computedFieldOf(name);
  if (set == nullptr) {
    stored();
    return;
  }
  computed(*set);
  // Asked after computed(*set) ran, so the binding is the new field's own, and only that part is
  // marked dirty.
  bool binding = false;
  set->getFieldBinding(name, &binding);
  mContext->markDirty(binding);
}

template <class Computed, class Stored>
void KVL_XSet::setFieldValue(const char* name, const char* type, Computed&& computed, Stored&& stored) {
  // A computed field has its type checked and is then set; the XSet's read-only mode and the
  // binding restriction below are tested on stored fields only.
  if (KVL_SyntheticField* set = computedFieldOf(name)) {
    char actual[kTextSize] = {};
    set->getFieldType(name, actual);
    VIM_Utils::validateMIMEType(actual, type);
    computed(*set);
    bool binding = false;
    set->getFieldBinding(name, &binding);
    mContext->markDirty(binding);
    return;
  }
  bool binding = false;
  // Order on a stored field: not found, then a type mismatch, then the XSet's read-only mode, then
  // the binding restriction; the guard closes the handle on each of these raises.
  StKQTag tag(requireFieldTag(name, &binding));
  assertTagType(tag.get(), type);
  if (mContext->readOnly) {
    throw VIMInvalidXSetModeException();
  }
  assertBindingFieldChangeAllowed(binding);
  // The value is written before the part is marked dirty, so a write that raises leaves the dirty
  // marks as they were.
  stored(tag.get());
  mContext->markDirty(binding);
}

template <class Computed, class Stored>
void KVL_XSet::getFieldValue(const char* name, const char* type, Computed&& computed, Stored&& stored) {
  // Reads check only the type, with no mode, hold or read-only check, so a read-only or held XSet
  // still reads.
  if (KVL_SyntheticField* set = computedFieldOf(name)) {
    char actual[kTextSize] = {};
    set->getFieldType(name, actual);
    VIM_Utils::validateMIMEType(actual, type);
    computed(*set);
    return;
  }
  StKQTag tag(requireFieldTag(name, nullptr));
  assertTagType(tag.get(), type);
  stored(tag.get());
}

// ---- checks ----

void KVL_XSet::assertFieldChangeStateChecks() {
  // Only the import stream is tested here; each helper that needs it tests the export stream.
  assertPolicyStateChecks();
  if (mContext->importStreamOpen) {
    throw VIMObjectInUseException();
  }
}

void KVL_XSet::assertAllowedToModifyField(const char* name) {
  // A binding that cannot be read counts as nonbinding and a read-only state that cannot be read
  // as writable, so a missing field passes these checks. For example, setInt on an absent name:
  // both lookups raise, both are caught, and setFieldValue then raises field-not-found.
  bool binding = false;
  try {
    getFieldBindingHelper(name, &binding);
  } catch (const VIM_Exception&) {
    binding = false;
  }
  if (mContext->importStreamOpen || mContext->exportStreamOpen) {
    throw VIMObjectInUseException();
  }
  // Binding fields of a restricted XSet are refused while its XUID state is clean or dirty;
  // assertBindingFieldChangeAllowed goes by the not-resident flag instead.
  if (mContext->restricted && binding && (mContext->inCleanXUIDState() || mContext->inDirtyXUIDState())) {
    throw VIMInvalidXSetModeException();
  }
  if (mContext->readOnly) {
    throw VIMInvalidXSetModeException();
  }
  // A hold refuses any change; it is tested after the mode checks and before the field's own
  // read-only state.
  if (mPolicyManager->onHold) {
    throw VIMXSetUnderHoldException();
  }
  bool readOnly = false;
  try {
    getFieldReadOnlyHelper(name, &readOnly);
  } catch (const VIM_Exception&) {
    readOnly = false;
  }
  if (readOnly) {
    throw VIMReadOnlyFieldException();
  }
}

// ---- creation ----

void KVL_XSet::createBoolean(const char* name, bool binding, bool value) {
  // The state checks run outside the mutex; the helper checks the right to create, then takes the
  // mutex.
  assertFieldChangeStateChecks();
  createBooleanHelper(name, binding, value);
}

void KVL_XSet::createInt(const char* name, bool binding, int64_t value) {
  assertFieldChangeStateChecks();
  createIntHelper(name, binding, value, true);
}

void KVL_XSet::createDouble(const char* name, bool binding, double value) {
  assertFieldChangeStateChecks();
  createDoubleHelper(name, binding, value);
}

void KVL_XSet::createXUID(const char* name, bool binding, const char* value) {
  assertFieldChangeStateChecks();
  createXUIDHelper(name, binding, value);
}

void KVL_XSet::createString(const char* name, bool binding, const char* value) {
  assertFieldChangeStateChecks();
  createStringHelper(name, binding, value, true);
}

void KVL_XSet::createDatetime(const char* name, bool binding, const char* value) {
  assertFieldChangeStateChecks();
  createDatetimeHelper(name, binding, value);
}

void KVL_XSet::createBooleanHelper(const char* name, bool binding, bool value) {
  // The right to create in the chosen part is checked before the mutex is taken.
  assertAllowedToCreateField(binding);
  Lock lock(mMutex);
  createField(
      name, [&](KVL_SyntheticField& set) { set.setBoolean(name, value); },
      [&] { createBooleanTagHelper(name, binding, value, true); });
}

void KVL_XSet::createIntHelper(const char* name, bool binding, int64_t value, bool lock) {
  assertAllowedToCreateField(binding);
  // An optional lock, so one helper serves callers that already hold mMutex and callers that do
  // not.
  std::optional<Lock> held;
  if (lock) {
    held.emplace(mMutex);
  }
  createField(
      name, [&](KVL_SyntheticField& set) { set.setInt(name, value); },
      [&] { createIntTagHelper(name, binding, value, true); });
}

void KVL_XSet::createDoubleHelper(const char* name, bool binding, double value) {
  assertAllowedToCreateField(binding);
  Lock lock(mMutex);
  createField(
      name, [&](KVL_SyntheticField& set) { set.setDouble(name, value); },
      [&] { createDoubleTagHelper(name, binding, value, true); });
}

void KVL_XSet::createXUIDHelper(const char* name, bool binding, const char* value) {
  assertAllowedToCreateField(binding);
  Lock lock(mMutex);
  createField(
      name, [&](KVL_SyntheticField& set) { set.setXUID(name, value); },
      [&] {
        // Converted to text only on the stored path; the tag helper parses that text again into
        // the XUID's own text form.
        const XSetFieldsXUIDText text(value);
        createXUIDTagHelper(name, binding, text.text, true);
      });
}

void KVL_XSet::createStringHelper(const char* name, bool binding, const char* value, bool lock) {
  // Built before the creation checks, so a text refusal comes ahead of a mode refusal.
  const XSetFieldsHeldText held(value);
  assertAllowedToCreateField(binding);
  std::optional<Lock> locked;
  if (lock) {
    locked.emplace(mMutex);
  }
  createField(
      name, [&](KVL_SyntheticField& set) { set.setString(name, held.text); },
      [&] { createStringTagHelper(name, binding, held.text, true); });
}

void KVL_XSet::createDatetimeHelper(const char* name, bool binding, const char* value) {
  const XSetFieldsHeldText held(value);
  assertAllowedToCreateField(binding);
  Lock lock(mMutex);
  createField(
      name, [&](KVL_SyntheticField& set) { set.setDatetime(name, held.text); },
      [&] { createDatetimeTagHelper(name, binding, held.text, true); });
}

// ---- sets ----

void KVL_XSet::setBoolean(const char* name, bool value) {
  assertPolicyStateChecks();
  // The modify checks run under the mutex, so the binding and read-only state they read are still
  // what setFieldValue then finds.
  Lock lock(mMutex);
  assertAllowedToModifyField(name);
  setFieldValue(
      name, kXamMimeBoolean, [&](KVL_SyntheticField& set) { set.setBoolean(name, value); },
      [&](KQTag* tag) { KQAPI_Access::KQTag_SetBoolAttribute(tag, kValueAttribute, value ? 1 : 0); });
}

void KVL_XSet::setInt(const char* name, int64_t value) {
  assertPolicyStateChecks();
  Lock lock(mMutex);
  assertAllowedToModifyField(name);
  // Runs under the caller's mutex and takes no lock of its own.
  setIntHelper(name, value);
}

void KVL_XSet::setIntHelper(const char* name, int64_t value) {
  setFieldValue(
      name, kXamMimeInt, [&](KVL_SyntheticField& set) { set.setInt(name, value); },
      [&](KQTag* tag) { KQAPI_Access::KQTag_SetLongAttribute(tag, kValueAttribute, value); });
}

void KVL_XSet::setDouble(const char* name, double value) {
  assertPolicyStateChecks();
  Lock lock(mMutex);
  assertAllowedToModifyField(name);
  setFieldValue(
      name, kXamMimeDouble, [&](KVL_SyntheticField& set) { set.setDouble(name, value); },
      [&](KQTag* tag) { KQAPI_Access::KQTag_SetDoubleAttribute(tag, kValueAttribute, value); });
}

void KVL_XSet::setXUID(const char* name, const char* value) {
  assertPolicyStateChecks();
  Lock lock(mMutex);
  assertAllowedToModifyField(name);
  setFieldValue(
      name, kXamMimeXUID, [&](KVL_SyntheticField& set) { set.setXUID(name, value); },
      [&](KQTag* tag) {
        // The same conversion as at creation; a value that is no XUID raises before anything is
        // written.
        const XSetFieldsXUIDText text(value);
        KQAPI_Access::KQTag_SetStringAttribute(tag, kValueAttribute, text.text);
      });
}

void KVL_XSet::setString(const char* name, const char* value) {
  const XSetFieldsHeldText held(value);
  assertPolicyStateChecks();
  Lock lock(mMutex);
  assertAllowedToModifyField(name);
  // setStringTagHelper also rewrites "size", unlike setDatetime: "abc" stores value "abc" and size
  // 3, while "" removes the value attribute and stores size 0.
  setFieldValue(
      name, kXamMimeString, [&](KVL_SyntheticField& set) { set.setString(name, held.text); },
      [&](KQTag* tag) { setStringTagHelper(tag, held.text); });
}

void KVL_XSet::setDatetime(const char* name, const char* value) {
  const XSetFieldsHeldText held(value);
  assertPolicyStateChecks();
  Lock lock(mMutex);
  assertAllowedToModifyField(name);
  // "size" keeps the length given at creation.
  setFieldValue(
      name, kXamMimeDatetime, [&](KVL_SyntheticField& set) { set.setDatetime(name, held.text); },
      [&](KQTag* tag) { setTextValue(tag, held.text); });
}

void KVL_XSet::setBooleanHelper(const char* name, bool value) {
  // No mode, hold or read-only checks here; a computed field is set without a dirty mark, while
  // setBooleanTag marks a stored one.
  if (KVL_SyntheticField* set = computedFieldOf(name)) {
    set->setBoolean(name, value);
    return;
  }
  setBooleanTag(name, value);
}

void KVL_XSet::setBooleanTag(const char* name, bool value) {
  bool binding = false;
  // Found through findTag, so hidden boolean fields are reachable; the type must still be boolean.
  StKQTag tag(requireFieldTagByWalk(name, &binding));
  assertTagType(tag.get(), kXamMimeBoolean);
  KQAPI_Access::KQTag_SetBoolAttribute(tag.get(), kValueAttribute, value ? 1 : 0);
  mContext->markDirty(binding);
}

// ---- reads ----

void KVL_XSet::getBoolean(const char* name, bool* value) {
  assertPolicyStateChecks();
  Lock lock(mMutex);
  getFieldValue(
      name, kXamMimeBoolean, [&](KVL_SyntheticField& set) { set.getBoolean(name, value); },
      [&](KQTag* tag) { *value = KQAPI_Access::KQTag_GetBoolAttribute(tag, kValueAttribute); });
}

void KVL_XSet::getBooleanTagHelper(const char* name, bool* value) {
  // Found through findTag, so hidden fields read too; raises field-not-found when neither clip
  // holds the name.
  StKQTag tag(requireFieldTagByWalk(name, nullptr));
  assertTagType(tag.get(), kXamMimeBoolean);
  *value = KQAPI_Access::KQTag_GetBoolAttribute(tag.get(), kValueAttribute);
}

void KVL_XSet::getInt(const char* name, int64_t* value) {
  assertPolicyStateChecks();
  Lock lock(mMutex);
  getFieldValue(
      name, kXamMimeInt, [&](KVL_SyntheticField& set) { set.getInt(name, value); },
      [&](KQTag* tag) { *value = KQAPI_Access::KQTag_GetLongAttribute(tag, kValueAttribute); });
}

void KVL_XSet::getDouble(const char* name, double* value) {
  assertPolicyStateChecks();
  Lock lock(mMutex);
  getFieldValue(
      name, kXamMimeDouble, [&](KVL_SyntheticField& set) { set.getDouble(name, value); },
      [&](KQTag* tag) { *value = KQAPI_Access::KQTag_GetDoubleAttribute(tag, kValueAttribute); });
}

void KVL_XSet::getXUID(const char* name, char* value) {
  assertPolicyStateChecks();
  Lock lock(mMutex);
  getFieldValue(
      name, kXamMimeXUID, [&](KVL_SyntheticField& set) { set.getXUID(name, value); },
      [&](KQTag* tag) {
        // The stored text is turned into kXUIDSize binary bytes, and value receives exactly that
        // many, with no terminator.
        char text[kTextSize] = {};
        readTextAttribute(tag, kValueAttribute, text);
        char bytes[KVL_XUID::kXUIDSize] = {};
        KVL_XUID::toBinaryXUIDFormat(text, bytes);
        memcpy(value, bytes, sizeof bytes);
      });
}

void KVL_XSet::getString(const char* name, char* value) {
  assertPolicyStateChecks();
  Lock lock(mMutex);
  getStringHelper(name, value);
}

void KVL_XSet::getStringHelper(const char* name, char* value) {
  getFieldValue(
      name, kXamMimeString, [&](KVL_SyntheticField& set) { set.getString(name, value); },
      [&](KQTag* tag) {
        // readTextValue turns a missing value attribute into empty text, and setTextValue stores
        // "" by removing that attribute, so "" reads back as "". The copy includes the terminator.
        char text[kTextSize] = {};
        readTextValue(tag, text);
        memcpy(value, text, strlen(text) + 1);
      });
}

void KVL_XSet::getDatetime(const char* name, char* value) {
  assertPolicyStateChecks();
  Lock lock(mMutex);
  getFieldValue(
      name, kXamMimeDatetime, [&](KVL_SyntheticField& set) { set.getDatetime(name, value); },
      [&](KQTag* tag) {
        char text[kTextSize] = {};
        readTextValue(tag, text);
        memcpy(value, text, strlen(text) + 1);
      });
}

// ---- deletion ----

void KVL_XSet::deleteField(const char* name) {
  assertPolicyStateChecks();
  Lock lock(mMutex);
  // An open import or export stream refuses the delete, for computed and stored fields alike.
  if (mContext->importStreamOpen || mContext->exportStreamOpen) {
    throw VIMObjectInUseException();
  }
  // Computed fields are deleted without the read-only mode, binding and open-XStream checks that
  // stored fields meet below.
  if (KVL_SyntheticField* set = computedFieldOf(name)) {
    // Asked first: the field it names is gone afterwards.
    bool binding = false;
    set->getFieldBinding(name, &binding);
    set->deleteField(name);
    mContext->markDirty(binding);
    return;
  }
  if (mContext->readOnly) {
    throw VIMInvalidXSetModeException();
  }
  bool binding = false;
  // Order on a stored field: read-only mode, then not found, then the binding restriction, then an
  // open XStream on the field.
  StKQTag tag(requireFieldTag(name, &binding));
  assertBindingFieldChangeAllowed(binding);
  assertNoXStreamOpen(name);
  // Consumes the tag on success only.
  KQAPI_Access::KQTag_Delete(tag.get());
  // The delete consumed the handle, and releasing it keeps the guard from closing it; when the
  // delete raises, the guard closes it and the index and dirty marks stay as they were.
  tag.release();
  // The index is told only after the delete succeeded; if two tags bear the name, it forgets
  // everything and the next lookup rebuilds it.
  mFieldTags.removed(name);
  clearXStreamWriteFailed(name);
  mContext->markDirty(binding);
}

// ---- binding and read-only state ----

void KVL_XSet::setFieldAsBinding(const char* name) {
  assertFieldChangeStateChecks();
  setFieldAsBindingHelper(name);
}

void KVL_XSet::setFieldAsBindingHelper(const char* name) {
  // Checked before the mutex; a restricted XSet may move no field into the binding part.
  if (mContext->exportStreamOpen) {
    throw VIMObjectInUseException();
  }
  if (mContext->readOnly || mContext->restricted) {
    throw VIMInvalidXSetModeException();
  }
  Lock lock(mMutex);
  setFieldAsBindingHelperWithoutLock(name);
}

// Either move changes the binding clip, so either marks the binding part.
void KVL_XSet::setFieldAsBindingHelperWithoutLock(const char* name) {
  // Computed or stored, the move marks the binding part, which gains the field.
  if (KVL_SyntheticField* set = computedFieldOf(name)) {
    set->setFieldAsBinding(name);
    mContext->markDirty(true);
    return;
  }
  setFieldAsBindingTagHelper(name);
}

void KVL_XSet::setFieldAsBindingTagHelper(const char* name) {
  bool binding = false;
  StKQTag tag(requireFieldTag(name, &binding));
  // Already binding: nothing moves and nothing is marked dirty.
  if (binding) {
    return;
  }
  assertNoXStreamOpen(name);
  // moveTag copies the tag with its blob under the binding clip's top tag, deletes the source and
  // updates the index; when the source cannot be deleted, it takes the copy out again and raises.
  moveTag(tag.get(), getClipByBinding(true));
  // On success moveTag consumed the source handle; on a raise the guard closes it.
  tag.release();
  mContext->markDirty(true);
}

void KVL_XSet::setFieldAsNonbinding(const char* name) {
  assertFieldChangeStateChecks();
  setFieldAsNonbindingHelper(name);
}

void KVL_XSet::setFieldAsNonbindingHelper(const char* name) {
  if (mContext->exportStreamOpen) {
    throw VIMObjectInUseException();
  }
  if (mContext->readOnly) {
    throw VIMInvalidXSetModeException();
  }
  Lock lock(mMutex);
  setFieldAsNonbindingHelperWithoutLock(name);
}

void KVL_XSet::setFieldAsNonbindingHelperWithoutLock(const char* name) {
  if (KVL_SyntheticField* set = computedFieldOf(name)) {
    set->setFieldAsNonbinding(name);
    mContext->markDirty(true);
    return;
  }
  setFieldAsNonbindingTagHelper(name);
}

void KVL_XSet::setFieldAsNonbindingTagHelper(const char* name) {
  bool binding = false;
  StKQTag tag(requireFieldTag(name, &binding));
  if (!binding) {
    return;
  }
  // Tested only once the field is known to be binding, so on a restricted XSet a nonbinding field
  // returns quietly.
  if (mContext->restricted) {
    throw VIMInvalidXSetModeException();
  }
  assertNoXStreamOpen(name);
  moveTag(tag.get(), getClipByBinding(false));
  tag.release();
  // The binding clip loses the field, so the binding part is the one marked.
  mContext->markDirty(true);
}

void KVL_XSet::setFieldReadOnlyState(const char* name, bool readOnly) {
  assertFieldChangeStateChecks();
  setFieldReadOnlyStateHelper(name, readOnly);
}

void KVL_XSet::setFieldReadOnlyStateHelper(const char* name, bool readOnly) {
  if (mContext->exportStreamOpen) {
    throw VIMObjectInUseException();
  }
  if (mContext->readOnly) {
    throw VIMInvalidXSetModeException();
  }
  Lock lock(mMutex);
  bool binding = false;
  if (KVL_SyntheticField* set = computedFieldOf(name)) {
    set->setFieldReadOnlyState(name, readOnly);
    set->getFieldBinding(name, &binding);
    mContext->markDirty(binding);
    return;
  }
  StKQTag tag(requireFieldTag(name, &binding));
  assertBindingFieldChangeAllowed(binding);
  // Stored as 1 or 0; getFieldReadOnlyHelper reads it back, except for query-results names.
  KQAPI_Access::KQTag_SetBoolAttribute(tag.get(), kReadOnlyAttribute, readOnly ? 1 : 0);
  mContext->markDirty(binding);
}

// ---- queries ----

void KVL_XSet::getFieldType(const char* name, char* mimeType) {
  assertPolicyStateChecks();
  Lock lock(mMutex);
  getFieldTypeHelper(name, mimeType);
}

void KVL_XSet::getFieldTypeHelper(const char* name, char* mimeType) {
  if (KVL_SyntheticField* set = computedFieldOf(name)) {
    set->getFieldType(name, mimeType);
    return;
  }
  StKQTag tag(requireFieldTag(name, nullptr));
  char type[kTextSize] = {};
  readTextAttribute(tag.get(), kTypeAttribute, type);
  // Copies through the terminator, so mimeType must hold strlen plus one bytes, at most kTextSize.
  memcpy(mimeType, type, strlen(type) + 1);
}

void KVL_XSet::getFieldLength(const char* name, int64_t* length) {
  assertPolicyStateChecks();
  Lock lock(mMutex);
  if (KVL_SyntheticField* set = computedFieldOf(name)) {
    set->getFieldLength(name, length);
    return;
  }
  // getFieldLengthHelper gives the blob size when the tag has blob tags, else its "size"
  // attribute, and 0 when either cannot be read; a new XStream field reads 0, a string field set
  // to "abc" reads 3.
  StKQTag tag(requireFieldTag(name, nullptr));
  *length = getFieldLengthHelper(tag.get());
}

void KVL_XSet::getFieldBinding(const char* name, bool* binding) {
  assertPolicyStateChecks();
  Lock lock(mMutex);
  getFieldBindingHelper(name, binding);
}

void KVL_XSet::getFieldBindingHelper(const char* name, bool* binding) {
  if (KVL_SyntheticField* set = computedFieldOf(name)) {
    set->getFieldBinding(name, binding);
    return;
  }
  getFieldBindingTagHelper(name, binding);
}

void KVL_XSet::getFieldBindingTagHelper(const char* name, bool* binding) {
  bool inBinding = false;
  // Found through findTag, so hidden fields count; the handle only proves the field exists and is
  // closed on return.
  StKQTag tag(requireFieldTagByWalk(name, &inBinding));
  *binding = inBinding;
}

void KVL_XSet::getFieldReadOnly(const char* name, bool* readOnly) {
  assertPolicyStateChecks();
  Lock lock(mMutex);
  getFieldReadOnlyHelper(name, readOnly);
}

void KVL_XSet::getFieldReadOnlyHelper(const char* name, bool* readOnly) {
  if (KVL_SyntheticField* set = computedFieldOf(name)) {
    set->getFieldReadOnly(name, readOnly);
    return;
  }
  // Looked up first, so an absent name under the query-results prefix still raises
  // field-not-found.
  StKQTag tag(requireFieldTag(name, nullptr));
  // sizeof minus one leaves out the terminator, so this is a prefix test: the prefix alone or any
  // longer name starting with it reads as read-only.
  if (strncmp(name, kQueryResultsFieldPrefix, sizeof kQueryResultsFieldPrefix - 1) == 0) {
    *readOnly = true;
    return;
  }
  *readOnly = KQAPI_Access::KQTag_GetBoolAttribute(tag.get(), kReadOnlyAttribute);
}

// ---- XStreams ----

void KVL_XSet::createImportedDatetimeHelper(const char* name, bool binding, const char* value, int64_t length) {
  const XSetFieldsHeldText held(value);
  assertAllowedToCreateField(binding);
  Lock lock(mMutex);
  createField(
      name, [&](KVL_SyntheticField& set) { set.setDatetime(name, held.text); },
      [&] {
        // A length no field of this system records was not written by its
        // export; such a package keeps reading as before, with the value's.
        const bool recorded = length >= 0 && length <= kMaxTextValueBytes;
        // With -1, createDatetimeTagHelper records the value's byte length as "size"; otherwise
        // the given length is kept, and a later setDatetime leaves it unchanged.
        createDatetimeTagHelper(name, binding, held.text, true, recorded ? length : -1);
      });
}

void KVL_XSet::createXStream(const char* name, bool binding, const char* mimeType, int64_t* xstream) {
  // Logged at LOG level on every call, whether or not debug logging is on.
  KQLogging::Log(KQLogging::LEVEL_LOG, KQLogging::APP, "[KVL_XSet] Start createXStream(\"%s\", %s, \"%s\", %p)",
                 VIM_Utils::adjustPercentStringForLogging(name), binding ? "binding" : "nonbinding",
                 VIM_Utils::adjustPercentStringForLogging(mimeType), static_cast<void*>(xstream));
  assertFieldChangeStateChecks();
  createXStreamHelper(name, binding, mimeType, xstream, true);
  KQLogging::Log(KQLogging::LEVEL_LOG, KQLogging::APP, "[KVL_XSet] End createXStream");
}

// The type and name are checked before the field is made: an XStream of a
// simple type could never be opened, one of text no descriptor carries
// never committed, and one whose type or name its data part's header
// cannot carry never exported (1006 for such a type, 1003 for such a name);
// the refusal leaves nothing behind.
void KVL_XSet::createXStreamHelper(const char* name, bool binding, const char* mimeType, int64_t* xstream, bool lock) {
  // A null type, or one with no terminator within kTextSize bytes, is refused before it is read
  // further.
  if (mimeType == nullptr || strnlen(mimeType, kTextSize) >= static_cast<size_t>(kTextSize)) {
    throw VIMInvalidParamException();
  }
  VIM_Utils::validateStoredText(mimeType);
  if (VIM_Utils::breaksHeaderLine(mimeType)) {
    throw VIMInvalidMimeTypeException();
  }
  // Refuses the simple field types, whose tags hold a "value" attribute instead of a blob.
  VIM_Utils::assertXStreamType(mimeType);
  assertFieldNameFits(name);
  VIM_Utils::validateStoredText(name);
  if (VIM_Utils::breaksContentId(name)) {
    throw VIMInvalidParamException();
  }
  // The right to create is checked after all type and name checks, outside the mutex.
  assertAllowedToCreateField(binding);
  // Taken just before the tag is made, so a failed open can give the context back the dirty marks
  // it had.
  KVL_XSet_Context::DirtyMarks before{};
  {
    std::optional<Lock> held;
    if (lock) {
      held.emplace(mMutex);
    }
    // A computed field makes and opens its stream itself; nothing here is undone if that raises.
    if (KVL_SyntheticField* set = computedFieldOf(name)) {
      set->createXStream(name, binding, mimeType, xstream);
      return;
    }
    before = mContext->dirtyMarks();
    // The mutex is let go before the open, because openXStreamHelper takes it again and may wait
    // for the field's writer claim.
    createXStreamTagHelper(name, binding, mimeType, true);
  }
  try {
    // No change check is run: the right to create was already checked, and the new tag was made
    // with "read-only" false.
    openXStreamHelper(name, KVL_XStream::WRITE_ONLY_MODE, xstream, lock);
  } catch (const VIM_Exception&) {
    // The new tag is taken out so a failed create leaves no field behind; then the open's
    // exception passes on.
    discardCreatedXStream(name, before, lock);
    throw;
  }
}

void KVL_XSet::discardCreatedXStream(const char* name, const KVL_XSet_Context::DirtyMarks& before, bool lock) noexcept {
  // noexcept: each failure here is logged or swallowed, so the caller sees the original open
  // failure.
  try {
    std::optional<Lock> held;
    if (lock) {
      held.emplace(mMutex);
    }
    // Looked up through findTag, which also finds hidden names; if the name is gone, only the
    // marks are taken back.
    StKQTag tag(findTag(name, nullptr));
    if (tag.get() != nullptr) {
      KQAPI_Access::KQTag_Delete(tag.get());
      tag.release();
      mFieldTags.removed(name);
    }
    // The commit mutex is taken inside the container mutex (when lock is true) while the marks are
    // rolled back.
    StCriticalSection writes(&mCommitMutex);
    mContext->takeBackChange(before);
  } catch (const VIM_Exception& e) {
    KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP,
                   "[KVL_XSet] The XStream field \"%s\" whose open failed could not be taken out: %d",
                   VIM_Utils::adjustPercentStringForLogging(name), e.getStatus());
  } catch (...) {
    // No memory left even to report it: the field stays, as a created one.
  }
}

void KVL_XSet::openXStream(const char* name, const char* mode, int64_t* xstream) {
  assertPolicyStateChecks();
  // An open import or export stream refuses even a read-only open.
  if (mContext->importStreamOpen || mContext->exportStreamOpen) {
    throw VIMObjectInUseException();
  }
  // A hold refuses every mode but read-only; a null mode counts as non-read here and gets the hold
  // exception before the invalid-mode one.
  if (mPolicyManager->onHold && !xsetFieldsModeIs(mode, KVL_XStream::READ_ONLY_MODE)) {
    throw VIMXSetUnderHoldException();
  }
  openXStreamWithChecks(name, mode, xstream, true, true);
}

void KVL_XSet::openXStreamHelper(const char* name, const char* mode, int64_t* xstream, bool lock) {
  // For callers that have already checked the change, as createXStreamHelper has.
  openXStreamWithChecks(name, mode, xstream, lock, false);
}

void KVL_XSet::openXStreamWithChecks(const char* name, const char* mode, int64_t* xstream, bool lock,
                                     bool checkChange) {
  // A writer claims the field before its tag is looked up: it may wait
  // there for another thread's writer, which may replace the tag, so the
  // tag is read only once the claim is held. A caller holding the container
  // mutex is never made to wait.
  XStreamWriterClaim claim;
  if (xsetFieldsIsWriteMode(mode)) {
    // The name is checked before the claim, so the claim is made only for a name that fits.
    assertFieldNameFits(name);
    // With lock false the caller holds the container mutex, so the claim must not wait.
    claim = lock ? claimXStreamWriter(name) : claimXStreamWriterWithoutWait(name);
  }
  KQTag* tag = nullptr;
  bool binding = false;
  {
    std::optional<Lock> held;
    if (lock) {
      held.emplace(mMutex);
    }
    // A stream opened for writing changes the field as a set does, from its
    // first write on: the same checks, made after any wait for the claim,
    // so that no bytes reach the cluster for a change no commit may store.
    if (checkChange && claim.held()) {
      // The same checks as a set: a write stream on a read-only field or in a held XSet is refused
      // before any byte is written, and a read-only open skips them.
      assertAllowedToModifyField(name);
    }
    char type[kTextSize] = {};
    if (KVL_SyntheticField* set = computedFieldOf(name)) {
      // A computed field must have an XStream type and opens its stream itself.
      set->getFieldType(name, type);
      VIM_Utils::assertXStreamType(type);
      set->openXStream(name, mode, xstream);
      return;
    }
    StKQTag found(requireFieldTag(name, &binding));
    readTextAttribute(found.get(), kTypeAttribute, type);
    VIM_Utils::assertXStreamType(type);
    // Released from the guard so the handle outlives the unlock; openXStreamOnTag takes it over.
    tag = found.release();
  }
  // Outside the container mutex (unless the caller holds it): the stream
  // attaches itself under it.
  openXStreamOnTag(tag, binding, mode, xstream, std::move(claim), !lock);
}

void KVL_XSet::openXStreamOnTag(KQTag* tag, bool binding, const char* mode, int64_t* xstream,
                                XStreamWriterClaim claim, bool containerHeld) {
  // The guard owns the tag until the stream is built, so an invalid mode or a failing construction
  // closes it.
  StKQTag owned(tag);
  bool readOnly = false;
  bool append = false;
  if (xsetFieldsModeIs(mode, KVL_XStream::READ_ONLY_MODE)) {
    readOnly = true;
  } else if (xsetFieldsModeIs(mode, KVL_XStream::APPEND_ONLY_MODE)) {
    append = true;
  } else if (!xsetFieldsModeIs(mode, KVL_XStream::WRITE_ONLY_MODE)) {
    // Any mode other than the three, null included, is refused here.
    throw VIMInvalidStreamModeException();
  }
  // On a raise the tag is still ours, and the guard closes it.
  KVL_XSet_XStream* stream =
      new KVL_XSet_XStream(this, owned.get(), binding, readOnly, append, std::move(claim), containerHeld);
  // From here the stream owns the tag.
  owned.release();
  // Only a write-only open resets the field's data; append keeps it, and read-only never changes
  // it.
  if (!readOnly && !append) {
    try {
      // On failure the stream is closed and the reset's exception passes on; a failing close is
      // only logged, so the caller sees the first failure.
      stream->truncateForOpening();
    } catch (const VIM_Exception&) {
      const std::exception_ptr failure = std::current_exception();
      try {
        stream->close();
      } catch (const VIM_Exception& e) {
        KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP,
                       "[KVL_XSet] An XStream whose reset failed could not be closed: %d", e.getStatus());
      }
      std::rethrow_exception(failure);
    }
  }
  // Converted to the base pointer before the integer cast, so the handle must be cast back to
  // KVL_XStream_Instance* and not to the derived type.
  KVL_XStream_Instance* view = stream;
  *xstream = static_cast<int64_t>(reinterpret_cast<intptr_t>(view));
}
