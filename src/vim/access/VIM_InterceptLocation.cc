/*
 * Builds the intercept library's path in the directory of the file that kq_dladdr reports for this
 * code's own address, and returns it only when that file is readable; otherwise it logs at debug
 * level and returns null.
 */
#include "VIM_InterceptLocation.h"

#include <unistd.h>

#include "KQLogging.h"
#include "StMalloc.h"
#include "kq_os.h"

namespace {

const char kInterceptBaseName[] = "KQIntercept";

}  // namespace

char* interceptPathBeside(const char* moduleFile) {
  if (moduleFile == nullptr) return nullptr;
  const char* lastSlash = kq_strrchr(moduleFile, '/');
  if (lastSlash == nullptr) return nullptr;
  StMalloc fileNameHolder(kq_adjustLibName(kInterceptBaseName, nullptr));
  const char* fileName = static_cast<const char*>(fileNameHolder.Get());
  if (fileName == nullptr) return nullptr;
  // Keeps the last slash: for "/opt/lib/v.so" the slash sits at offset 8, so the 9 bytes
  // "/opt/lib/" are copied before the file name.
  const size_t directoryLength = static_cast<size_t>(lastSlash - moduleFile) + 1;
  const size_t fileNameLength = kq_strlen(fileName);
  char* path = static_cast<char*>(kq_malloc(directoryLength + fileNameLength + 1));
  if (path != nullptr) {
    kq_memcpy(path, moduleFile, directoryLength);
    // Copies the terminator too.
    kq_memcpy(path + directoryLength, fileName, fileNameLength + 1);
  }
  return path;
}

char* findInterceptBesideVim() {
  StMalloc moduleFile(kq_dladdr(reinterpret_cast<const void*>(&findInterceptBesideVim)));
  StMalloc path(interceptPathBeside(static_cast<const char*>(moduleFile.Get())));
  if (path.Get() != nullptr && kq_access(static_cast<const char*>(path.Get()), R_OK) == 0) {
    return static_cast<char*>(path.release());
  }
  if (KQLogging::isDebugLogging(KQLogging::LEVEL_DEBUG, KQLogging::LIB)) {
    KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::LIB, "No KQIntercept lib beside the VIM");
  }
  return nullptr;
}
