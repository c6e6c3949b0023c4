#include <unistd.h>

#include "XamVim.h"
#include "kqos.h"

// The stand-in does not link libKQCore, so it keeps its own copy of the
// core's plug-in rule: beside the library first, then the loader's search.
std::string xamVimLocation(const char* fileName) {
  char* self = kq_dladdr(reinterpret_cast<const void*>(&xamVimLocation));
  std::string beside;
  const char* slash = self != nullptr ? kq_strrchr(self, '/') : nullptr;
  if (slash != nullptr) {
    beside.assign(self, static_cast<size_t>(slash - self) + 1);
    beside += fileName;
  }
  kq_free(self);
  if (!beside.empty() && kq_access(beside.c_str(), R_OK) == 0) {
    return beside;
  }
  return fileName;
}
