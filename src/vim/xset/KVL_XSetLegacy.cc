// Clips written by plain core calls opened as XSets: the legacy clip's tags,
// attributes and metadata copied into a new binding clip laid out as an
// XSet (see "clips written by plain core calls" in KVL_XSet.h). The legacy
// clip is only read.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <limits>
#include <string>
#include <vector>

#include "KQAPI_Access.h"
#include "KQAPI_AccessUnits.h"
#include "KQHashMap.h"
#include "KQLogging.h"
#include "KQStringBuffer.h"
#include "KVL_XSet.h"
#include "KVL_XSet_XStream.h"
#include "KVL_XSystem.h"
#include "StKQHandle.h"
#include "VIM_Exceptions.h"
#include "VIM_MimeTypes.h"
#include "VIM_Status.h"
#include "VIM_Utils.h"
#include "kq_os.h"

const char KVL_XSet::sConvertedTagNamePrefix[] = "kvlorvala.";
const char KVL_XSet::sCompressedTagNamePrefix[] = "kvlorvala.compressed.";
const char KVL_XSet::sAttributeNamespaceExtension[] = "attrib.";
const char KVL_XSet::sCustomMetadataNamespaceExtension[] = "meta.custom.";
const char KVL_XSet::sLegacyTagsAsNumbersField[] = ".vnd.kvlorvala.legacy.tags.as.numbers";
const char KVL_XSet::sPreviousNameItem[] = "name.prev";

namespace {

// KQTag_Copy's option: the tag with its blob data, without child tags.
const int kLegacyCopyWithBlob = 1;
// The type and size of a converted XStream field.
const char kLegacyXStreamType[] = "application/octet-stream";
const int64_t kLegacyXStreamSize = 0;
// Standard items the conversion does not copy as they are.
const char kLegacyNameItem[] = "name";
const char kLegacyCreationDateItem[] = "creation.date";
const char kLegacyRetentionPeriodItem[] = "retention.period";
const char kLegacyWaitStateItem[] = "retention.wait_state";
// The legacy clip's changeable item holding its event time in seconds.
const char kLegacyEventTimeItem[] = "vclipdescription.retention.etime";
const char kLegacyProfileSection[] = "profile-meta";
// A remaining period that ran out.
const char kLegacyPeriodOver[] = "0";
// The most partial writes that store one converted value: a value is far
// below one segment, so the core takes it at once, and a write that takes
// nothing ends the conversion.
const int kLegacyValueWritesBound = 64;
// The core's time text becomes the XAM datetime in place; the XAM form is
// one byte longer.
const int kLegacyDatetimeSize = VIM_Status::kXamTextSize;
// Room for a suffix: "%04x" of a number up to 0xffff, and any unsigned.
const size_t kLegacySuffixTextSize = 9;
// The digits of a suffix ("%04x" of a number up to 0xffff).
const size_t kLegacySuffixDigits = 4;
const int kLegacySuffixBase = 16;
// The name a value field is made under until it is renamed: the legacy
// attribute or item name may be one the core keeps for itself ("vclip..."),
// which it refuses for a new tag but not inside the converted name.
const char kLegacyPendingFieldName[] = "kvlorvala.converting";

bool legacyLogOn(KQLogging::verbosity_level_t level) { return KQLogging::isDebugLogging(level, KQLogging::APP); }

void legacyLog(KQLogging::verbosity_level_t level, const char* text) {
  KQLogging::Log(level, KQLogging::APP, "%s", text);
}

bool legacyNameIs(const char* name, const char* item) { return kq_strcasecmp(name, item) == 0; }

// A clip's creation date in milliseconds; 0 when it cannot be read.
long long legacyCreationMillis(KQClip* clip) {
  KQStringBuffer created;
  KQAPI_Access::KQClip_GetCreationDate(clip, created);
  try {
    return KQAPI_Access::KQTime_StringToMilliseconds(created.toStringConst());
  } catch (const VIM_Exception&) {
    return 0;
  }
}

// Deletes a field tag made only in part; when even that fails the guard
// closes it and the new clip keeps it (logged), which the failing open then
// closes unwritten.
void legacyDeleteHalfMade(StKQTag& tag) noexcept {
  int status = 0;
  try {
    KQAPI_Access::KQTag_Delete(tag.get());
    tag.release();
    return;
  } catch (const VIM_Exception& e) {
    status = e.getStatus();
  } catch (...) {
    // No memory to convert the core's failure: still no throw.
  }
  try {
    KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP, "[KVL_XSet] A half-made converted field was not deleted: %d",
                   status);
  } catch (...) {
    // Nothing is left to tell it through.
  }
}

