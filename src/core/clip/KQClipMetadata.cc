// KQClip: the description items of the descriptor (standard, custom and
// profile items, the pool's required-metadata and registered-application
// entries).
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>

#include "ClipMetadataSection.h"
#include "ClusterCloud.h"
#include "KQClip.h"
#include "KQClipContext.h"
#include "KQClipDescriptor.h"
#include "KQException.h"
#include "KQPool.h"
#include "KQStringConversion.h"
#include "KQTime.h"
#include "KQXML.h"
#include "KQXMLTag.h"
#include "NetworkPacket.h"
#include "StCriticalSection.h"
#include "kq_os.h"

namespace {

// The attributes of an item element that hold the item's name and its value.
const char kNameAttribute[] = "name";
const char kValueAttribute[] = "value";
// A new standard item goes before every element read from the stored
// document (which carry kStoredMajor); other new items after them.
constexpr long long kNewStandardMajor = -2;
constexpr long long kStoredMajor = -1;
// The size estimate's growth per item: the element around the section word,
// and each attribute around its text.
constexpr long kItemElementOverhead = 13;
constexpr long kItemAttributeOverhead = 4;

// A missing name attribute is treated as empty, so the case-insensitive comparisons always get a
// string.
const char* nameOf(KQXMLTag* item) {
  const char* name = item->GetAttributeValue(kNameAttribute, static_cast<unsigned char>(0));
  return name == nullptr ? "" : name;
}

}  // namespace

// Scans the children of the description section in order and returns the first child whose element
// name matches the section and whose name attribute matches the name; both comparisons ignore
// case. Callers hold the data mutex. When several items match, only the first is ever found.
KQXMLTag* KQClip::findItem(const char* section, const char* name) const {
  KQXMLTagPtr description = GetSectionTagBasic(KQClipDescriptor::kDescriptionSection, 1);
  for (KQXMLTag* item = description->GetFirstChild(); item != nullptr; item = item->GetNextSibling()) {
    if (kq_strcasecmp(item->GetStoredName(), section) == 0 && kq_strcasecmp(nameOf(item), name) == 0) {
      return item;
    }
  }
  return nullptr;
}

// Updates, deletes or creates an item under the caller's lock. An existing item gets the new
// value, or is deleted when the value is null; both cases set mModified. A null value with no
// existing item changes nothing, not even mModified. A new item is an element named after the
// section, created with the given major.
void KQClip::setItemLocked(const char* section, const char* name, const char* value, long long major) {
  KQXMLTagPtr description = GetSectionTagBasic(KQClipDescriptor::kDescriptionSection, 1);
  KQXMLTag* found = findItem(section, name);
  if (found != nullptr) {
    mModified = 1;
    if (value != nullptr) {
      found->SetAttributeValue(kValueAttribute, value);
    } else {
      // The raw child is wrapped so that it can be handed to deleteChild.
      KQXMLTagPtr item(found);
      description->deleteChild(item);
    }
    return;
  }
  if (value == nullptr) {
    return;
  }
  KQXMLTagPtr item(KQXML::createKQXMLTag(description, section, nullptr, 0, major, 0));
  description->addChild(item, 0);
  item->SetAttributeValue(kNameAttribute, name);
  item->SetAttributeValue(kValueAttribute, value);
  mModified = 1;
}

// Estimates the bytes a new item adds. For example, section "custom-meta" (11) gives 11+13=24,
// name "a" adds 1+4 and value "xyz" adds 3+4, for 36 in all. A null name or value adds nothing.
long KQClip::itemSize(const char* section, const char* name, const char* value) {
  long size = static_cast<long>(std::strlen(section)) + kItemElementOverhead;
  for (const char* text : {name, value}) {
    if (text != nullptr) {
      size += static_cast<long>(std::strlen(text)) + kItemAttributeOverhead;
    }
  }
  return size;
}

