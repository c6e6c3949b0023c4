// A text a library hands out, owned by the caller, taken into a string.
#ifndef TESTS_SUPPORT_TAKENTEXT_H
#define TESTS_SUPPORT_TAKENTEXT_H

#include <string>

#include "kqos.h"

namespace takentext {

// The text, or "<null>" when there is none.
inline std::string textOrNull(const char* text) { return text != nullptr ? text : "<null>"; }

// The text, which it frees; "<null>" when there was none.
inline std::string takeText(char* text) {
  std::string result = text != nullptr ? text : "<null>";
  kq_free(text);
  return result;
}

}  // namespace takentext

#endif  // TESTS_SUPPORT_TAKENTEXT_H