// An input stream over a value's bytes, closed without its byte count
// checked: what the core left of the bytes is the next write's, and a
// failed write's own status is the one reported.
class StLegacyValueStream {
public:
  explicit StLegacyValueStream(KQBasicGenericStream* stream) noexcept : mStream(stream) {}
  ~StLegacyValueStream() {
    StKQHandle<KQBasicGenericStream, &KQAPI_Access::KQStream_Close> closing(mStream);
    int status = 0;
    try {
      KQAPI_Access::KQStream_SetStrictMode(mStream, false);
      return;
    } catch (const VIM_Exception& e) {
      status = e.getStatus();
    } catch (...) {
      // No memory to convert the core's failure: still no throw.
    }
    try {
      KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP, "[KVL_XSet] A value stream kept its count check: %d",
                     status);
    } catch (...) {
      // Nothing is left to tell it through.
    }
  }
  StLegacyValueStream(const StLegacyValueStream&) = delete;
  StLegacyValueStream& operator=(const StLegacyValueStream&) = delete;

  KQBasicGenericStream* get() const noexcept { return mStream; }

private:
  KQBasicGenericStream* mStream;
};

// Writes length bytes as the blob of tag, an XStream field, with the partial
// writes an XStream's first write makes (numbered from 1).
void legacyWriteValueAsXStream(KQTag* tag, const char* value, size_t length) {
  size_t written = 0;
  for (int sequence = 1; written < length; ++sequence) {
    if (sequence > kLegacyValueWritesBound) {
      throw VIMXStreamCorruptException();
    }
    // The input stream only reads the value's bytes.
    StLegacyValueStream input(KQAPI_Access::KQStream_CreateBufferForInput(
        const_cast<char*>(value + written), static_cast<unsigned long>(length - written)));
    const long long count = KQAPI_Access::KQTag_BlobWritePartial(tag, input.get(), sequence);
    if (count <= 0) {
      throw VIMXStreamCorruptException();
    }
    written += static_cast<size_t>(count) < length - written ? static_cast<size_t>(count) : length - written;
  }
}

// The prefix of a rebuilt name: "kvlorvala.compressed." before prefix
// without its own "kvlorvala.", unless prefix is compressed already.
std::string legacyCompressedPrefix(const char* prefix) {
  if (strstr(prefix, KVL_XSet::sCompressedTagNamePrefix) != nullptr) {
    return prefix;
  }
  const size_t converted = strlen(KVL_XSet::sConvertedTagNamePrefix);
  const char* rest = strncmp(prefix, KVL_XSet::sConvertedTagNamePrefix, converted) == 0 ? prefix + converted : prefix;
  return std::string(KVL_XSet::sCompressedTagNamePrefix) + rest;
}

// The legacy tag's name, whole.
std::string legacyTagName(KQTag* tag) {
  KQStringBuffer name;
  KQAPI_Access::KQTag_GetTagNameDirect(tag, name);
  return name.toStringConst();
}

// base and the suffix in "%04x".
std::string legacySuffixedName(const std::string& base, int suffix) {
  char text[kLegacySuffixTextSize] = {};
  snprintf(text, sizeof text, "%04x", static_cast<unsigned>(suffix));
  return base + text;
}

// Closes the legacy tags a walk holds open, deepest first.
class StLegacyWalk {
public:
  struct Level {
    KQTag* tag;
    std::string prefix;
  };
  StLegacyWalk() = default;
  ~StLegacyWalk() {
    while (!mLevels.empty()) {
      StKQTag closing(mLevels.back().tag);
      mLevels.pop_back();
    }
  }
  StLegacyWalk(const StLegacyWalk&) = delete;
  StLegacyWalk& operator=(const StLegacyWalk&) = delete;

  std::vector<Level>& levels() { return mLevels; }

private:
  std::vector<Level> mLevels;
};

// Points the XSet at one conversion's names while it runs.
class StLegacyNames {
public:
  StLegacyNames(KVL_XSet::ConvertedNames*& slot, KVL_XSet::ConvertedNames& names) noexcept : mSlot(slot) {
    mSlot = &names;
  }
  ~StLegacyNames() { mSlot = nullptr; }
  StLegacyNames(const StLegacyNames&) = delete;
  StLegacyNames& operator=(const StLegacyNames&) = delete;

private:
  KVL_XSet::ConvertedNames*& mSlot;
};

}  // namespace

