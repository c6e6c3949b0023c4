/*
 * Stores the status and formats messages into the fixed buffer, which is emptied when formatting
 * fails and is always NUL-terminated.
 */
#include "VIM_Exception.h"

#include <cstdarg>

#include "kq_os.h"

VIM_Exception::VIM_Exception(int status) noexcept : mStatus(status) { mMessage[0] = '\0'; }

void VIM_Exception::setMessage(const char* format, ...) noexcept {
  va_list args;
  va_start(args, format);
  if (kq_vsnprintf(mMessage, sizeof(mMessage), format, args) < 0) {
    mMessage[0] = '\0';
  }
  va_end(args);
  mMessage[sizeof(mMessage) - 1] = '\0';
}
