// KQClip: the description items of the descriptor (standard, custom and
// profile items, the pool's required-metadata and registered-application
// entries).
#include <cstring>
#include <initializer_list>

#include "KQClip.h"
#include "KQClipDescriptor.h"
#include "KQException.h"
#include "KQPool.h"
#include "KQXML.h"
#include "KQXMLTag.h"
#include "StCriticalSection.h"
#include "kq_os.h"

namespace {

const char kNameAttribute[] = "name";
const char kValueAttribute[] = "value";
const char kStandardSection[] = "meta";
// A new standard item goes before every element read from the stored
// document (which carry kStoredMajor); other new items after them.
constexpr long long kNewStandardMajor = -2;
constexpr long long kStoredMajor = -1;
// The size estimate's growth per item: the element around the section word,
// and each attribute around its text.
constexpr long kItemElementOverhead = 13;
constexpr long kItemAttributeOverhead = 4;

const char* nameOf(KQXMLTag* item) {
  const char* name = item->GetAttributeValue(kNameAttribute, static_cast<unsigned char>(0));
  return name == nullptr ? "" : name;
}

}  // namespace

KQXMLTag* KQClip::findItem(const char* section, const char* name) const {
  KQXMLTagPtr description = GetSectionTagBasic(KQClipDescriptor::kDescriptionSection, 1);
  for (KQXMLTag* item = description->GetFirstChild(); item != nullptr; item = item->GetNextSibling()) {
    if (kq_strcasecmp(item->GetStoredName(), section) == 0 && kq_strcasecmp(nameOf(item), name) == 0) {
      return item;
    }
  }
  return nullptr;
}

void KQClip::setItemLocked(const char* section, const char* name, const char* value, long long major) {
  KQXMLTagPtr description = GetSectionTagBasic(KQClipDescriptor::kDescriptionSection, 1);
  KQXMLTag* found = findItem(section, name);
  if (found != nullptr) {
    mModified = 1;
    if (value != nullptr) {
      found->SetAttributeValue(kValueAttribute, value);
    } else {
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
  if (name == nullptr || name[0] == '\0') {
    KQ_THROW_LOGGED(KQParameterException(0));
  }
  StCriticalSection guard(&mDataMutex);
  setItemLocked(section, name, value, std::strcmp(section, kStandardSection) == 0 ? kNewStandardMajor : kStoredMajor);
}

void KQClip::SetMetaAttribute(KQBasicStringBuffer* name, KQBasicStringBuffer* value) {
  if (value == nullptr || name == nullptr) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "(inAttrValue != NULL)&&(inAttrName != NULL)");
  }
  SetMetaAttribute(name->toStringConst(), value->toStringConst(), kStandardSection);
}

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
  if (!mustExist) {
    return nullptr;
  }
  KQAttrNotFoundException failure(0);
  // A XAM pool asks for items it expects to miss: no trace, no log.
  if (mPool != nullptr && !mPool->isXam()) {
    failure.addTrace("KQClip.GetMetaAttribute(%s)", name);
    failure.log(__FILE__, __LINE__);
  }
  throw failure;
}