// ---- the conversion ----

KQClip* KVL_XSet::convertLegacyClip(KQClip* legacy) {
  ConvertedNames names;
  StLegacyNames naming(mConvertedNames, names);
  StKQClip clip(KQAPI_Access::KQClip_Create(mPool, BINDING_CLIP_NAME));
  KQAPI_Access::KQClip_SetMetaAttribute(clip.get(), kClipTypeItem, kBindingClipType, kStandardSection);
  bool asNumbers = false;
  try {
    mXSystem->getBoolean(sLegacyTagsAsNumbersField, &asNumbers);
  } catch (const VIM_Exception& e) {
    // The switch's first value: the names by hierarchy.
    asNumbers = false;
    KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::APP, "[KVL_XSet] \"%s\" not read: %d",
                   sLegacyTagsAsNumbersField, e.getStatus());
  }
  if (asNumbers) {
    convertTagsAsNumbers(legacy, clip.get());
  } else {
    convertTagsByHeirarchy(legacy, clip.get());
  }
  copyStandardMetadata(legacy, clip.get());
  copyMutableMetadata(legacy, clip.get());
  copyProfileMetadata(legacy, clip.get());
  return clip.release();
}

void KVL_XSet::convertTagsByHeirarchy(KQClip* legacy, KQClip* clip) {
  legacyLog(KQLogging::LEVEL_DBG1, "[KVL_XSet] - Begin convertTagsByHeirarchy");
  StKQTag top(KQAPI_Access::KQClip_GetTopTag(legacy));
  if (top.get() == nullptr) {
    throw VIMInvalidParamException();
  }
  int64_t unused = 1;
  convertCustomMetadataToFields(clip, legacy, sConvertedTagNamePrefix, true, false, unused);
  KQTag* child = KQAPI_Access::KQTag_GetFirstChild(top.get());
  while (child != nullptr) {
    StKQTag current(child);
    copyLegacyTagTreeToBindingClip(clip, current.get(), sConvertedTagNamePrefix);
    child = KQAPI_Access::KQTag_GetSibling(current.get());
  }
  legacyLog(KQLogging::LEVEL_DBG1, "[KVL_XSet] - End convertTagsByHeirarchy");
}

// Walks without recursion: a descriptor may nest its tags as deep as the
// reader lets it, on whatever stack the opening thread has.
void KVL_XSet::copyLegacyTagTreeToBindingClip(KQClip* clip, KQTag* legacyTag, const char* prefix) {
  std::string childPrefix;
  if (!copyLegacyTag(clip, legacyTag, prefix, childPrefix)) {
    return;
  }
  StLegacyWalk walk;
  std::vector<StLegacyWalk::Level>& levels = walk.levels();
  {
    // Held until the walk holds it: a push that fails closes it.
    StKQTag first(KQAPI_Access::KQTag_GetFirstChild(legacyTag));
    levels.push_back({first.get(), childPrefix});
    first.release();
  }
  while (!levels.empty()) {
    if (levels.back().tag == nullptr) {
      levels.pop_back();
      continue;
    }
    KQTag* tag = levels.back().tag;
    const std::string levelPrefix = levels.back().prefix;
    const bool hasChildren = copyLegacyTag(clip, tag, levelPrefix, childPrefix);
    // The level moves on to the sibling, and the children come first. Each
    // handle has an owner until the walk holds it.
    {
      StKQTag children(hasChildren ? KQAPI_Access::KQTag_GetFirstChild(tag) : nullptr);
      levels.back().tag = KQAPI_Access::KQTag_GetSibling(tag);
      StKQTag visited(tag);
      if (children.get() != nullptr) {
        levels.push_back({children.get(), childPrefix});
        children.release();
      }
    }
  }
}

