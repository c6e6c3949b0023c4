/*
 * Holds a container's stored fields in mFields and routes each named operation to one of two
 * places: a synthetic field that mSyntheticFieldMap claims for the name, or the stored field of
 * that name. dispatch checks that the name fits, takes mMutex through Lock for the whole
 * operation, and then runs the claimed branch or the stored branch. getFieldType, createXStream
 * and openXStream do those steps themselves. String and datetime values are cut at a character
 * boundary by fittingTextLength before they are stored, and getText always terminates what it
 * hands back.
 */
#include "KVL_FieldContainer.h"

#include <string.h>

#include "KQException.h"
#include "KQLogging.h"
#include "KVL_FieldIterator.h"
#include "KVL_FieldNameCache.h"
#include "KVL_Property.h"
#include "KVL_SyntheticFieldMap.h"
#include "KVL_XStream.h"
#include "VIM_Exceptions.h"
#include "VIM_MimeTypes.h"
#include "VIM_Utils.h"

namespace {

// 1003 for a name no 512-byte slot can hold.
void fieldContainerAssertNameFits(const char* name) {
  // strnlen stops at kTextSize, so a name of kTextSize bytes or more, which leaves no room for its
  // NUL, is refused without reading further.
  if (name == nullptr || strnlen(name, VIM_Interface::kTextSize) >= static_cast<size_t>(VIM_Interface::kTextSize)) {
    throw VIMInvalidParamException();
  }
}

// A string or datetime value as a field holds it: cut and terminated.
struct FieldContainerHeldText {
  explicit FieldContainerHeldText(const char* value) {
    if (value == nullptr) {
      throw VIMInvalidParamException();
    }
    length = KVL_FieldContainer::fittingTextLength(value);
    memcpy(text, value, static_cast<size_t>(length));
    text[length] = '\0';
  }
  char text[VIM_Interface::kTextSize];
  int length;
};

// Only null is refused here; later code takes kXUIDSize bytes from value on a set.
const char* fieldContainerXUIDBytes(const char* value) {
  if (value == nullptr) {
    throw VIMInvalidParamException();
  }
  return value;
}

}  // namespace

// The container mutex for one operation. A computed field that calls back
// into its own container finds the mutex held by its own thread, which
// KQMutex refuses: that call fails as a field in use.
KVL_FieldContainer::Lock::Lock(KQMutex& mutex) : mMutex(mutex) {
  try {
    mMutex.lock();
  } catch (const KQSDKInternalException&) {
    KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP,
                   "[KVL_FieldContainer] a field operation called back into its own container is refused");
    throw VIMFieldInUseException();
  }
}

// If the constructor throws, the Lock was never constructed, so this destructor does not run and
// no unlock is made for a lock that was not taken.
KVL_FieldContainer::Lock::~Lock() { mMutex.unlock(); }

// mSyntheticFieldMap starts null, so claimedBy answers null and every name goes to stored fields
// until a map is set.
KVL_FieldContainer::KVL_FieldContainer(int objectType)
    : mSyntheticFieldMap(nullptr),
      mCorrupted(false),
      mFields(1, kDeleteElements),
      mObjectType(objectType) {}

KVL_FieldContainer::~KVL_FieldContainer() {}

int KVL_FieldContainer::fittingTextLength(const char* text) {
  // At most kMaxTextValueBytes + 1 bytes are scanned, enough to tell a value that fits from one
  // that has to be cut.
  const size_t length = strnlen(text, kMaxTextValueBytes + 1);
  if (length <= static_cast<size_t>(kMaxTextValueBytes)) {
    return static_cast<int>(length);
  }
  // The byte after the cut starts a character unless it continues one.
  int cut = kMaxTextValueBytes;
  // Steps back over UTF-8 continuation bytes (10xxxxxx). With a limit N and a 3-byte character
  // that starts at byte N-1, text[N] is a continuation byte, so cut becomes N-1 and stops at the
  // lead byte; the partial character is dropped.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
    --cut;
  }
  return cut;
}

KVL_Field* KVL_FieldContainer::findField(const char* name) const {
  const int index = findFieldIndex(name);
  return index < 0 ? nullptr : mFields[index];
}

