/*
 * Finds the file to load a run-time library from. It uses the file of that name in libKQCore's own
 * directory when that file is readable, and otherwise the bare name. The result is always a new
 * heap string; running out of memory raises KQOutOfMemException.
 */
#include "PluginPath.h"

#include <errno.h>
#include <unistd.h>

#include "KQException.h"
#include "StMalloc.h"
#include "kqos.h"

namespace {

// A kq_strdup copy, or KQOutOfMemException instead of a null return.
char* copyOrThrow(const char* text) {
  char* copy = kq_strdup(text);
  if (copy == nullptr) {
    KQOutOfMemException failure(ENOMEM);
    KQ_THROW_LOGGED(failure);
  }
  return copy;
}

}  // namespace

char* pluginPath(const char* fileName) {
  // Any symbol of libKQCore names its file.
  StMalloc coreHolder(kq_dladdr(reinterpret_cast<const void*>(&pluginPath)));
  const char* core = static_cast<const char*>(coreHolder.Get());
  // No slash means no usable directory, either because the lookup failed or because the path has
  // none, so the bare name is used.
  const char* slash = core != nullptr ? kq_strrchr(core, '/') : nullptr;
  if (slash == nullptr) {
    return copyOrThrow(fileName);
  }
  // Keeps the trailing slash. For example, with "/opt/lib/libKQCore.so" and "libx.so", the
  // directory length is 9 and the size is 9 + 7 + 1 = 17.
  const size_t directoryLength = static_cast<size_t>(slash - core) + 1;
  const size_t size = directoryLength + kq_strlen(fileName) + 1;
  StMalloc besideHolder(static_cast<int>(size), 0);
  char* beside = static_cast<char*>(besideHolder.Get());
  kq_memcpy(beside, core, directoryLength);
  kq_strcpy(beside + directoryLength, fileName);
  if (kq_access(beside, R_OK) == 0) {
    // Ownership of the joined path moves to the caller; on the fallback paths the holder frees it.
    return static_cast<char*>(besideHolder.release());
  }
  return copyOrThrow(fileName);
}
