/*
 * CloudRetryLoop: the retry discipline of one cloud operation. The retry
 * count and interval are read once, when the loop is built. The first
 * failure is kept, and a later one replaces it when it is not retryable;
 * what the caller finally receives is a KQGenericException with the kept
 * failure's code, system error, message, trace and transaction id. After
 * retries its message adds the number of tries and how the last one ended,
 * whatever ended it ("... (3 tries, the last: busy)"); when the kept or the
 * last failure is a connection that its node closed or refused, it says so,
 * after a single try too ("... (the connection was closed; 1 try)"). A
 * failure that is not retryable ends the loop at once; otherwise another
 * attempt follows, after a pause from the second failure on
 * (ClusterCloud::getNextSleep, slept in whole seconds on KQCoreClock), as
 * long as attempts are left: one attempt plus the retry count.
 *
 * Some retries use no attempt: a redirect the context can follow, a restart
 * of a read, a refresh after the cluster reported a new federation version.
 * Peers decide how often those come, so each has a bound per operation
 * (kMaxFreeRetries, kMaxFederationUpdates) that nothing resets.
 *
 * Use: build it, run the attempt in a loop and pass each failure (but an
 * out-of-memory failure) to failed(), which returns when the next attempt
 * is due; operations that act between the steps call keep(), followRedirect()
 * and retry() instead. runRetried() builds the loop and adds the
 * operation's trace line to whatever leaves it.
 *
 * Thread-safety: a loop belongs to the thread that runs the operation; the
 * pause blocks that thread.
 */
#ifndef CLOUDRETRYLOOP_H
#define CLOUDRETRYLOOP_H

#include <memory>
#include <utility>

#include "KQException.h"
#include "KQLogging.h"
#include "KQStringBuffer.h"

class KQTransactionContext;

class CloudRetryLoop {
public:
  // Redirects followed and restarts made by one operation, in all.
  static constexpr int kMaxFreeRetries = 8;
  // Federation refreshes one operation makes before it reports the change
  // (code -10221) as its failure.
  static constexpr int kMaxFederationUpdates = 3;

  // logName names the operation in the log line "retry (%s) <logName>
  // because %s". A negative retry count would run no attempt at all and
  // report nothing: KQSDKInternalException.
  CloudRetryLoop(const char* logName, KQLogging::component_t component);

  // keep(), then the held failure thrown when this one is not retryable,
  // then retry().
  void failed(const KQException& failure);
  // The same for operations that follow a redirect only after the pause: a
  // retryable redirect (-10219) with redirect data in context is retried
  // without using an attempt, without the log line and without counting a
  // retry; one without redirect data passes on as it was caught (call this
  // only from the handler that caught failure).
  void failedRedirectAfterPause(const KQException& failure, const KQTransactionContext& context);

  // Counts the failure and holds it when nothing is held yet or, when
  // replaces is set, whatever is held. keep(failure) replaces by the loop's
  // rule: a failure that is not retryable.
  void keep(const KQException& failure, bool replaces);
  void keep(const KQException& failure) { keep(failure, !failure.isRetryable()); }
  // Whether the held failure has this code (false while nothing is held).
  bool holds(int code) const;
  // A redirect (-10219): with redirect data in context, true, and the next
  // attempt uses none (freeRetry); without, the exception being handled
  // passes on as it was caught (call this only from that handler). Any
  // other failure: false.
  bool followRedirect(const KQException& failure, const KQTransactionContext& context);
  // The held failure when no attempt is left; else the log line, the pause
  // (none after the first failure) and one attempt taken.
  void retry(const KQException& failure);
  // One more retry that uses no attempt; the held failure once
  // kMaxFreeRetries are used.
  void freeRetry();
  // A federation change (-10221) the operation may still refresh for:
  // true, and the refresh is counted. False for any other failure and once
  // kMaxFederationUpdates are made.
  bool refreshesFederation(const KQException& failure);
  // The held failure, as a KQGenericException.
  [[noreturn]] void throwHeld() const;

  // Ordinary retries so far.
  int retries() const { return mRetries; }
  // Adds line, or line followed by " with N retries" after retries.
  void addTrace(KQException& failure, const char* line) const;

  CloudRetryLoop(const CloudRetryLoop&) = delete;
  CloudRetryLoop& operator=(const CloudRetryLoop&) = delete;

private:
  void pause();

  const char* mLogName;
  KQLogging::component_t mComponent;
  KQGenericException mHeld;
  bool mHolding;
  int mFailures;
  int mRetries;
  int mAttemptsLeft;
  int mPause;
  int mFreeRetries;
  int mFederationUpdates;
  // The latest failure, which the message of the held one may name.
  KQGenericException mLast{KQException::kUnspecifiedErrorCode};
};

// Runs body with a new loop and returns what it returns. Whatever leaves
// gets the operation's trace line (traceLine() returns it as a
// KQStringBuffer, built only then), followed by the loop's retry count once
// there were retries.
template <typename TraceLine, typename Body>
auto runRetried(const char* logName, KQLogging::component_t component, TraceLine traceLine, Body body)
    -> decltype(body(std::declval<CloudRetryLoop&>())) {
  std::unique_ptr<CloudRetryLoop> loop;
  try {
    loop.reset(new CloudRetryLoop(logName, component));
    return body(*loop);
  } catch (KQException& e) {
    const KQStringBuffer line = traceLine();
    if (loop) {
      loop->addTrace(e, line.toStringConst());
    } else {
      e.addTrace("%s", line.toStringConst());
    }
    throw;
  }
}

#endif
