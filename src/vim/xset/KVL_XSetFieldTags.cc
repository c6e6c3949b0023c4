// The XSet's field tags: lookup through the field-tag index and by a walk
// of the clips, the typed layout of new field tags, string sets, field
// lengths, the records of an XStream field's blob elements and the move of
// a field to the other clip.
#include <string.h>

#include <exception>
#include <memory>
#include <vector>

#include "KQAPI_Access.h"
#include "KQException.h"
#include "KQLogging.h"
#include "KQTag.h"
#include "KVL_XSet.h"
#include "StKQHandle.h"
#include "VIM_Exceptions.h"
#include "VIM_Interface.h"
#include "VIM_MimeTypes.h"
#include "VIM_Utils.h"

namespace {

// KQTag_Copy's option: the tag with its blob data, without child tags.
const int kFieldTagCopyWithBlob = 1;
// "size" at creation of the fixed-size kinds.
const int64_t kFieldTagBooleanSize = 1;
const int64_t kFieldTagIntSize = 8;
const int64_t kFieldTagDoubleSize = 8;
const int64_t kFieldTagXUIDSize = KVL_XUID::kXUIDSize;
const int64_t kFieldTagXStreamSize = 0;

bool xsetFieldTagsLogOn(KQLogging::verbosity_level_t level) { return KQLogging::isDebugLogging(level, KQLogging::APP); }

// Whether the tag's name is name, byte for byte.
bool xsetFieldTagsNameIs(KQTag* tag, const char* name) {
  char tagName[KVL_XSet::kTagNameBufferSize] = {};
  int length = KVL_XSet::kTagNameBufferSize;
  KQAPI_Access::KQTag_GetTagName(tag, KVL_XSet::kTagNameBufferSize, tagName, &length);
  // length counts the whole stored name and its NUL, also when it was cut.
  return static_cast<size_t>(length) == strlen(name) + 1 && strcmp(tagName, name) == 0;
}

// What every new field tag carries besides its value.
struct XSetFieldTagLayout {
  const char* mimeType;
  int64_t size;
};

// Deletes a tag whose attributes could not all be set; when even that fails
// the guard closes it and the clip keeps it (logged).
void xsetFieldTagsDeleteHalfMade(StKQTag& tag, const char* name) {
  try {
    KQAPI_Access::KQTag_Delete(tag.get());
    tag.release();
  } catch (const VIM_Exception& e) {
    KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP,
                   "[KVL_XSet] Half-made field tag \"%s\" could not be deleted: %d",
                   VIM_Utils::adjustPercentStringForLogging(name), e.getStatus());
  }
}

// Every creation: 1003 for a null name or one no name slot holds (no
// listing would hold it, and a name longer than the slot is never found
// again), the stored-text refusals (1004, 1003) for a name the export could
// not carry back, 1015 for a name present in either clip (looked up as listed
// fields are when cached), the tag under the chosen clip's top tag (1003
// without one), "read-only" false, "type", "size", then setValue; a VIM
// status while setting deletes the new tag and passes on. Then the part
// that holds the name is dirty, and the field-tag index takes the tag.
template <class SetValue>
void xsetFieldTagsCreate(KVL_XSet& xset, KVL_XSetFieldTagIndex& index, KVL_XSet_Context& context, const char* name,
                         bool binding, bool cached, const XSetFieldTagLayout& layout, SetValue&& setValue) {
  KVL_XSet::assertFieldNameFits(name);
  VIM_Utils::validateStoredText(name);
  {
    // Only findTag finds a hidden name.
    const bool walk = !cached || KVL_XSet::isHiddenFieldName(name);
    StKQTag present(walk ? xset.findTag(name, nullptr) : xset.findTagWithCaching(name, nullptr));
    if (present.get() != nullptr) {
      throw VIMFieldExistsException();
    }
  }
  KQClip* clip = xset.getClipByBinding(binding);
  StKQTag top(KQAPI_Access::KQClip_GetTopTag(clip));
  if (top.get() == nullptr) {
    throw VIMInvalidParamException();
  }
  StKQTag tag(KQAPI_Access::KQTag_Create(top.get(), name));
  try {
    KQAPI_Access::KQTag_SetBoolAttribute(tag.get(), KVL_XSet::kReadOnlyAttribute, 0);
    KQAPI_Access::KQTag_SetStringAttribute(tag.get(), KVL_XSet::kTypeAttribute, layout.mimeType);
    KQAPI_Access::KQTag_SetLongAttribute(tag.get(), KVL_XSet::kSizeAttribute, layout.size);
    setValue(tag.get());
  } catch (const VIM_Exception&) {
    xsetFieldTagsDeleteHalfMade(tag, name);
    throw;
  }
  context.markDirty(binding);
  index.added(clip, binding, name);
}

