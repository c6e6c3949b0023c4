/*
 * Builds properties whose stored length is checked against their MIME type, and measures a text
 * property's size by its text alone.
 */
#include "KVL_Property.h"

#include "VIM_Utils.h"

namespace {

// The most a text property stores: 512 characters and a NUL.
const int64_t kPropertyTextLimit = VIM_Status::kXamTextSize + 1;

}  // namespace

KVL_Property::KVL_Property(const char* name, const char* mimeType, bool binding, bool readOnly, const char* value)
    : KVL_Field(name, mimeType, binding, readOnly, value, VIM_Utils::validateSimpleType(mimeType, value)) {}

int64_t KVL_TextProperty::getSize() const {
  char text[kPropertyTextLimit];
  // The size stops at the first NUL among the bytes read, so a text cut to 512 characters reports
  // at most 512.
  const int64_t stored = read(text, 0, kPropertyTextLimit);
  int64_t length = 0;
  while (length < stored && text[length] != '\0') {
    ++length;
  }
  return length;
}
