/*
 * The log lines both sides of the package stream write: a failure's line
 * before its status, and the trace lines around one operation.
 *
 * Thread-safety: thread-safe (the logger's own).
 */
#ifndef KVL_XOPLOG_H
#define KVL_XOPLOG_H

#include "KQLogging.h"

// The failure's log line, then the failure.
template <class Failure>
[[noreturn]] inline void xopFail(const char* where) {
  KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP, "[KVL_XSet_XOPStream exception] %s", where);
  throw Failure();
}

// The trace lines of one operation: lead ("Begin" or "Start") and "End".
class StXOPTrace {
public:
  explicit StXOPTrace(const char* operation, const char* lead = "Begin") : mOperation(operation) {
    if (KQLogging::isDebugLogging(KQLogging::LEVEL_DEBUG, KQLogging::APP)) {
      KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::APP, "[KVL_XSet_XOPStream] %s %s", lead, mOperation);
    }
  }
  ~StXOPTrace() {
    if (KQLogging::isDebugLogging(KQLogging::LEVEL_DEBUG, KQLogging::APP)) {
      KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::APP, "[KVL_XSet_XOPStream] End %s", mOperation);
    }
  }
  StXOPTrace(const StXOPTrace&) = delete;
  StXOPTrace& operator=(const StXOPTrace&) = delete;

private:
  const char* mOperation;
};

#endif
