// The cloud's retry discipline and the refreshes of cluster information
// that run under it.
#include <errno.h>
#include <string.h>

#include <memory>
#include <string>

#include "CloudClusterText.h"
#include "CloudRetryLoop.h"
#include "ClusterCloud.h"
#include "ClusterInformation.h"
#include "ClusterInterface.h"
#include "ClusterLayerConstants.h"
#include "FailureReason.h"
#include "KQCoreClock.h"
#include "KQError.h"
#include "KQStringBuffer.h"
#include "KQStringConversion.h"
#include "KQTransactionContext.h"
#include "StClusterLock.h"
#include "StCriticalSection.h"
#include "kqos.h"

namespace {

// The first growing pause.
const int kFirstGrowingSleepMillis = 1000;

// The starts of the messages of a socket failure whose node closed the
// connection before its whole answer had come.
const char* const kClosedConnectionMessages[] = {"Unable to read", "Premature end of packet"};

// How a failure left the connection to its node: "closed" by the node,
// "refused" to a connect, or nullptr for any other failure.
const char* connectionFateOf(const KQException& failure) {
  // Only a socket failure can name a connection fate; every other error code gives nullptr at
  // once.
  if (failure.getErrorCode() != KQ_SOCKET_ERR) {
    return nullptr;
  }
  // A refused connect and a reset or broken pipe are told by the system error alone; a zero system
  // error goes on to the message test, and any other value counts as no fate.
  switch (failure.getSystemError()) {
    case ECONNREFUSED:
      return "refused";
    case ECONNRESET:
    case EPIPE:
      return "closed";
    case 0:
      break;
    default:
      return nullptr;
  }
  // The message is owned here and freed with kq_free on every return; a null message matches no
  // prefix.
  std::unique_ptr<char, void (*)(void*)> message(failure.GetMessageString(), kq_free);
  for (const char* start : kClosedConnectionMessages) {
    if (message != nullptr && strncmp(message.get(), start, strlen(start)) == 0) {
      return "closed";
    }
  }
  return nullptr;
}

// The failure's own message, or else what failureReason says of it: a
// cluster's status travels as the system error, whose text would mislead.
std::string messageOrReason(const KQException& failure) {
  // An empty message counts as none, so failureReason speaks for the failure instead.
  std::unique_ptr<char, void (*)(void*)> message(failure.GetMessageString(), kq_free);
  if (message != nullptr && message.get()[0] != '\0') {
    return message.get();
  }
  return failureReason(failure);
}

}  // namespace

// ---- The loop ------------------------------------------------------------------------

CloudRetryLoop::CloudRetryLoop(const char* logName, KQLogging::component_t component)
    : mLogName(logName),
      mComponent(component),
      mHeld(KQException::kUnspecifiedErrorCode),
      mHolding(false),
      mFailures(0),
      mRetries(0),
      mAttemptsLeft(0),
      mPause(0),
      mFreeRetries(0),
      mFederationUpdates(0) {
  // The attempt count and the starting pause both come from the cloud's retry parameters; a
  // negative count is an internal error.
  ClusterCloud::GetRetryParams(&mAttemptsLeft, &mPause);
  if (mAttemptsLeft < 0) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "vRetryCount >= 0");
  }
}

// A failure that is not retryable ends the loop with the held failure; a retryable one uses an
// attempt, and retry itself throws once no attempts are left.
void CloudRetryLoop::failed(const KQException& failure) {
  keep(failure);
  if (!failure.isRetryable()) {
    throwHeld();
  }
  retry(failure);
}

// Unlike failed, a redirect does not outlive the last attempt either. A redirect pauses only from
// the second failure on and then costs a free retry, not an attempt.
void CloudRetryLoop::failedRedirectAfterPause(const KQException& failure, const KQTransactionContext& context) {
  keep(failure);
  if (!failure.isRetryable() || mAttemptsLeft == 0) {
    throwHeld();
  }
  if (failure.getErrorCode() == KQ_REDIRECTED_ERR) {
    if (mFailures > 1) {
      pause();
    }
    followRedirect(failure, context);
    return;
  }
  retry(failure);
}

// mLast always follows the newest failure, while mHeld keeps the first one unless a later one
// replaces it. For example, readBlob replaces a held network failure with a blob-id mismatch, so
// the mismatch is reported.
void CloudRetryLoop::keep(const KQException& failure, bool replaces) {
  ++mFailures;
  mLast = failure;
  if (!mHolding || replaces) {
    mHeld = failure;
    mHolding = true;
  }
}

bool CloudRetryLoop::holds(int code) const { return mHolding && mHeld.getErrorCode() == code; }