void KQClip::SetMetaAttribute(const char* name, const char* value, const char* section) {
  // A null or empty name is rejected before the mutex is taken.
  if (name == nullptr || name[0] == '\0') {
    KQ_THROW_LOGGED(KQParameterException(0));
  }
  StCriticalSection guard(&mDataMutex);
  // The section is compared exactly here, so only the exact standard section name gets
  // kNewStandardMajor. The section must not be null.
  setItemLocked(section, name, value, std::strcmp(section, kStandardSection) == 0 ? kNewStandardMajor : kStoredMajor);
}

void KQClip::SetMetaAttribute(KQBasicStringBuffer* name, KQBasicStringBuffer* value) {
  // Both buffers must be present; the item always goes into the standard section.
  if (value == nullptr || name == nullptr) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "(inAttrValue != NULL)&&(inAttrName != NULL)");
  }
  SetMetaAttribute(name->toStringConst(), value->toStringConst(), kStandardSection);
}

// Looks up the item by section and name. An item without a value attribute also returns null. The
// lock is scoped so that raiseItemMissing runs after the mutex is released.
const char* KQClip::GetMetaAttribute(const char* name, unsigned char mustExist, const char* section) const {
  if (name == nullptr) {
    KQ_THROW_LOGGED(KQParameterException(0));
  }
  {
    StCriticalSection guard(&mDataMutex);
    KQXMLTag* item = findItem(section, name);
    if (item != nullptr) {
      return item->GetAttributeValue(kValueAttribute, static_cast<unsigned char>(0));
    }
  }
  // With mustExist zero, a missing item is reported as null instead of an exception.
  if (!mustExist) {
    return nullptr;
  }
  // raiseItemMissing always throws, so this call never returns.
  raiseItemMissing(name);
}

// Copies the value into the caller's buffer while the lock is held. An item without a value gives
// an empty string; false means only that no item exists.
bool KQClip::copyItemValue(const char* section, const char* name, KQBasicStringBuffer& value) const {
  StCriticalSection guard(&mDataMutex);
  KQXMLTag* item = findItem(section, name);
  if (item == nullptr) {
    return false;
  }
  const char* text = item->GetAttributeValue(kValueAttribute, static_cast<unsigned char>(0));
  value.strcpy(text == nullptr ? "" : text);
  return true;
}

// When no pool is set, the exception is also thrown without a trace or a log entry.
void KQClip::raiseItemMissing(const char* traceArgument) const {
  KQAttrNotFoundException failure(0);
  // A XAM pool asks for items it expects to miss: no trace, no log.
  if (mPool != nullptr && !mPool->isXam()) {
    failure.addTrace("KQClip.GetMetaAttribute(%s)", traceArgument);
    failure.log(__FILE__, __LINE__);
  }
  throw failure;
}

namespace {

const char kCustomSection[] = "custom-meta";
const char kProfileSection[] = "profile-meta";
const char kRequiredMetadataName[] = "sdk.required_metadata";
const char kRegisteredApplicationName[] = "sdk.information";
const char kDataNameAttribute[] = "dataname";
const char kDataValueAttribute[] = "datavalue";
const char kCountAttribute[] = "count";
// An access count read from a stored descriptor goes no higher than this.
constexpr KQLong kLargestCount = std::numeric_limits<KQLong>::max();
// The attributes of a registered-application entry after its name, in the
// order they are written; the first five identify the application.
const char* const kApplicationAttributes[] = {"application",      "profile",          "platform", "access_api_version",
                                              "vardonel_version", "last_pool_access", "count"};
// The count of leading attributes that identify an application, and the position of
// last_pool_access; count comes after it and is written separately.
constexpr int kApplicationIdentityCount = 5;
constexpr int kLastPoolAccessIndex = 5;

// Only the custom, standard and profile sections count as items for the index and for the count.
// Required-metadata and registered-application entries are standard items, so they are counted
// too.
bool isDescriptionItem(KQXMLTag* item) {
  const char* section = item->GetStoredName();
  return kq_strcasecmp(section, kCustomSection) == 0 || kq_strcasecmp(section, kStandardSection) == 0 ||
         kq_strcasecmp(section, kProfileSection) == 0;
}

const char* attributeOrEmpty(KQXMLTag* item, const char* attribute) {
  const char* value = item->GetAttributeValue(attribute, static_cast<unsigned char>(0));
  return value == nullptr ? "" : value;
}

bool isEntry(KQXMLTag* item, const char* entryName) {
  return kq_strcasecmp(item->GetStoredName(), kStandardSection) == 0 && kq_strcasecmp(nameOf(item), entryName) == 0;
}

void copyOrEmpty(KQBasicStringBuffer& out, const char* text) { out.strcpy(text == nullptr ? "" : text); }

}  // namespace

