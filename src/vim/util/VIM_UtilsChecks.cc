// Checks of open modes, MIME types and simple values.
#include "VIM_Utils.h"

#include <string.h>

#include "VIM_Exceptions.h"
#include "VIM_MimeTypes.h"
#include "kq_os.h"

namespace {

const char* const kXStreamModes[] = {"readonly", "writeonly", "appendonly"};

// Storage sizes of the fixed-size simple values.
const int64_t kBooleanValueSize = 1;
const int64_t kNumberValueSize = 8;
const int64_t kXUIDValueSize = 80;
// A string or datetime value that does not fit a XAM text (or is null)
// counts as one byte more than the text holds, so that its caller refuses
// it as too long.
const int64_t kTextValueTooLong = VIM_Status::kXamTextSize + 1;

bool checksIsSimpleType(const char* mimeType) {
  for (const char* simple : kXamSimpleMimeTypes) {
    if (kq_strcmp(mimeType, simple) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

void VIM_Utils::assertXStreamType(const char* mimeType) {
  if (mimeType != nullptr && checksIsSimpleType(mimeType)) {
    throw VIMInvalidMimeTypeException();
  }
}

bool VIM_Utils::breaksHeaderLine(const char* text) { return strpbrk(text, "\r\n") != nullptr; }

bool VIM_Utils::breaksContentId(const char* name) {
  return breaksHeaderLine(name) || name[0] == ' ' || name[0] == '\t' || name[0] == '(' ||
         strcmp(name, kPackageTocContentId) == 0 || strcmp(name, kPackageStartContentId) == 0;
}

void VIM_Utils::validateMode(const char* mode) {
  if (mode != nullptr) {
    for (const char* allowed : kXStreamModes) {
      if (kq_strcasecmp(mode, allowed) == 0) {
        return;
      }
    }
  }
  throw VIMInvalidStreamModeException();
}

int64_t VIM_Utils::validateSimpleType(const char* mimeType, const char* value) {
  if (mimeType == nullptr) {
    throw VIMInvalidMimeTypeException();
  }
  if (kq_strcmp(mimeType, kXamMimeBoolean) == 0) {
    return kBooleanValueSize;
  }
  if (kq_strcmp(mimeType, kXamMimeInt) == 0 || kq_strcmp(mimeType, kXamMimeDouble) == 0) {
    return kNumberValueSize;
  }
  if (kq_strcmp(mimeType, kXamMimeXUID) == 0) {
    return kXUIDValueSize;
  }
  if (kq_strcmp(mimeType, kXamMimeString) == 0 || kq_strcmp(mimeType, kXamMimeDatetime) == 0) {
    if (value == nullptr) {
      return kTextValueTooLong;
    }
    const int64_t size = static_cast<int64_t>(kq_strlen(value)) + 1;
    return size <= VIM_Status::kXamTextSize ? size : kTextValueTooLong;
  }
  throw VIMInvalidMimeTypeException();
}

void VIM_Utils::validateMIMEType(const char* actual, const char* expected) {
  if (actual == nullptr || expected == nullptr || kq_strcasecmp(actual, expected) != 0) {
    throw VIMInvalidMimeTypeException();
  }
}
