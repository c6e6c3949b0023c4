// The application's entry points: each is the function of the same
// library that does the work, under the name applications look for.
#include "xam_toolkit.h"

int XAMToolkit_XUIDtoString(const char* xuid, char* text) { return XUID_ToString(xuid, text); }

int XAMToolkit_StringtoXUID(const char* text, char* xuid) { return XUID_ToBinary(text, xuid); }

int XAMToolkit_IsValidXUID(const char* xuid, unsigned char* valid) { return XUID_IsValid(xuid, valid); }

int XAMToolkit_IsPropertyField(int64_t handle, const char* name, unsigned char* isProperty) {
  return XAMField_IsProperty(handle, name, isProperty);
}

int XAMToolkit_IsXStreamField(int64_t handle, const char* name, unsigned char* isXStream) {
  return XAMField_IsXStream(handle, name, isXStream);
}
