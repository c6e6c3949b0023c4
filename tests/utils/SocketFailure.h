// What the connection tests read from a KQSocketException.
#ifndef SOCKETFAILURE_H
#define SOCKETFAILURE_H

#include <string>

#include "KQException.h"
#include "kqos.h"

struct SocketFailure {
  bool thrown = false;
  int sysError = 0;
  std::string message;
  std::string trace;
  bool retryable = false;
};

// Runs statement and records the KQSocketException it raises, if any.
template <class Statement>
SocketFailure socketFailure(Statement statement) {
  SocketFailure result;
  try {
    statement();
  } catch (KQSocketException& e) {
    result.thrown = true;
    result.sysError = e.getSystemError();
    char* message = e.GetMessageString();
    result.message = message != nullptr ? message : "<null>";
    kq_free(message);
    char* trace = e.GetTraceString("<");
    result.trace = trace != nullptr ? trace : "<null>";
    kq_free(trace);
    result.retryable = e.isRetryable();
  }
  return result;
}

#endif