// Takes a moved tag's copy out of the target again and gives the target back
// its modified mark. When the copy cannot be deleted it stays, and so does
// the mark the copy set: a write then stores the field in both clips rather
// than in neither.
void xsetFieldTagsUndoCopy(StKQTag& copy, KQClip* target, bool targetWasModified) {
  try {
    KQAPI_Access::KQTag_Delete(copy.get());
    copy.release();
    KQAPI_Access::KQClip_SetModified(target, targetWasModified);
  } catch (const VIM_Exception& e) {
    KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP, "[KVL_XSet] Undoing a field move failed: %d%s",
                   e.getStatus(), copy.get() != nullptr ? " (the target clip keeps a copy)" : "");
  }
}

int64_t xsetFieldTagsTextLength(const char* value) {
  if (value == nullptr) {
    throw VIMInvalidParamException();
  }
  return static_cast<int64_t>(strlen(value));
}

}  // namespace

KQTag* KVL_XSet::findTag(KQClip* clip, const char* name) {
  if (clip == nullptr || name == nullptr) {
    return nullptr;
  }
  if (xsetFieldTagsLogOn(KQLogging::LEVEL_DBG1)) {
    KQLogging::Log(KQLogging::LEVEL_DBG1, KQLogging::APP, "[KVL_XSet] Start findTag(%p, \"%s\")",
                   static_cast<void*>(clip), VIM_Utils::adjustPercentStringForLogging(name));
  }
  KQTag* found = nullptr;
  {
    // Taking the top tag restarts the clip's walk over its tags.
    StKQTag top(KQAPI_Access::KQClip_GetTopTag(clip));
  }
  // Each tag not wanted is closed before the next is fetched.
  for (KQTag* fetched = KQAPI_Access::KQClip_FetchNext(clip); fetched != nullptr;
       fetched = KQAPI_Access::KQClip_FetchNext(clip)) {
    StKQTag tag(fetched);
    if (xsetFieldTagsNameIs(tag.get(), name)) {
      found = tag.release();
      break;
    }
  }
  if (xsetFieldTagsLogOn(KQLogging::LEVEL_DBG1)) {
    KQLogging::Log(KQLogging::LEVEL_DBG1, KQLogging::APP, "[KVL_XSet] End findTag(%p, \"%s\") -> (%p)",
                   static_cast<void*>(clip), VIM_Utils::adjustPercentStringForLogging(name), static_cast<void*>(found));
  }
  return found;
}

KQTag* KVL_XSet::findTag(const char* name, bool* binding) {
  bool inBinding = false;
  KQTag* tag = nullptr;
  if (name != nullptr && mFieldTags.find(mBindingClip, mNonbindingClip, name, &tag, &inBinding) ==
                             KVL_XSetFieldTagIndex::Lookup::kNotKnown) {
    inBinding = true;
    tag = findTag(mBindingClip, name);
    if (tag == nullptr) {
      inBinding = false;
      tag = findTag(mNonbindingClip, name);
    }
  }
  if (tag != nullptr && xsetFieldTagsLogOn(KQLogging::LEVEL_DEBUG)) {
    KQLogging::Log(
        KQLogging::LEVEL_DEBUG, KQLogging::APP,
        inBinding ? "[KVL_XSet] Tag located (binding, \"%s\")" : "[KVL_XSet] Tag located (nonbinding, \"%s\")",
        VIM_Utils::adjustPercentStringForLogging(name));
  }
  if (binding != nullptr) {
    *binding = tag != nullptr && inBinding;
  }
  return tag;
}