int KVL_FieldContainer::findFieldIndex(const char* name) const {
  // Scans from newest to oldest, so when two fields share a name the last one added is returned.
  for (int i = mFields.size() - 1; i >= 0; --i) {
    if (strcmp(mFields[i]->getName(), name) == 0) {
      return i;
    }
  }
  return -1;
}

KVL_Field* KVL_FieldContainer::requireField(const char* name) const {
  KVL_Field* field = findField(name);
  if (field == nullptr) {
    throw VIMFieldNotFoundException();
  }
  return field;
}

void KVL_FieldContainer::assertFieldIsWritable(const KVL_Field* field) {
  if (field->isReadOnly()) {
    throw VIMReadOnlyFieldException();
  }
}

// addField takes ownership even when it fails: on out of memory the field is deleted before 1002
// is thrown, so callers must not use the pointer after a throw.
void KVL_FieldContainer::addField(KVL_Field* field) {
  try {
    mFields.push_back(field);
  } catch (const KQOutOfMemException&) {
    delete field;
    throw VIMOutOfMemoryException();
  }
}

KVL_SyntheticField* KVL_FieldContainer::claimedBy(const char* name) const {
  return mSyntheticFieldMap != nullptr ? mSyntheticFieldMap->isMapped(name) : nullptr;
}

void KVL_FieldContainer::createProperty(const char* name, KVL_Field* field) {
  // Held in a unique_ptr so the new field is deleted when the name already exists.
  std::unique_ptr<KVL_Field> owned(field);
  if (findField(name) != nullptr) {
    throw VIMFieldExistsException();
  }
  addField(owned.release());
}

void KVL_FieldContainer::setValue(const char* name, const char* expectedType, const void* value, int64_t length) {
  KVL_Field* field = requireField(name);
  assertFieldIsWritable(field);
  // Both the read-only flag and the MIME type are checked before write, so a set on a field of
  // another type leaves its value unchanged.
  VIM_Utils::validateMIMEType(field->getMimeType(), expectedType);
  field->write(value, 0, length);
}

void KVL_FieldContainer::getValue(const char* name, const char* expectedType, void* value, int64_t length) {
  KVL_Field* field = requireField(name);
  VIM_Utils::validateMIMEType(field->getMimeType(), expectedType);
  // read's count is not checked: bytes of value beyond the field's size keep whatever they held
  // before.
  field->read(value, 0, length);
}


// Never more than the slot's text and always terminated, whatever the field
// reports.
void KVL_FieldContainer::getText(const char* name, const char* expectedType, char* value) {
  KVL_Field* field = requireField(name);
  VIM_Utils::validateMIMEType(field->getMimeType(), expectedType);
  // The read is clamped to kMaxTextValueBytes and a NUL goes after the bytes actually read. A
  // 20-byte field gives count 20, text[20] is set to NUL, and 21 bytes are copied out.
  int64_t length = field->getSize();
  if (length > kMaxTextValueBytes) {
    length = kMaxTextValueBytes;
  }
  char text[kTextSize];
  const int64_t count = field->read(text, 0, length < 0 ? 0 : length);
  text[count] = '\0';
  memcpy(value, text, static_cast<size_t>(count) + 1);
}

// ---- Operations ------------------------------------------------------------

void KVL_FieldContainer::openFieldIterator(const char* prefix, int64_t* iterator) {
  // The iterator's address, cast to int64, is the raw value the caller registers as a handle. No
  // lock is taken here; the iterator is handed this container.
  KVL_FieldIterator* created = new KVL_FieldIterator(this, prefix);
  *iterator = static_cast<int64_t>(reinterpret_cast<intptr_t>(created));
}

void KVL_FieldContainer::cache(KVL_FieldNameCache* cache) {
  // Names go to the cache under the container lock, stored fields newest first, then the synthetic
  // map's names.
  Lock lock(mMutex);
  for (int i = mFields.size() - 1; i >= 0; --i) {
    cache->addField(mFields[i]->getName());
  }
  if (mSyntheticFieldMap != nullptr) {
    mSyntheticFieldMap->cache(cache);
  }
}