bool CloudRetryLoop::followRedirect(const KQException& failure, const KQTransactionContext& context) {
  if (failure.getErrorCode() != KQ_REDIRECTED_ERR) {
    return false;
  }
  // The bare throw rethrows the exception being handled, so followRedirect may only be called
  // inside a catch block; outside one it would call std::terminate.
  if (!context.hasRedirectData()) {
    // The handler that called us is still handling failure.
    throw;
  }
  freeRetry();
  return true;
}

// The first retry runs at once and later ones pause. With two attempts, the first failure retries
// at once, the second pauses and retries, and the third throws the held failure.
void CloudRetryLoop::retry(const KQException& failure) {
  if (mAttemptsLeft == 0) {
    throwHeld();
  }
  if (KQLogging::isDebugLogging()) {
    KQStringBuffer text;
    failure.toString(text);
    KQLogging::Debug(mComponent, "retry (%s) %s because %s", KQStringConversion::toString(mFailures - 1), mLogName,
                     KQStringConversion::removePercent(text.toStringConst()));
  }
  if (mFailures > 1) {
    pause();
  }
  ++mRetries;
  --mAttemptsLeft;
}

// Free retries skip the attempt count but are capped at kMaxFreeRetries per loop, so failover and
// redirects cannot cycle forever.
void CloudRetryLoop::freeRetry() {
  if (mFreeRetries >= kMaxFreeRetries) {
    if (KQLogging::isDebugLogging()) {
      KQLogging::Debug(mComponent, "%s: %s retries without an attempt, no more", mLogName,
                       KQStringConversion::toString(mFreeRetries));
    }
    throwHeld();
  }
  ++mFreeRetries;
}

// Federation refreshes are capped per loop. Past the cap, a version failure is handled like any
// other failure.
bool CloudRetryLoop::refreshesFederation(const KQException& failure) {
  if (failure.getErrorCode() != KQ_FEDERATED_VER_ERR || mFederationUpdates >= kMaxFederationUpdates) {
    return false;
  }
  ++mFederationUpdates;
  return true;
}

void CloudRetryLoop::pause() {
  mPause = ClusterCloud::getNextSleep(mPause);
  // The integer division rounds the sleep down to whole units of kMillisPerSecond, while mPause
  // keeps the unrounded value for the next growth step.
  KQCoreClock::Sleep(mPause / KQCoreClock::kMillisPerSecond * KQCoreClock::kMillisPerSecond);
}

void CloudRetryLoop::addTrace(KQException& failure, const char* line) const {
  // The retry count is only mentioned when at least one retry happened.
  if (mRetries == 0) {
    failure.addTrace("%s", line);
  } else {
    failure.addTrace("%s with %s retries", line, KQStringConversion::toString(mRetries));
  }
}

void CloudRetryLoop::throwHeld() const {
  KQGenericException copy(KQException::kUnspecifiedErrorCode);
  copy = mHeld;
  // After retries the held failure alone would tell of the first try only:
  // the message adds how often the operation was tried and how the last try
  // ended, whatever ended it (a time-out, a status, a closed connection). A
  // node that went away shows as a connection closed or refused, which is
  // named so, also after a single try, where the held failure alone would
  // tell only of a short read.
  const char* first = mHolding ? connectionFateOf(mHeld) : nullptr;
  // mLast holds something only after a failure was kept.
  const char* last = mFailures > 0 ? connectionFateOf(mLast) : nullptr;
  const int tries = mRetries + 1;
  // A single try with no connection fate keeps the held message unchanged. Otherwise, three tries
  // that all timed out alike give "msg (3 tries)", and if the last one was refused instead it
  // gives "msg (3 tries, the last: the connection was refused)".
  if (mHolding && (first != nullptr || last != nullptr || tries > 1)) {
    std::string tail = std::to_string(tries) + (tries == 1 ? " try" : " tries");
    const std::string heldReason = messageOrReason(mHeld);
    const std::string lastReason = messageOrReason(mLast);
    if (first != nullptr) {
      tail = std::string("the connection was ") + first + "; " + tail;
    }
    // With one failure, mLast is the held failure, so nothing about a last try is added.
    const bool lastEndedAsHeld = mLast.getErrorCode() == mHeld.getErrorCode() && lastReason == heldReason &&
                                 (first == nullptr) == (last == nullptr);
    if (!lastEndedAsHeld) {
      tail += ", the last: " + (last != nullptr ? std::string("the connection was ") + last : lastReason);
    }
    copy.SetMessage("%s (%s)", heldReason.c_str(), tail.c_str());
  }
  KQ_THROW_LOGGED(copy);
}

// ---- Pauses ------------------------------------------------------------------------------