// The index counts description items only, in child order; the post-increment runs only for those
// items because of the short-circuit. For example, with children [custom A, other X, standard B],
// index 1 returns B.
KQXMLTag* KQClip::itemAt(int index) const {
  KQXMLTagPtr description = GetSectionTagBasic(KQClipDescriptor::kDescriptionSection, 1);
  int position = 0;
  for (KQXMLTag* item = description->GetFirstChild(); item != nullptr; item = item->GetNextSibling()) {
    if (isDescriptionItem(item) && position++ == index) {
      return item;
    }
  }
  return nullptr;
}

const char* KQClip::GetMetaAttribute(int index, char** nameOut, unsigned char mustExist) const {
  if (index < 0) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "inIndex >= 0");
  }
  // The name output is cleared first, so it stays null on a miss. On a hit it points at the
  // attribute text inside the tree.
  if (nameOut != nullptr) {
    *nameOut = nullptr;
  }
  {
    StCriticalSection guard(&mDataMutex);
    KQXMLTag* item = itemAt(index);
    if (item != nullptr) {
      if (nameOut != nullptr) {
        *nameOut = const_cast<char*>(item->GetAttributeValue(kNameAttribute, static_cast<unsigned char>(0)));
      }
      return item->GetAttributeValue(kValueAttribute, static_cast<unsigned char>(0));
    }
  }
  if (!mustExist) {
    return nullptr;
  }
  raiseItemMissing(KQStringConversion::toString(index));
}

// Throws attribute-not-found when no section holds the name.
void KQClip::GetMetaData(KQBasicStringBuffer& name, KQBasicStringBuffer& value) {
  const char* itemName = name.toStringConst();
  if (!FindMetaData(itemName, value)) {
    raiseItemMissing(itemName);
  }
}

bool KQClip::FindMetaData(const char* name, KQBasicStringBuffer& value) const {
  if (name == nullptr) {
    KQ_THROW_LOGGED(KQParameterException(0));
  }
  // The sections are searched in the order custom, standard, profile, and the first hit wins, so a
  // custom item hides a standard one of the same name. Each lookup takes the mutex separately.
  return copyItemValue(kCustomSection, name, value) || copyItemValue(kStandardSection, name, value) ||
         copyItemValue(kProfileSection, name, value);
}

// Works like the index form of GetMetaAttribute but copies the strings out; a missing name or
// value is copied as an empty string.
void KQClip::GetMetaData(int index, KQBasicStringBuffer& name, KQBasicStringBuffer& value) {
  if (index < 0) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "inIndex >= 0");
  }
  {
    StCriticalSection guard(&mDataMutex);
    KQXMLTag* item = itemAt(index);
    if (item != nullptr) {
      copyOrEmpty(name, item->GetAttributeValue(kNameAttribute, static_cast<unsigned char>(0)));
      copyOrEmpty(value, item->GetAttributeValue(kValueAttribute, static_cast<unsigned char>(0)));
      return;
    }
  }
  raiseItemMissing(KQStringConversion::toString(index));
}

// Gives the number of indexes itemAt can reach: valid indexes run from 0 to the count minus 1.
int KQClip::GetNumMetaData() {
  StCriticalSection guard(&mDataMutex);
  KQXMLTagPtr description = GetSectionTagBasic(KQClipDescriptor::kDescriptionSection, 1);
  int count = 0;
  for (KQXMLTag* item = description->GetFirstChild(); item != nullptr; item = item->GetNextSibling()) {
    if (isDescriptionItem(item)) {
      ++count;
    }
  }
  return count;
}