bool KVL_XSet::copyLegacyTag(KQClip* clip, KQTag* legacyTag, const std::string& prefix, std::string& childPrefix) {
  StKQTag top(KQAPI_Access::KQClip_GetTopTag(clip));
  if (top.get() == nullptr) {
    throw VIMInvalidParamException();
  }
  const int attributes = KQAPI_Access::KQTag_GetNumAttributes(legacyTag);
  StKQTag copy(copyTagAsXStream(legacyTag, top.get()));
  KQStringBuffer name;
  try {
    renameTag(clip, copy.get(), prefix.c_str(), kNoNameCut, &name);
  } catch (const VIM_Exception&) {
    legacyDeleteHalfMade(copy);
    throw;
  }
  if (attributes > 0) {
    int64_t unused = 0;
    const std::string fieldPrefix = std::string(name.toStringConst()) + ".";
    copyTagAttribsAsFields(legacyTag, clip, top.get(), fieldPrefix.c_str(), true, false, unused);
    // A tag that held only attributes is only its attribute fields, and its
    // name is free again.
    if (!KQAPI_Access::KQTag_HasChildNode(legacyTag)) {
      KQAPI_Access::KQTag_Delete(copy.get());
      copy.release();
      mConvertedNames->forget(name.toStringConst());
    }
  }
  StKQTag firstChild(KQAPI_Access::KQTag_GetFirstChild(legacyTag));
  if (firstChild.get() == nullptr) {
    return false;
  }
  childPrefix = copy.get() != nullptr ? std::string(name.toStringConst()) + "."
                                      : prefix + legacyTagName(legacyTag) + ".";
  return true;
}

void KVL_XSet::convertTagsAsNumbers(KQClip* legacy, KQClip* clip) {
  StKQTag legacyTop(KQAPI_Access::KQClip_GetTopTag(legacy));
  StKQTag top(KQAPI_Access::KQClip_GetTopTag(clip));
  if (legacyTop.get() == nullptr || top.get() == nullptr) {
    throw VIMInvalidParamException();
  }
  int64_t counter = 1;
  convertCustomMetadataToFields(clip, legacy, sConvertedTagNamePrefix, true, true, counter);
  // Taking the legacy top tag started the fetch from the first tag; the
  // other clip's walks do not move it.
  for (KQTag* fetched = KQAPI_Access::KQClip_FetchNext(legacy); fetched != nullptr;
       fetched = KQAPI_Access::KQClip_FetchNext(legacy)) {
    StKQTag legacyTag(fetched);
    StKQTag copy(copyTagAsXStream(legacyTag.get(), top.get()));
    const std::string name = std::string(sConvertedTagNamePrefix) + VIM_Utils::toHexString(counter);
    try {
      KQAPI_Access::KQTag_SetTagNameDirect(copy.get(), name.c_str());
    } catch (const VIM_Exception&) {
      legacyDeleteHalfMade(copy);
      throw;
    }
    mConvertedNames->give(name);
    if (KQAPI_Access::KQTag_GetNumAttributes(legacyTag.get()) > 0) {
      const std::string fieldPrefix = name + ".";
      copyTagAttribsAsFields(legacyTag.get(), clip, top.get(), fieldPrefix.c_str(), true, true, counter);
      if (!KQAPI_Access::KQTag_HasChildNode(legacyTag.get())) {
        KQAPI_Access::KQTag_Delete(copy.get());
        copy.release();
        mConvertedNames->forget(name);
      }
    }
    ++counter;
  }
}

KQTag* KVL_XSet::copyTagAsXStream(KQTag* legacyTag, KQTag* parent) {
  StKQTag copy(KQAPI_Access::KQTag_Copy(legacyTag, parent, kLegacyCopyWithBlob));
  if (copy.get() == nullptr) {
    throw VIMInvalidParamException();
  }
  try {
    deleteAttributes(copy.get());
    KQAPI_Access::KQTag_SetBoolAttribute(copy.get(), kReadOnlyAttribute, 0);
    KQAPI_Access::KQTag_SetStringAttribute(copy.get(), kTypeAttribute, kLegacyXStreamType);
    KQAPI_Access::KQTag_SetLongAttribute(copy.get(), kSizeAttribute, kLegacyXStreamSize);
  } catch (const VIM_Exception&) {
    legacyDeleteHalfMade(copy);
    throw;
  }
  return copy.release();
}

void KVL_XSet::deleteAttributes(KQTag* tag) {
  // All names first: each removal moves the later attributes' indexes.
  std::vector<std::string> names;
  const int count = KQAPI_Access::KQTag_GetNumAttributes(tag);
  for (int i = 0; i < count; ++i) {
    KQStringBuffer name;
    KQStringBuffer value;
    KQAPI_Access::KQTag_GetIndexAttribute(tag, i, name, value);
    names.push_back(name.toStringConst());
  }
  for (const std::string& name : names) {
    KQAPI_Access::KQTag_RemoveAttribute(tag, name.c_str());
  }
}

