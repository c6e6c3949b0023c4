/*
 * Maps the clip metadata reached through the XSet onto field names that are made of a prefix
 * followed by the item name. The table of four sources pairs each prefix with a clip (binding or
 * nonbinding) and a section (standard or profile). For a read, metaSourceOf picks the source,
 * metaItemsOf fetches that kind of metadata into a fresh map, and metaValueOf finds the item in
 * it. Listing walks the same table, so items come out in its order. Writes bypass the XSet's read
 * path and set the attribute on the clip directly, and only during an import.
 */
#include "KVL_XSet_SyntheticMetaFields.h"

#include <string.h>

#include <string>

#include "KQAPI_Access.h"
#include "KQHashMap.h"
#include "KVL_FieldNameCache.h"
#include "KVL_XSet.h"
#include "VIM_Exceptions.h"
#include "VIM_MimeTypes.h"

const char KVL_XSet_SyntheticMetaFields::kMetaPrefix[] = ".vnd.kvlorvala.meta.";
const char KVL_XSet_SyntheticMetaFields::kStandardBindingPrefix[] = ".vnd.kvlorvala.meta.standard.binding.";
const char KVL_XSet_SyntheticMetaFields::kStandardNonbindingPrefix[] = ".vnd.kvlorvala.meta.standard.nonbinding.";
const char KVL_XSet_SyntheticMetaFields::kProfileBindingPrefix[] = ".vnd.kvlorvala.meta.profile.binding.";
const char KVL_XSet_SyntheticMetaFields::kProfileNonbindingPrefix[] = ".vnd.kvlorvala.meta.profile.nonbinding.";
const char KVL_XSet_SyntheticMetaFields::kProfileSection[] = "profile-meta";

namespace {

using Meta = KVL_XSet_SyntheticMetaFields;

// One of the four value-carrying prefixes: which clip, which metadata.
struct MetaSource {
  const char* prefix;
  // binding chooses the clip whose metadata is read and what getFieldBinding answers; profile
  // chooses the section.
  bool binding;
  bool profile;
};

// In listing order.
const MetaSource kMetaSources[] = {
    {Meta::kStandardBindingPrefix, true, false},
    {Meta::kProfileBindingPrefix, true, true},
    {Meta::kStandardNonbindingPrefix, false, false},
    {Meta::kProfileNonbindingPrefix, false, true},
};

// This is a plain prefix test, so a name equal to a prefix matches too and leaves an empty item
// name.
bool metaBeginsWith(const char* name, const char* prefix) { return strncmp(name, prefix, strlen(prefix)) == 0; }

// The source whose prefix name begins with; null for none.
const MetaSource* metaSourceOf(const char* name) {
  // None of the four prefixes is a prefix of another, so at most one source can match and the
  // order of the table does not change the result.
  for (const MetaSource& source : kMetaSources) {
    if (metaBeginsWith(name, source.prefix)) {
      return &source;
    }
  }
  return nullptr;
}

// The chosen clip's metadata of the source's kind; nothing without a clip.
void metaItemsOf(KVL_XSet& xset, const MetaSource& source, KQHashMap& items) {
  // Only the map for the requested kind is passed; the other slot is null, so items holds just
  // that section.
  KQHashMap* standard = source.profile ? nullptr : &items;
  KQHashMap* profile = source.profile ? &items : nullptr;
  if (source.binding) {
    xset.getBindingMetaData(standard, profile, nullptr);
  } else {
    xset.getNonbindingMetaData(standard, profile, nullptr);
  }
}

// The value of the item name stands for: the last item of that name (the
// map's own lookup ignores case, item names do not).
std::string metaValueOf(KVL_XSet& xset, const char* name) {
  const MetaSource* source = metaSourceOf(name);
  if (source == nullptr) {
    throw VIMFieldNotFoundException();
  }
  // For example ".vnd.kvlorvala.meta.profile.binding.Author" gives source {binding, profile} and
  // the item "Author".
  const char* item = name + strlen(source->prefix);
  KQHashMap items;
  metaItemsOf(xset, *source, items);
  const char* found = nullptr;
  for (int i = 0; i < items.size(); ++i) {
    if (strcmp(items.getName(i), item) == 0) {
      found = items.getValue(i);
    }
  }
  if (found == nullptr) {
    throw VIMFieldNotFoundException();
  }
  return found;
}

}  // namespace

KVL_XSet_SyntheticMetaFields::KVL_XSet_SyntheticMetaFields(KVL_XSet* xset)
    : mXSet(xset) {}

KVL_XSet_SyntheticMetaFields::~KVL_XSet_SyntheticMetaFields() {}

bool KVL_XSet_SyntheticMetaFields::isMapped(const char* name) {
  // The whole meta prefix is claimed, including names under none of the four sources, such as
  // ".vnd.kvlorvala.meta.other". Those are mapped here, but every read of them is not found.
  return name != nullptr && metaBeginsWith(name, kMetaPrefix);
}

void KVL_XSet_SyntheticMetaFields::cache(KVL_FieldNameCache* cache) {
  // The table order sets the listing order. Each listed name is the prefix plus the item name,
  // which metaValueOf strips off again when the name is read back.
  for (const MetaSource& source : kMetaSources) {
    KQHashMap items;
    metaItemsOf(*mXSet, source, items);
    for (int i = 0; i < items.size(); ++i) {
      const std::string name = std::string(source.prefix) + items.getName(i);
      cache->addField(name.c_str());
    }
  }
}

void KVL_XSet_SyntheticMetaFields::getFieldType(const char*, char* mimeType) {
  // Any claimed name reports the string type, even when it has no item to read.
  memcpy(mimeType, kXamMimeString, sizeof kXamMimeString);
}

void KVL_XSet_SyntheticMetaFields::getFieldLength(const char* name, int64_t* length) {
  *length = static_cast<int64_t>(metaValueOf(*mXSet, name).size());
}

void KVL_XSet_SyntheticMetaFields::getFieldBinding(const char* name, bool* binding) {
  // A name under none of the four sources reports nonbinding instead of throwing.
  const MetaSource* source = metaSourceOf(name);
  *binding = source != nullptr && source->binding;
}

void KVL_XSet_SyntheticMetaFields::getString(const char* name, char* value) {
  const std::string text = metaValueOf(*mXSet, name);
  // The buffer needs room for the terminator: with kTextSize 64, an item of 63 characters is
  // returned and one of 64 throws.
  if (text.size() >= static_cast<size_t>(kTextSize)) {
    // An item longer than any field holds is not handed back cut.
    throw VIMNotSupportedException();
  }
  memcpy(value, text.c_str(), text.size() + 1);
}

// An import restores the clips' metadata as it was exported; an
// application never writes it.
void KVL_XSet_SyntheticMetaFields::setString(const char* name, const char* value) {
  // The import check comes first, so outside an import every name, even an unclaimed one, gets the
  // read-only exception.
  if (!mXSet->getContext()->importStreamOpen || !isMapped(name)) {
    throw VIMReadOnlyFieldException();
  }
  const MetaSource* source = metaSourceOf(name);
  if (source == nullptr) {
    throw VIMFieldNotFoundException();
  }
  KQClip* clip = mXSet->getClipByBinding(source->binding);
  if (clip == nullptr) {
    throw VIMFieldNotFoundException();
  }
  // The item name is what follows the prefix; profile sources write into "profile-meta", and
  // standard sources write into the XSet's standard section.
  KQAPI_Access::KQClip_SetMetaAttribute(clip, name + strlen(source->prefix), value,
                                        source->profile ? kProfileSection : KVL_XSet::kStandardSection);
}