KQTag* KVL_XSet::findTagWithCaching(const char* name, bool* binding) {
  if (name == nullptr || isHiddenFieldName(name)) {
    if (binding != nullptr) {
      *binding = false;
    }
    return nullptr;
  }
  return findTag(name, binding);
}

bool KVL_XSet::getFieldBlobInfo(const char* name, std::vector<VClip_Blob_Info_t>& records) {
  records.clear();
  Lock lock(mMutex);
  StKQTag tag(findTag(name, nullptr));
  if (tag.get() == nullptr) {
    return false;
  }
  KQAPI_Access::KQTag_GetVclipBlobInfo(tag.get(), records);
  return true;
}

void KVL_XSet::setFieldImportGuid(const char* name, const char* guid) {
  Lock lock(mMutex);
  StKQTag tag(findTag(name, nullptr));
  if (tag.get() == nullptr) {
    throw VIMFieldNotFoundException();
  }
  KQAPI_Access::KQTag_SetImportGuid(tag.get(), guid);
}

void KVL_XSet::moveTag(KQTag* tag, KQClip* target) {
  StKQTag top(KQAPI_Access::KQClip_GetTopTag(target));
  if (top.get() == nullptr) {
    throw VIMInvalidParamException();
  }
  char name[kTagNameBufferSize] = {};
  int length = kTagNameBufferSize;
  KQAPI_Access::KQTag_GetTagName(tag, kTagNameBufferSize, name, &length);
  // Read before the copy marks it: a move that is undone leaves the target
  // as unmodified as it was, so an unchanged clip keeps its id.
  const bool targetWasModified = KQAPI_Access::KQClip_IsModified(target);
  StKQTag copy(KQAPI_Access::KQTag_Copy(tag, top.get(), kFieldTagCopyWithBlob));
  try {
    // Consumes the source tag on success only.
    KQAPI_Access::KQTag_Delete(tag);
  } catch (const VIM_Exception&) {
    const std::exception_ptr deleteFailure = std::current_exception();
    xsetFieldTagsUndoCopy(copy, target, targetWasModified);
    std::rethrow_exception(deleteFailure);
  }
  fieldTagMoved(name, target == mBindingClip);
}

void KVL_XSet::fieldTagMoved(const char* name, bool toBinding) {
  mFieldTags.removed(name);
  mFieldTags.added(getClipByBinding(toBinding), toBinding, name);
}

void KVL_XSet::createBooleanTagHelper(const char* name, bool binding, bool value, bool cached) {
  xsetFieldTagsCreate(*this, mFieldTags, *mContext, name, binding, cached, {kXamMimeBoolean, kFieldTagBooleanSize},
                      [&](KQTag* tag) { KQAPI_Access::KQTag_SetBoolAttribute(tag, kValueAttribute, value ? 1 : 0); });
}

void KVL_XSet::createIntTagHelper(const char* name, bool binding, int64_t value, bool cached) {
  xsetFieldTagsCreate(*this, mFieldTags, *mContext, name, binding, cached, {kXamMimeInt, kFieldTagIntSize},
                      [&](KQTag* tag) { KQAPI_Access::KQTag_SetLongAttribute(tag, kValueAttribute, value); });
}

void KVL_XSet::createDoubleTagHelper(const char* name, bool binding, double value, bool cached) {
  xsetFieldTagsCreate(*this, mFieldTags, *mContext, name, binding, cached, {kXamMimeDouble, kFieldTagDoubleSize},
                      [&](KQTag* tag) { KQAPI_Access::KQTag_SetDoubleAttribute(tag, kValueAttribute, value); });
}