int ClusterCloud::getNextSleep(int previous) {
  const int interval = GetRetryInterval();
  // Growing pauses start at kFirstGrowingSleepMillis when the previous pause is negative and then
  // double: 1000, 2000, 4000 and so on. Once the previous pause is above half the maximum, the
  // maximum is used, so doubling never exceeds it.
  if (interval == kGrowingRetrySleep) {
    if (previous < 0) {
      return kFirstGrowingSleepMillis;
    }
    return previous > kMaxRetrySleepMillis / 2 ? kMaxRetrySleepMillis : previous * 2;
  }
  // A fixed interval is returned as is, zero included; a negative one is an internal error.
  if (interval < 0) {
    KQSDKInternalException failure(0);
    KQ_THROW_LOGGED(failure);
  }
  return interval;
}

// ---- Cluster information ---------------------------------------------------------------

void ClusterCloud::updateClusterInfo(ClusterInterface* cluster, unsigned char registerApplication,
                                     unsigned char wantBlockSize, int* blockSize, unsigned char refreshCapabilities) {
  const KQStringBuffer line(0, "ClusterCloud::updateClusterInfo(%s)", clusterIdText(cluster));
  runRetried(
      "Getpoolinfo", KQLogging::CORE, [&] { return line; },
      [&](CloudRetryLoop& loop) {
        for (;;) {
          try {
            // Only out-of-memory escapes at once; every other failure goes through failed, which
            // retries or throws the held failure.
            cluster->updateClusterInfo(registerApplication, wantBlockSize, blockSize, 0, 1, refreshCapabilities);
            return;
          } catch (KQOutOfMemException&) {
            throw;
          } catch (KQException& e) {
            loop.failed(e);
          }
        }
      });
}

void ClusterCloud::getClusterInfo(int index, ClusterInformation& info, UpdateFlag flag,
                                  unsigned char registerApplication, unsigned char wantBlockSize, int* blockSize,
                                  unsigned char refreshCapabilities) {
  try {
    ClusterInterface* cluster;
    {
      // Choosing the cluster needs the cloud's mutex, but the mutex is released before the
      // cluster's own lock is taken.
      StCriticalSection guard(&mMutex);
      cluster = index == -1 ? getPrimaryCluster(index) : selectClusterByIndexLocked(index);
    }
    bool available;
    bool initialized = true;
    {
      // The cluster lock covers only the reads of availability and initialization; it is dropped
      // before updateClusterInfo, which may pause between retries.
      StClusterLock guard(cluster, 1);
      available = cluster->getAvailability();
      if (flag == kUpdateIfNotInitialized) {
        initialized = cluster->isInitialized();
      }
    }
    // An unavailable cluster is never refreshed. kAlwaysUpdate refreshes any available cluster,
    // kUpdateIfNotInitialized refreshes only one not yet initialized, and any other flag reads the
    // cached information.
    if (available && (flag == kAlwaysUpdate || (flag == kUpdateIfNotInitialized && !initialized))) {
      // Only the primary cluster is asked to register the application; every other cluster gets 0.
      updateClusterInfo(cluster, cluster == mPrimaryCluster.load() ? registerApplication : 0, wantBlockSize, blockSize,
                        refreshCapabilities);
    }
    // The information is read whether or not a refresh ran, so it may be the cached one.
    cluster->getClusterInfo(info);
  } catch (KQException& e) {
    e.addTrace("ClusterCloud::getClusterInfo(%s,ClusterInformation&,%s)", KQStringConversion::toString(index),
               KQStringConversion::toString(static_cast<int>(flag)));
    throw;
  }
}

void ClusterCloud::getClusterInfo(ClusterInformation& info) {
  // Index -1 selects the primary cluster, always refreshed when available.
  getClusterInfo(-1, info, kAlwaysUpdate, 0, 0, nullptr, 0);
}

void ClusterCloud::GetPoolIDForWrite(KQBasicStringBuffer& poolId, KQTransactionContext& context) {
  try {
    ClusterInterface* cluster = selectClusterForWrite(0, context);
    bool refresh;
    {
      StClusterLock guard(cluster, 1);
      refresh = cluster->getAvailability() && !cluster->isInitialized();
    }
    // Only an available but uninitialized write cluster is refreshed before its pool id is read.
    if (refresh) {
      updateClusterInfo(cluster, 0, 0, nullptr, 0);
    }
    // A new cluster lock is taken for the read, because the one above was released before the
    // refresh.
    StClusterLock guard(cluster, 1);
    cluster->getPoolID(poolId);
  } catch (KQException& e) {
    e.addTrace("ClusterCloud::GetPoolIDForWrite(KQStringBuffer&)");
    throw;
  }
}