void KVL_XSet::copyTagAttribsAsFields(KQTag* legacyTag, KQClip* clip, KQTag* parent, const char* prefix, bool,
                                      bool asNumbers, int64_t&) {
  const std::string fieldPrefix = std::string(prefix) + sAttributeNamespaceExtension;
  const int count = KQAPI_Access::KQTag_GetNumAttributes(legacyTag);
  for (int i = 0; i < count; ++i) {
    KQStringBuffer name;
    KQStringBuffer value;
    KQAPI_Access::KQTag_GetIndexAttribute(legacyTag, i, name, value);
    const std::string own = asNumbers ? VIM_Utils::toHexString(i) : name.toStringConst();
    createConvertedValueField(clip, parent, fieldPrefix, own.c_str(), value.toStringConst());
  }
}

void KVL_XSet::convertCustomMetadataToFields(KQClip* target, KQClip* source, const char* prefix, bool,
                                             bool asNumbers, int64_t& counter) {
  legacyLog(KQLogging::LEVEL_DBG1, "[KVL_XSet] - Begin convertCustomMetadataToFields");
  KQHashMap custom;
  KQAPI_Access::KQClip_CacheMetadata(source, nullptr, nullptr, &custom);
  const std::string fieldPrefix = std::string(prefix) + sCustomMetadataNamespaceExtension;
  StKQTag top(KQAPI_Access::KQClip_GetTopTag(target));
  if (top.get() == nullptr) {
    throw VIMInvalidParamException();
  }
  for (int i = 0; i < custom.size(); ++i) {
    std::string own = custom.getName(i);
    if (asNumbers) {
      own = VIM_Utils::toHexString(counter);
      ++counter;
    }
    createConvertedValueField(target, top.get(), fieldPrefix, own.c_str(), custom.getValue(i));
  }
  legacyLog(KQLogging::LEVEL_DBG1, "[KVL_XSet] - End convertCustomMetadataToFields");
}

void KVL_XSet::createConvertedValueField(KQClip* clip, KQTag* parent, const std::string& prefix,
                                         const char* ownName, const char* value) {
  StKQTag tag(KQAPI_Access::KQTag_Create(parent, kLegacyPendingFieldName));
  KQStringBuffer given;
  try {
    KQAPI_Access::KQTag_SetBoolAttribute(tag.get(), kReadOnlyAttribute, 0);
    const size_t length = strlen(value);
    // A string field holds at most kMaxTextValueBytes and its terminator:
    // a longer value is kept whole as an XStream.
    const bool asXStream = length > static_cast<size_t>(kMaxTextValueBytes);
    if (!asXStream) {
      KQAPI_Access::KQTag_SetStringAttribute(tag.get(), kTypeAttribute, kXamMimeString);
      KQAPI_Access::KQTag_SetLongAttribute(tag.get(), kSizeAttribute, static_cast<long long>(length));
      setTextValue(tag.get(), value);
    } else {
      KQAPI_Access::KQTag_SetStringAttribute(tag.get(), kTypeAttribute, kLegacyXStreamType);
      KQAPI_Access::KQTag_SetLongAttribute(tag.get(), kSizeAttribute, kLegacyXStreamSize);
      // As an XStream writes: the write lock only marks the tag open, the
      // partial writes (network waits) run without it, and it is taken
      // again for the close, which links the bytes the core still holds.
      KVL_XSet_XStream::markTagOpenForWrites(tag.get());
      legacyWriteValueAsXStream(tag.get(), value, length);
    }
    renameTag(clip, tag.get(), prefix.c_str(), kNoNameCut, &given, ownName);
    if (asXStream) {
      // A close that fails leaves the tag open and unlocked, to be deleted.
      KVL_XSet_XStream::closeWrittenTag(tag.get(), given.toStringConst());
    } else {
      KQAPI_Access::KQTag_Close(tag.get());
    }
    tag.release();
  } catch (const VIM_Exception&) {
    if (!given.isEmpty()) {
      mConvertedNames->forget(given.toStringConst());
    }
    legacyDeleteHalfMade(tag);
    throw;
  }
}

// ---- names ----