// CheckGDFSizeEstimate runs under the mutex before the change. The estimate grows by itemSize only
// when a value was given, and a null value (a removal) leaves it as it is. A null or empty name
// throws inside SetMetaAttribute before any growth.
void KQClipTree::SetMetaData(const char* name, const char* value) {
  {
    StCriticalSection guard(&mDataMutex);
    CheckGDFSizeEstimate();
  }
  SetMetaAttribute(name, value, kCustomSection);
  if (value != nullptr) {
    growSizeEstimate(itemSize(kCustomSection, name, value));
  }
}

void KQClip::SetMetaData(KQBasicStringBuffer& name, const char* value) { SetMetaData(name.toStringConst(), value); }

void KQClip::SetMetaData(KQBasicStringBuffer& name, KQBasicStringBuffer& value) {
  SetMetaData(name.toStringConst(), value.toStringConst());
}

void KQClip::SetName(KQBasicStringBuffer& name) {
  // Only tree clips may be renamed; the name is kept as the standard item "name".
  if (!IsATree()) {
    KQ_THROW_LOGGED(KQNotSupportedException(0));
  }
  SetMetaAttribute("name", name.toStringConst(), kStandardSection);
}

void KQClip::GetName(KQBasicStringBuffer& name) const {
  // mustExist is 1, so a missing name throws; an item without a value gives an empty string.
  copyOrEmpty(name, GetMetaAttribute("name", 1, kStandardSection));
}

void KQClip::GetCreationDate(KQBasicStringBuffer& date) {
  copyOrEmpty(date, GetMetaAttribute("creation.date", 1, kStandardSection));
}

void KQClip::setCreationTime(const char* time) { SetMetaAttribute("creation.date", time, kStandardSection); }

void KQClip::setModificationTime(const char* time) { SetMetaAttribute("modification.date", time, kStandardSection); }

// Deletes every child of the description section, including children that are not description
// items.
void KQClip::clearMetaData() {
  StCriticalSection guard(&mDataMutex);
  KQXMLTagPtr description = GetSectionTagBasic(KQClipDescriptor::kDescriptionSection, 1);
  while (description->GetFirstChild() != nullptr) {
    KQXMLTagPtr first(description->GetFirstChild());
    description->deleteChild(first);
  }
}

// A null map is ignored. Each item of the given section adds its name and value to the map, in
// child order, while the mutex is held.
void KQClip::cacheMetadata(KQHashMap* map, const char* section) {
  if (map == nullptr) {
    return;
  }
  StCriticalSection guard(&mDataMutex);
  KQXMLTagPtr description = GetSectionTagBasic(KQClipDescriptor::kDescriptionSection, 1);
  for (KQXMLTag* item = description->GetFirstChild(); item != nullptr; item = item->GetNextSibling()) {
    if (kq_strcasecmp(item->GetStoredName(), section) == 0) {
      map->put(item->GetAttributeValue(kNameAttribute, static_cast<unsigned char>(0)),
               item->GetAttributeValue(kValueAttribute, static_cast<unsigned char>(0)));
    }
  }
}

void KQClip::cacheStandardMetadata(KQHashMap* map) { cacheMetadata(map, kStandardSection); }

void KQClip::cacheProfileMetadata(KQHashMap* map) { cacheMetadata(map, kProfileSection); }

void KQClip::cacheCustomMetadata(KQHashMap* map) { cacheMetadata(map, kCustomSection); }

// Expands codes in the value before storing it as a profile item: %% gives %, %h or %H gives the
// host name, and %p or %P gives the cluster profile. Any other code is dropped together with its
// %. For example, "app-%h-50%%" on host h1 becomes "app-h1-50%". The expansion happens before the
// mutex is taken.
void KQClip::SetPoolMetadata(KQStringBuffer& name, KQStringBuffer& value) {
  const char* text = value.toStringConst();
  std::string expanded;
  for (size_t i = 0; text[i] != '\0'; ++i) {
    if (text[i] != '%') {
      expanded += text[i];
      continue;
    }
    // Moves to the code character; the loop's own increment then steps past it.
    const char code = text[++i];
    // A % at the very end is dropped, and the loop stops here instead of reading past the
    // terminator.
    if (code == '\0') {
      break;
    }
    if (code == '%') {
      expanded += '%';
    } else if (code == 'h' || code == 'H') {
      expanded += NetworkPacket::GetHostName();
    } else if (code == 'p' || code == 'P') {
      KQStringBuffer profile;
      GetPool()->GetClusterCloud()->GetClusterProfile(profile);
      expanded += profile.toStringConst();
    }
  }
  StCriticalSection guard(&mDataMutex);
  setItemLocked(kProfileSection, name.toStringConst(), expanded.c_str(), kStoredMajor);
}

