// What the tests of the flat _KQ* functions read back: the failure a call
// raised and the calling thread's last error.
#ifndef CORE_TESTS_APITESTSUPPORT_H
#define CORE_TESTS_APITESTSUPPORT_H

#include <ostream>
#include <string>

#include "KQError.h"
#include "KQException.h"
#include "kqos.h"

namespace apitest {

// The codes of the argument checks' failures.
constexpr int kParameter = -10006;       // KQParameterException
constexpr int kWrongReference = -10019;  // KQWrongReferenceException

// A failure as the tests compare it; code 0 when the call succeeded.
struct Failure {
  int code = 0;
  std::string message;
  std::string trace;  // lines joined by "|", "" without lines

  bool operator==(const Failure& other) const {
    return code == other.code && message == other.message && trace == other.trace;
  }
};

inline std::ostream& operator<<(std::ostream& out, const Failure& f) {
  return out << "{" << f.code << ", \"" << f.message << "\", \"" << f.trace << "\"}";
}

inline std::string taken(char* text) {
  std::string out = text != nullptr ? text : "";
  kq_free(text);
  return out;
}

inline Failure failureOf(const KQException& e) {
  Failure f;
  f.code = e.getErrorCode();
  f.message = taken(e.GetMessageString());
  f.trace = taken(e.GetTraceString("|"));
  if (f.trace == "No trace available") {
    f.trace.clear();
  }
  return f;
}

// Runs call and reports the KQException it raised (code 0: none).
template <class Call>
Failure failureOf(Call call) {
  try {
    call();
  } catch (KQException& e) {
    return failureOf(e);
  }
  return Failure();
}

// The calling thread's last error (its trace lines joined by "<"); code 0
// when there is none.
inline Failure lastError() {
  Failure f;
  KQErrorInfo* info = KQError::GetErrorInfo();
  if (info != nullptr && info->errorCode != 0) {
    f.code = info->errorCode;
    f.message = info->message != nullptr ? info->message : "";
    f.trace = info->trace != nullptr ? info->trace : "";
  }
  return f;
}

// Gives the calling thread a last error, so that a test sees it cleared.
inline void setSomeLastError() {
  KQGenericException e(-10002);
  KQError::SetError(e);
}

}  // namespace apitest

#endif