template <class Claimed, class Stored>
void KVL_FieldContainer::dispatch(const char* name, Claimed&& claimed, Stored&& stored) {
  // The name is checked before the lock is taken, and a claimed name is always served by its
  // synthetic field, even when a stored field has the same name.
  fieldContainerAssertNameFits(name);
  Lock lock(mMutex);
  if (KVL_SyntheticField* set = claimedBy(name)) {
    claimed(*set);
  } else {
    stored();
  }
}

void KVL_FieldContainer::setFieldAsBinding(const char* name) {
  dispatch(
      name, [&](KVL_SyntheticField& set) { set.setFieldAsBinding(name); },
      [&] { requireField(name)->setBinding(true); });
}

void KVL_FieldContainer::setFieldAsNonbinding(const char* name) {
  dispatch(
      name, [&](KVL_SyntheticField& set) { set.setFieldAsNonbinding(name); },
      [&] { requireField(name)->setBinding(false); });
}

void KVL_FieldContainer::setFieldReadOnlyState(const char* name, bool readOnly) {
  dispatch(
      name, [&](KVL_SyntheticField& set) { set.setFieldReadOnlyState(name, readOnly); },
      [&] { requireField(name)->setReadOnly(readOnly); });
}

void KVL_FieldContainer::getFieldType(const char* name, char* mimeType) {
  // Only this entry checks corruption and abandonment itself; the operations that go through
  // dispatch do not.
  assertNotCorrupted();
  assertNotAbandoned();
  fieldContainerAssertNameFits(name);
  Lock lock(mMutex);
  getFieldTypeHelper(name, mimeType);
}

// Runs with mMutex already held; openXStream calls it under its own lock.
void KVL_FieldContainer::getFieldTypeHelper(const char* name, char* mimeType) {
  if (KVL_SyntheticField* set = claimedBy(name)) {
    set->getFieldType(name, mimeType);
    return;
  }
  const char* type = requireField(name)->getMimeType();
  // The whole type, with its NUL, is copied, so mimeType must have room for kTextSize bytes.
  memcpy(mimeType, type, strlen(type) + 1);
}

void KVL_FieldContainer::getFieldLength(const char* name, int64_t* length) {
  dispatch(
      name, [&](KVL_SyntheticField& set) { set.getFieldLength(name, length); },
      [&] { *length = requireField(name)->getSize(); });
}

void KVL_FieldContainer::getFieldBinding(const char* name, bool* binding) {
  dispatch(
      name, [&](KVL_SyntheticField& set) { set.getFieldBinding(name, binding); },
      [&] { *binding = requireField(name)->isBinding(); });
}

void KVL_FieldContainer::getFieldReadOnly(const char* name, bool* readOnly) {
  dispatch(
      name, [&](KVL_SyntheticField& set) { set.getFieldReadOnly(name, readOnly); },
      [&] { *readOnly = requireField(name)->isReadOnly(); });
}

void KVL_FieldContainer::deleteField(const char* name) {
  dispatch(
      name, [&](KVL_SyntheticField& set) { set.deleteField(name); },
      [&] {
        const int index = findFieldIndex(name);
        if (index < 0) {
          throw VIMFieldNotFoundException();
        }
        // A field with XStream instances open on it (its open count is above 0) is refused as in
        // use and stays in the container.
        if (mFields[index]->isOpen()) {
          throw VIMFieldInUseException();
        }
        delete mFields.remove(index);
      });
}

// A create of a claimed name goes to the set's setter; the create's binding
// flag is not passed on.
void KVL_FieldContainer::createBoolean(const char* name, bool binding, bool value) {
  // A bool is stored as one byte, 1 or 0, the same form setBoolean writes and getBoolean reads.
  const char byte = value ? 1 : 0;
  dispatch(
      name, [&](KVL_SyntheticField& set) { set.setBoolean(name, value); },
      [&] { createProperty(name, new KVL_BoolProperty(name, binding, false, &byte)); });
}

