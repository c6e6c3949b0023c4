// Whether a field is a property or an XStream, from the MIME type the XAM
// library reports for it: the toolkit has no other way into a XAM object.
#include <string.h>

#include "XamFieldType.h"
#include "xam_toolkit.h"

namespace {

constexpr int kTypeSize = XAMKIT_STRING_SIZE;

// The types of the six kinds of property; compared exactly, so a type that
// differs only in case names an XStream.
const char* const kPropertyTypes[] = {
    "application/vnd.snia.xam.boolean", "application/vnd.snia.xam.int",    "application/vnd.snia.xam.double",
    "application/vnd.snia.xam.xuid",    "application/vnd.snia.xam.string", "application/vnd.snia.xam.datetime",
};

}  // namespace

int XAMField_IsProperty(int64_t handle, const char* name, unsigned char* isProperty) {
  if (name == nullptr || isProperty == nullptr) {
    return XAMKIT_INVALID_PARAM;
  }
  char type[kTypeSize] = {};
  const int status = XAM_GetFieldType(handle, name, type);
  if (status != 0) {
    return status;
  }
  // The XAM library promises a terminated text; an unterminated one still
  // ends inside the buffer.
  type[kTypeSize - 1] = '\0';
  unsigned char answer = 0;
  for (const char* propertyType : kPropertyTypes) {
    if (strcmp(type, propertyType) == 0) {
      answer = 1;
    }
  }
  *isProperty = answer;
  return 0;
}

int XAMField_IsXStream(int64_t handle, const char* name, unsigned char* isXStream) {
  if (isXStream == nullptr) {
    return XAMKIT_INVALID_PARAM;
  }
  unsigned char isProperty = 0;
  const int status = XAMField_IsProperty(handle, name, &isProperty);
  if (status != 0) {
    return status;
  }
  *isXStream = isProperty != 0 ? 0 : 1;
  return 0;
}