std::string KVL_XSet::ConvertedNames::firstFree(const std::string& base) {
  if (mGiven.count(base) == 0) {
    return base;
  }
  // The search does not wrap: past kLastNameSuffix no name is given.
  int& next = mNextSuffix.try_emplace(base, kFirstNameSuffix).first->second;
  for (; next <= kLastNameSuffix; ++next) {
    const std::string candidate = legacySuffixedName(base, next);
    if (mGiven.count(candidate) == 0) {
      return candidate;
    }
  }
  KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP, "[KVL_XSet] No free name for \"%s\"",
                 VIM_Utils::adjustPercentStringForLogging(base.c_str()));
  throw VIMInvalidParamException();
}

void KVL_XSet::ConvertedNames::give(const std::string& name) { mGiven.insert(name); }

void KVL_XSet::ConvertedNames::forget(const std::string& name) {
  mGiven.erase(name);
  // A suffixed name freed below where its base's search stopped is where
  // the next search starts.
  if (name.size() <= kLegacySuffixDigits) {
    return;
  }
  const std::string digits = name.substr(name.size() - kLegacySuffixDigits);
  if (digits.find_first_not_of("0123456789abcdef") != std::string::npos) {
    return;
  }
  const int suffix = static_cast<int>(strtol(digits.c_str(), nullptr, kLegacySuffixBase));
  const auto found = mNextSuffix.find(name.substr(0, name.size() - kLegacySuffixDigits));
  if (found != mNextSuffix.end() && suffix >= kFirstNameSuffix && suffix < found->second) {
    found->second = suffix;
  }
}

void KVL_XSet::renameTag(KQClip* clip, KQTag* tag, const char* prefix, int64_t maxLength, KQStringBuffer* out,
                         const char* ownName) {
  if (mConvertedNames == nullptr) {
    throw VIMInvalidParamException();
  }
  std::string name = std::string(prefix) + (ownName != nullptr ? std::string(ownName) : legacyTagName(tag));
  const bool rebuilding = maxLength != kNoNameCut;
  if (rebuilding && name.size() > static_cast<size_t>(kRebuiltNameBase)) {
    // Cut where a character begins, so that the name stays UTF-8.
    char cut[kRebuiltNameBase + 1] = {};
    KQAPI_AccessUnits::copyCut(cut, sizeof cut, name.c_str());
    name = cut;
  }
  // A name beyond a slot is never found (no field can have one): it goes
  // straight to the rebuild.
  std::string chosen = name;
  if (name.size() <= static_cast<size_t>(kMaxTextValueBytes)) {
    chosen = mConvertedNames->firstFree(name);
  }
  if (chosen.size() > static_cast<size_t>(kMaxTextValueBytes)) {
    if (rebuilding) {
      // A rebuilt name and its suffix always fit; nothing loops.
      throw VIMInvalidParamException();
    }
    const std::string compressed = legacyCompressedPrefix(prefix);
    renameTag(clip, tag, compressed.c_str(), kRebuildNameCut, out, ownName);
    return;
  }
  KQAPI_Access::KQTag_SetTagNameDirect(tag, chosen.c_str());
  mConvertedNames->give(chosen);
  if (out != nullptr) {
    out->strcpy(chosen.c_str());
  }
}

// ---- metadata ----

void KVL_XSet::copyStandardMetadata(KQClip* legacy, KQClip* clip) {
  KQHashMap standard;
  KQAPI_Access::KQClip_CacheMetadata(legacy, &standard, nullptr, nullptr);
  for (int i = 0; i < standard.size(); ++i) {
    const char* name = standard.getName(i);
    const char* value = standard.getValue(i);
    try {
      // The new clip keeps its own creation date: the retention end is
      // counted from it, and the period below is rebased to end where the
      // legacy clip's ends (the legacy clip keeps its date).
      if (legacyNameIs(name, kClipTypeItem) || legacyNameIs(name, kLegacyCreationDateItem)) {
        continue;
      }
      if (legacyNameIs(name, kLegacyNameItem)) {
        KQAPI_Access::KQClip_SetMetaAttribute(clip, sPreviousNameItem, value, kStandardSection);
      } else if (legacyNameIs(name, kLegacyRetentionPeriodItem)) {
        const std::string period = rebasedRetentionPeriod(legacy, clip, value);
        KQAPI_Access::KQClip_SetMetaAttribute(clip, name, period.c_str(), kStandardSection);
      } else {
        if (legacyNameIs(name, kLegacyWaitStateItem)) {
          mPolicyManager->writeBindingEventRetentionListField(clip, KVL_XSet_PolicyManager::kEventListValue);
        }
        KQAPI_Access::KQClip_SetMetaAttribute(clip, name, value, kStandardSection);
      }
    } catch (const VIMFieldNotFoundException&) {
      continue;
    } catch (const VIM_Exception& e) {
      KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::APP,
                     "[KVL_XSet] copyStandardMetadata: Error copying \"%s\" attrib! Reason: %s\n",
                     VIM_Utils::adjustPercentStringForLogging(name),
                     VIM_Utils::adjustPercentStringForLogging(e.getMessage()));
    }
  }
}