void KVL_FieldContainer::createInt(const char* name, bool binding, int64_t value) {
  dispatch(
      name, [&](KVL_SyntheticField& set) { set.setInt(name, value); },
      [&] { createProperty(name, new KVL_IntProperty(name, binding, false, reinterpret_cast<const char*>(&value))); });
}

void KVL_FieldContainer::createDouble(const char* name, bool binding, double value) {
  dispatch(
      name, [&](KVL_SyntheticField& set) { set.setDouble(name, value); },
      [&] { createProperty(name, new KVL_DoubleProperty(name, binding, false, reinterpret_cast<const char*>(&value))); });
}

void KVL_FieldContainer::createXUID(const char* name, bool binding, const char* value) {
  // A null XUID is refused before the name check and before the lock is taken.
  const char* bytes = fieldContainerXUIDBytes(value);
  dispatch(
      name, [&](KVL_SyntheticField& set) { set.setXUID(name, bytes); },
      [&] { createProperty(name, new KVL_XUIDProperty(name, binding, false, bytes)); });
}

void KVL_FieldContainer::createString(const char* name, bool binding, const char* value) {
  // The value is checked and cut before dispatch: a null value fails with 1003 before the name is
  // looked at.
  const FieldContainerHeldText held(value);
  dispatch(
      name, [&](KVL_SyntheticField& set) { set.setString(name, held.text); },
      [&] { createProperty(name, new KVL_StringProperty(name, binding, false, held.text)); });
}

void KVL_FieldContainer::createDatetime(const char* name, bool binding, const char* value) {
  const FieldContainerHeldText held(value);
  dispatch(
      name, [&](KVL_SyntheticField& set) { set.setDatetime(name, held.text); },
      [&] { createProperty(name, new KVL_DatetimeProperty(name, binding, false, held.text)); });
}

void KVL_FieldContainer::setBoolean(const char* name, bool value) {
  const char byte = value ? 1 : 0;
  dispatch(
      name, [&](KVL_SyntheticField& set) { set.setBoolean(name, value); },
      [&] { setValue(name, kXamMimeBoolean, &byte, 1); });
}

void KVL_FieldContainer::setInt(const char* name, int64_t value) {
  // Stores exactly sizeof(int64_t) bytes; the stored field must carry kXamMimeInt, or
  // validateMIMEType refuses the set.
  dispatch(
      name, [&](KVL_SyntheticField& set) { set.setInt(name, value); },
      [&] { setValue(name, kXamMimeInt, &value, sizeof value); });
}

void KVL_FieldContainer::setDouble(const char* name, double value) {
  dispatch(
      name, [&](KVL_SyntheticField& set) { set.setDouble(name, value); },
      [&] { setValue(name, kXamMimeDouble, &value, sizeof value); });
}

void KVL_FieldContainer::setXUID(const char* name, const char* value) {
  const char* bytes = fieldContainerXUIDBytes(value);
  dispatch(
      name, [&](KVL_SyntheticField& set) { set.setXUID(name, bytes); },
      [&] { setValue(name, kXamMimeXUID, bytes, kXUIDSize); });
}

void KVL_FieldContainer::setString(const char* name, const char* value) {
  const FieldContainerHeldText held(value);
  dispatch(
      name, [&](KVL_SyntheticField& set) { set.setString(name, held.text); },
      [&] { setValue(name, kXamMimeString, held.text, held.length + 1); });
}

void KVL_FieldContainer::setDatetime(const char* name, const char* value) {
  const FieldContainerHeldText held(value);
  dispatch(
      name, [&](KVL_SyntheticField& set) { set.setDatetime(name, held.text); },
      [&] { setValue(name, kXamMimeDatetime, held.text, held.length + 1); });
}

void KVL_FieldContainer::getBoolean(const char* name, bool* value) {
  dispatch(
      name, [&](KVL_SyntheticField& set) { set.getBoolean(name, value); },
      [&] {
        char byte = 0;
        // Any nonzero stored byte reads back as true.
        getValue(name, kXamMimeBoolean, &byte, 1);
        *value = byte != 0;
      });
}