void KVL_XSet::createXUIDTagHelper(const char* name, bool binding, const char* xuidText, bool cached) {
  xsetFieldTagsCreate(*this, mFieldTags, *mContext, name, binding, cached, {kXamMimeXUID, kFieldTagXUIDSize},
                      [&](KQTag* tag) {
                        // Stored in the XUID's own text form; 1003 for a text that is no XUID.
                        const KVL_XUID xuid(xuidText);
                        char text[KVL_XUID::kTextBufferSize] = {};
                        xuid.toString(text);
                        KQAPI_Access::KQTag_SetStringAttribute(tag, kValueAttribute, text);
                      });
}

void KVL_XSet::createStringTagHelper(const char* name, bool binding, const char* value, bool cached) {
  const int64_t length = xsetFieldTagsTextLength(value);
  xsetFieldTagsCreate(*this, mFieldTags, *mContext, name, binding, cached, {kXamMimeString, length},
                      [&](KQTag* tag) { setTextValue(tag, value); });
}

void KVL_XSet::createDatetimeTagHelper(const char* name, bool binding, const char* value, bool cached, int64_t size) {
  const int64_t length = size < 0 ? xsetFieldTagsTextLength(value) : size;
  xsetFieldTagsCreate(*this, mFieldTags, *mContext, name, binding, cached, {kXamMimeDatetime, length},
                      [&](KQTag* tag) { setTextValue(tag, value); });
}

void KVL_XSet::createXStreamTagHelper(const char* name, bool binding, const char* mimeType, bool cached) {
  if (mimeType == nullptr) {
    throw VIMInvalidParamException();
  }
  // No "value": the bytes are the tag's blob.
  xsetFieldTagsCreate(*this, mFieldTags, *mContext, name, binding, cached, {mimeType, kFieldTagXStreamSize},
                      [](KQTag*) {});
}

void KVL_XSet::setStringTagHelper(KQTag* tag, const char* value) {
  const int64_t length = xsetFieldTagsTextLength(value);
  setTextValue(tag, value);
  KQAPI_Access::KQTag_SetLongAttribute(tag, kSizeAttribute, length);
}

// The core takes no empty attribute value.
void KVL_XSet::setTextValue(KQTag* tag, const char* value) {
  if (xsetFieldTagsTextLength(value) == 0) {
    KQAPI_Access::KQTag_RemoveAttribute(tag, kValueAttribute);
  } else {
    KQAPI_Access::KQTag_SetStringAttribute(tag, kValueAttribute, value);
  }
}

void KVL_XSet::readTextValue(KQTag* tag, char (&out)[kTextSize]) {
  try {
    readTextAttribute(tag, kValueAttribute, out);
  } catch (const VIMFieldNotFoundException&) {
    // The tag is there; only its value is missing.
    out[0] = '\0';
  }
}

int64_t KVL_XSet::getFieldLengthHelper(KQTag* tag) {
  try {
    if (KQAPI_Access::KQTag_GetNumVclipBlobTags(tag) > 0) {
      return KQAPI_Access::KQTag_GetBlobSize(tag);
    }
    return KQAPI_Access::KQTag_GetLongAttribute(tag, kSizeAttribute);
  } catch (const VIM_Exception&) {
    // A length that cannot be read is reported as none.
    return 0;
  }
}

void KVL_XSet::assertFieldNameFits(const char* name) {
  if (name == nullptr || strnlen(name, kTextSize) >= static_cast<size_t>(kTextSize)) {
    throw VIMInvalidParamException();
  }
}

void KVL_XSet::readTextAttribute(KQTag* tag, const char* attribute, char (&out)[kTextSize]) {
  char text[kTextSize] = {};
  int length = kTextSize;
  KQAPI_Access::KQTag_GetStringAttribute(tag, attribute, kTextSize, text, &length);
  // length counts the whole stored text and its NUL, also when it was cut.
  if (length > kMaxTextValueBytes + 1) {
    throw VIMNotSupportedException();
  }
  memcpy(out, text, sizeof text);
}
