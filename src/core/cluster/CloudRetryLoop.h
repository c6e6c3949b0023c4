/*
 * CloudRetryLoop: the retry discipline of one cloud operation. The retry
 * count and interval are read once, when the loop is built. The first
 * failure is kept, and a later one replaces it when it is not retryable;
 * what the caller finally receives is a KQGenericException with the kept
 * failure's code, system error, message, trace and transaction id. A
 * failure that is not retryable ends the loop at once; otherwise another
 * attempt follows, after a pause from the second retry on
 * (ClusterCloud::getNextSleep, slept in whole seconds on KQCoreClock), as
 * long as attempts are left: one attempt plus the retry count.
 *
 * Use: build it, run the attempt in a loop and pass each failure (but an
 * out-of-memory failure) to failed(), which returns when the next attempt
 * is due; add the operation's trace line to what leaves the operation with
 * addTrace().
 *
 * Thread-safety: a loop belongs to the thread that runs the operation; the
 * pause blocks that thread.
 */
#ifndef CLOUDRETRYLOOP_H
#define CLOUDRETRYLOOP_H

#include "KQException.h"
#include "KQLogging.h"

class CloudRetryLoop {
public:
  // logName names the operation in the log line "retry (%s) <logName>
  // because %s". A negative retry count would run no attempt at all and
  // report nothing: KQSDKInternalException.
  CloudRetryLoop(const char* logName, KQLogging::component_t component);

  // Keeps the failure and returns when another attempt is due; throws the
  // kept failure when this one is not retryable or no attempt is left.
  void failed(const KQException& failure);
  // Ordinary retries so far.
  int retries() const { return mRetries; }
  // Adds line, or line followed by " with N retries" after retries.
  void addTrace(KQException& failure, const char* line) const;

  CloudRetryLoop(const CloudRetryLoop&) = delete;
  CloudRetryLoop& operator=(const CloudRetryLoop&) = delete;

private:
  [[noreturn]] void throwHeld() const;

  const char* mLogName;
  KQLogging::component_t mComponent;
  KQGenericException mHeld;
  int mFailures;
  int mRetries;
  int mAttemptsLeft;
  int mPause;
};

#endif