// Makes two passes: the first counts required-metadata entries so that initProfileMetadata can be
// sized, and the second hands them over with indexes 0 to count minus 1. With no entries the pool
// is left untouched.
void KQClip::GetPoolMetadata(KQPool* pool) {
  StCriticalSection guard(&mDataMutex);
  KQXMLTagPtr description = GetSectionTagBasic(KQClipDescriptor::kDescriptionSection, 1);
  int count = 0;
  for (KQXMLTag* item = description->GetFirstChild(); item != nullptr; item = item->GetNextSibling()) {
    if (isEntry(item, kRequiredMetadataName)) {
      ++count;
    }
  }
  if (count == 0) {
    return;
  }
  pool->initProfileMetadata(count);
  int index = 0;
  for (KQXMLTag* item = description->GetFirstChild(); item != nullptr; item = item->GetNextSibling()) {
    if (isEntry(item, kRequiredMetadataName)) {
      KQStringBuffer dataName(attributeOrEmpty(item, kDataNameAttribute));
      KQStringBuffer dataValue(attributeOrEmpty(item, kDataValueAttribute));
      pool->addProfileMetadata(index++, dataName, dataValue);
    }
  }
}

// The first required-metadata entry of that data name; null when none.
static KQXMLTag* findRequiredEntry(KQXMLTag* description, const char* dataName) {
  for (KQXMLTag* item = description->GetFirstChild(); item != nullptr; item = item->GetNextSibling()) {
    if (isEntry(item, kRequiredMetadataName) &&
        kq_strcasecmp(attributeOrEmpty(item, kDataNameAttribute), dataName) == 0) {
      return item;
    }
  }
  return nullptr;
}

// Updates the datavalue of the first entry with this data name, or creates a new standard item
// named sdk.required_metadata. mModified is set in both cases, even when the value is the same.
void KQClip::SetProfileMetadata(KQStringBuffer& dataName, KQStringBuffer& dataValue) {
  StCriticalSection guard(&mDataMutex);
  KQXMLTagPtr description = GetSectionTagBasic(KQClipDescriptor::kDescriptionSection, 1);
  KQXMLTag* found = findRequiredEntry(description.get(), dataName.toStringConst());
  if (found != nullptr) {
    found->SetAttributeValue(kDataValueAttribute, dataValue.toStringConst());
  } else {
    KQXMLTagPtr item(KQXML::createKQXMLTag(description, kStandardSection, nullptr, 0, kStoredMajor, 0));
    description->addChild(item, 0);
    item->SetAttributeValue(kNameAttribute, kRequiredMetadataName);
    item->SetAttributeValue(kDataNameAttribute, dataName.toStringConst());
    item->SetAttributeValue(kDataValueAttribute, dataValue.toStringConst());
  }
  mModified = 1;
}

// Only the first matching entry is deleted, and mModified is set only when something was removed.
void KQClip::DeleteProfileMetadata(KQStringBuffer& dataName) {
  StCriticalSection guard(&mDataMutex);
  KQXMLTagPtr description = GetSectionTagBasic(KQClipDescriptor::kDescriptionSection, 1);
  KQXMLTag* found = findRequiredEntry(description.get(), dataName.toStringConst());
  if (found != nullptr) {
    KQXMLTagPtr item(found);
    description->deleteChild(item);
    mModified = 1;
  }
}

