/*
 * What a failure says to a user in one line: the system's reason when it
 * carries one, else its message, else its code's standard text.
 *
 * Thread-safety: reads the failure only.
 */
#ifndef FAILUREREASON_H
#define FAILUREREASON_H

#include <string.h>

#include <memory>
#include <string>

#include "KQError.h"
#include "KQException.h"
#include "kqos.h"

inline std::string failureReason(const KQException& failure) {
  if (failure.getSystemError() != 0) {
    return strerror(failure.getSystemError());
  }
  std::unique_ptr<char, void (*)(void*)> message(failure.GetMessageString(), kq_free);
  std::string text = message != nullptr ? message.get() : "";
  while (!text.empty() && text.back() == '\n') {
    text.pop_back();
  }
  if (text.empty()) {
    const char* standard = KQError::GetMessageString(static_cast<short>(failure.getErrorCode()));
    text = standard != nullptr ? standard : "error " + std::to_string(failure.getErrorCode());
  }
  return text;
}

#endif