void KVL_FieldContainer::getInt(const char* name, int64_t* value) {
  dispatch(
      name, [&](KVL_SyntheticField& set) { set.getInt(name, value); },
      [&] { getValue(name, kXamMimeInt, value, sizeof *value); });
}

void KVL_FieldContainer::getDouble(const char* name, double* value) {
  dispatch(
      name, [&](KVL_SyntheticField& set) { set.getDouble(name, value); },
      [&] { getValue(name, kXamMimeDouble, value, sizeof *value); });
}

void KVL_FieldContainer::getXUID(const char* name, char* value) {
  dispatch(
      name, [&](KVL_SyntheticField& set) { set.getXUID(name, value); },
      [&] { getValue(name, kXamMimeXUID, value, kXUIDSize); });
}

void KVL_FieldContainer::getString(const char* name, char* value) {
  dispatch(
      name, [&](KVL_SyntheticField& set) { set.getString(name, value); },
      [&] { getText(name, kXamMimeString, value); });
}

void KVL_FieldContainer::getDatetime(const char* name, char* value) {
  dispatch(
      name, [&](KVL_SyntheticField& set) { set.getDatetime(name, value); },
      [&] { getText(name, kXamMimeDatetime, value); });
}

bool KVL_FieldContainer::findDatetime(const char* name, char* value) {
  // The claimed branch never clears found, so only a missing stored field gives false, and it does
  // so without throwing and without touching value.
  bool found = true;
  dispatch(
      name, [&](KVL_SyntheticField& set) { set.getDatetime(name, value); },
      [&] {
        found = findField(name) != nullptr;
        if (found) {
          getText(name, kXamMimeDatetime, value);
        }
      });
  return found;
}

void KVL_FieldContainer::createXStream(const char* name, bool binding, const char* mimeType, int64_t* xstream) {
  // The MIME type is checked before the name: a missing type is 1008-style invalid MIME type, a
  // type too long for its slot is 1003.
  if (mimeType == nullptr || mimeType[0] == '\0') {
    throw VIMInvalidMimeTypeException();
  }
  if (strnlen(mimeType, kTextSize) >= static_cast<size_t>(kTextSize)) {
    throw VIMInvalidParamException();
  }
  fieldContainerAssertNameFits(name);
  Lock lock(mMutex);
  if (findField(name) != nullptr) {
    throw VIMFieldExistsException();
  }
  // The lock is held from here to the open, so the last element is the XStream just added. If
  // addField fails, it has already deleted that XStream.
  addField(new KVL_XStream(this, mIndirection, name, mimeType, binding, false, true));
  KVL_XStream* field = static_cast<KVL_XStream*>(mFields[mFields.size() - 1]);
  try {
    // If the open fails, the field is removed and deleted, so a failed create leaves no field
    // behind.
    field->open(KVL_XStream::WRITE_ONLY_MODE, xstream);
  } catch (...) {
    delete mFields.remove(mFields.size() - 1);
    throw;
  }
}

void KVL_FieldContainer::openXStream(const char* name, const char* mode, int64_t* xstream) {
  fieldContainerAssertNameFits(name);
  Lock lock(mMutex);
  char type[kTextSize];
  // The type is looked up first, so a claimed name is judged by its synthetic type; it must still
  // match a stored XStream field, or the open fails as not found.
  getFieldTypeHelper(name, type);
  VIM_Utils::assertXStreamType(type);
  KVL_Field* field = findField(name);
  if (field == nullptr || field->getFieldType() != KVL_Field::kXStreamField) {
    throw VIMFieldNotFoundException();
  }
  static_cast<KVL_XStream*>(field)->open(mode, xstream);
}

// Each step goes through the virtual operations, so a subclass's checks
// apply to it.
void KVL_FieldContainer::updateStringField(const char* name, const char* value, bool readOnly) {
  // Each step takes and releases the lock on its own, so another thread can run between them. A
  // field that does not exist yet is created as nonbinding.
  try {
    setFieldReadOnlyState(name, false);
    setString(name, value);
  } catch (const VIMFieldNotFoundException&) {
    createString(name, false, value);
  }
  setFieldReadOnlyState(name, readOnly);
}
