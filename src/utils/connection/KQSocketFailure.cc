// Network failures of the connections.
#include "KQSocketFailure.h"

#include <stdarg.h>

#include "kqos.h"

namespace {

// Room for the longest message: its fixed text, a host of up to 255
// characters and a few numbers.
const int kMaxMessageSize = 512;

}  // namespace

KQSocketException socketFailure(int sysError, const char* format, ...) {
  char message[kMaxMessageSize];
  va_list args;
  va_start(args, format);
  kq_vsnprintf(message, sizeof message, format, args);
  va_end(args);
  KQSocketException failure(sysError);
  failure.SetMessage("%s", message);
  return failure;
}