std::string KVL_XSet::rebasedRetentionPeriod(KQClip* legacy, KQClip* clip, const char* period) {
  int64_t seconds = 0;
  try {
    seconds = VIM_Utils::stringToXamInt(period, false);
  } catch (const VIM_Exception&) {
    // Not a number of seconds: kept as the legacy clip had it, so that the
    // core reads it as it read it there.
    return period;
  }
  if (seconds <= 0) {
    return period;
  }
  // The time left is counted from the legacy clip's creation up to the new
  // clip's, from which the new clip's retention runs: both end together.
  // The cluster's clock stands in for a new clip without a readable date.
  const long long createdMillis = legacyCreationMillis(legacy);
  long long now = legacyCreationMillis(clip);
  if (now <= 0) {
    now = KQAPI_Access::KQPool_GetClusterTimeMillis(mPool);
  }
  if (now < createdMillis) {
    return period;
  }
  const long long elapsed = (now - createdMillis) / KQAPI_AccessUnits::kMillisPerSecond;
  if (elapsed >= seconds) {
    return kLegacyPeriodOver;
  }
  return VIM_Utils::toString(seconds - elapsed);
}

void KVL_XSet::copyMutableMetadata(KQClip* legacy, KQClip* clip) {
  KQAPI_Access::KQClip_CopyCurrentMutableMetadata(legacy, clip);
  try {
    KQStringBuffer eventTime;
    KQAPI_Access::KQClip_GetMutableAttributeDirect(legacy, kLegacyEventTimeItem, eventTime);
    if (eventTime.toStringConst()[0] == '\0') {
      return;
    }
    const int64_t seconds = VIM_Utils::stringToXamInt(eventTime.toStringConst(), false);
    const int64_t limit = std::numeric_limits<int64_t>::max() / KQAPI_AccessUnits::kMillisPerSecond;
    if (seconds > limit || seconds < -limit) {
      throw VIMInvalidParamException();
    }
    KQStringBuffer coreTime;
    KQAPI_Access::KQTime_MillisecondsToString(seconds * KQAPI_AccessUnits::kMillisPerSecond, coreTime);
    char datetime[kLegacyDatetimeSize] = {};
    if (!KQAPI_AccessUnits::copyWhole(datetime, sizeof datetime - 1, coreTime.toStringConst())) {
      throw VIMInvalidParamException();
    }
    VIM_Utils::convertToXamDatetime(datetime);
    mPolicyManager->writeBindingEventRetentionStarttimeField(clip, datetime);
  } catch (const VIM_Exception& e) {
    // The event's start is carried over where it can be; the content is
    // not held back for it.
    if (legacyLogOn(KQLogging::LEVEL_DEBUG)) {
      KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::APP,
                     "[KVL_XSet] copyMutableMetadata: the event time was not carried over (status %d)",
                     e.getStatus());
    }
  }
}

void KVL_XSet::copyProfileMetadata(KQClip* legacy, KQClip* clip) {
  KQHashMap profile;
  KQAPI_Access::KQClip_CacheMetadata(legacy, nullptr, &profile, nullptr);
  for (int i = 0; i < profile.size(); ++i) {
    const char* name = profile.getName(i);
    try {
      KQAPI_Access::KQClip_SetMetaAttribute(clip, name, profile.getValue(i), kLegacyProfileSection);
    } catch (const VIM_Exception& e) {
      KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::APP,
                     "[KVL_XSet] copyProfileMetadata: Error copying \"%s\" attrib! Reason: %s\n",
                     VIM_Utils::adjustPercentStringForLogging(name),
                     VIM_Utils::adjustPercentStringForLogging(e.getMessage()));
    }
  }
}