// An entry is the same application when its first five attributes match, ignoring case. A match
// gets the new last_pool_access and its count goes up by one, so "4" becomes "5". With no match, a
// new entry is written with all six values and a count of "1".
void KQClip::SetRegisteredApplicationMetadata(KQStringBuffer& application, KQStringBuffer& profile,
                                              KQStringBuffer& platform, KQStringBuffer& accessApiVersion,
                                              KQStringBuffer& vardonelVersion, KQStringBuffer& lastPoolAccess) {
  const KQStringBuffer* values[] = {&application,      &profile,         &platform,
                                    &accessApiVersion, &vardonelVersion, &lastPoolAccess};
  StCriticalSection guard(&mDataMutex);
  KQXMLTagPtr description = GetSectionTagBasic(KQClipDescriptor::kDescriptionSection, 1);
  for (KQXMLTag* item = description->GetFirstChild(); item != nullptr; item = item->GetNextSibling()) {
    if (!isEntry(item, kRegisteredApplicationName)) {
      continue;
    }
    bool same = true;
    // The loop stops at the first mismatch; a missing attribute is compared as an empty string.
    for (int i = 0; i < kApplicationIdentityCount && same; ++i) {
      same = kq_strcasecmp(attributeOrEmpty(item, kApplicationAttributes[i]), values[i]->toStringConst()) == 0;
    }
    if (!same) {
      continue;
    }
    const char* count = item->GetAttributeValue(kCountAttribute, static_cast<unsigned char>(0));
    // A missing count attribute counts as 0, so the entry ends with a count of 1.
    KQLong next = count == nullptr ? 0 : KQStringConversion::stringToKQLong(count, 0);
    // The count stops at the largest KQLong instead of overflowing.
    if (next < kLargestCount) {
      ++next;
    }
    item->SetAttributeValue(kApplicationAttributes[kLastPoolAccessIndex], lastPoolAccess.toStringConst());
    item->SetAttributeValue(kCountAttribute, KQStringConversion::toString(next));
    mModified = 1;
    return;
  }
  KQXMLTagPtr item(KQXML::createKQXMLTag(description, kStandardSection, nullptr, 0, kStoredMajor, 0));
  description->addChild(item, 0);
  item->SetAttributeValue(kNameAttribute, kRegisteredApplicationName);
  for (int i = 0; i <= kLastPoolAccessIndex; ++i) {
    item->SetAttributeValue(kApplicationAttributes[i], values[i]->toStringConst());
  }
  item->SetAttributeValue(kCountAttribute, "1");
  mModified = 1;
}

// Copies the first registered-application entry into the seven outputs, with missing attributes as
// empty strings. When it returns false, the outputs are left unchanged.
bool KQClip::GetRegisteredApplicationMetadata(KQStringBuffer& application, KQStringBuffer& profile,
                                              KQStringBuffer& platform, KQStringBuffer& accessApiVersion,
                                              KQStringBuffer& vardonelVersion, KQStringBuffer& lastPoolAccess,
                                              KQStringBuffer& count) {
  KQStringBuffer* outputs[] = {&application,     &profile,        &platform, &accessApiVersion,
                               &vardonelVersion, &lastPoolAccess, &count};
  StCriticalSection guard(&mDataMutex);
  KQXMLTagPtr description = GetSectionTagBasic(KQClipDescriptor::kDescriptionSection, 1);
  for (KQXMLTag* item = description->GetFirstChild(); item != nullptr; item = item->GetNextSibling()) {
    if (isEntry(item, kRegisteredApplicationName)) {
      for (size_t i = 0; i < sizeof outputs / sizeof outputs[0]; ++i) {
        outputs[i]->strcpy(attributeOrEmpty(item, kApplicationAttributes[i]));
      }
      return true;
    }
  }
  return false;
}

void KQClip::getResidencyTimeString(KQStringBuffer& text) {
  const long residency = mContext->getResidencyTime();
  // A negative residency leaves the text untouched; otherwise KQTime formats it with seconds.
  if (residency < 0) {
    return;
  }
  KQTime time(static_cast<KQLong>(residency));
  text.strcpy(time.getStringWithSeconds().toStringConst());
}
