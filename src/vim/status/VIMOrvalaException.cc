#include "VIMOrvalaException.h"

#include <limits.h>

#include "KQError.h"

const char VIMOrvalaException::kMissingCoreText[] = "(none)";

namespace {

// The core's tables take a 16-bit code; a wider one would be cut to the
// code of another error, so it is looked up nowhere.
bool orvalaFitsCoreTables(int coreCode) { return coreCode >= SHRT_MIN && coreCode <= SHRT_MAX; }

const char* orvalaTextOrMissing(const char* text) {
  return text != nullptr ? text : VIMOrvalaException::kMissingCoreText;
}

}  // namespace

VIMOrvalaException::VIMOrvalaException(int coreCode) noexcept : VIM_Exception(coreCode) {
  const char* name = nullptr;
  const char* message = nullptr;
  if (orvalaFitsCoreTables(coreCode)) {
    name = KQError::GetErrorString(static_cast<short>(coreCode));
    message = KQError::GetMessageString(static_cast<short>(coreCode));
  }
  setMessage("%s : %s", orvalaTextOrMissing(name), orvalaTextOrMissing(message));
}
