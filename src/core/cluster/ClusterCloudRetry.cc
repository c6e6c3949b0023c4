// The cloud's retry discipline and the refreshes of cluster information
// that run under it.
#include "CloudClusterText.h"
#include "CloudRetryLoop.h"
#include "ClusterCloud.h"
#include "ClusterInformation.h"
#include "ClusterInterface.h"
#include "KQCoreClock.h"
#include "KQStringBuffer.h"
#include "KQStringConversion.h"
#include "KQTransactionContext.h"
#include "StClusterLock.h"
#include "StCriticalSection.h"

namespace {

// The first growing pause.
const int kFirstGrowingSleepMillis = 1000;
const int kMillisPerSecond = 1000;

}  // namespace

// ---- The loop ------------------------------------------------------------------------

CloudRetryLoop::CloudRetryLoop(const char* logName, KQLogging::component_t component)
    : mLogName(logName),
      mComponent(component),
      mHeld(KQException::kUnspecifiedErrorCode),
      mFailures(0),
      mRetries(0),
      mAttemptsLeft(0),
      mPause(0) {
  ClusterCloud::GetRetryParams(&mAttemptsLeft, &mPause);
  if (mAttemptsLeft < 0) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "vRetryCount >= 0");
  }
}

void CloudRetryLoop::failed(const KQException& failure) {
  const bool first = mFailures == 0;
  if (first || mHeld.hasLowerSeverity(failure)) {
    mHeld = failure;
  }
  if (!failure.isRetryable() || mAttemptsLeft == 0) {
    throwHeld();
  }
  if (KQLogging::isDebugLogging()) {
    KQStringBuffer text;
    failure.toString(text);
    KQLogging::Debug(mComponent, "retry (%s) %s because %s", KQStringConversion::toString(mFailures), mLogName,
                     KQStringConversion::removePercent(text.toStringConst()));
  }
  ++mFailures;
  if (!first) {
    mPause = ClusterCloud::getNextSleep(mPause);
    KQCoreClock::Sleep(mPause / kMillisPerSecond * kMillisPerSecond);
  }
  ++mRetries;
  --mAttemptsLeft;
}

void CloudRetryLoop::addTrace(KQException& failure, const char* line) const {
  if (mRetries == 0) {
    failure.addTrace("%s", line);
  } else {
    failure.addTrace("%s with %s retries", line, KQStringConversion::toString(mRetries));
  }
}

void CloudRetryLoop::throwHeld() const {
  KQGenericException copy(KQException::kUnspecifiedErrorCode);
  copy = mHeld;
  KQ_THROW_LOGGED(copy);
}

// ---- Pauses ------------------------------------------------------------------------------

int ClusterCloud::getNextSleep(int previous) {
  const int interval = GetRetryInterval();
  if (interval == kGrowingRetrySleep) {
    if (previous < 0) {
      return kFirstGrowingSleepMillis;
    }
    return previous > kMaxRetrySleepMillis / 2 ? kMaxRetrySleepMillis : previous * 2;
  }
  if (interval < 0) {
    KQSDKInternalException failure(0);
    KQ_THROW_LOGGED(failure);
  }
  return interval;
}

// ---- Cluster information ---------------------------------------------------------------

void ClusterCloud::updateClusterInfo(ClusterInterface* cluster, unsigned char registerApplication,
                                     unsigned char wantBlockSize, int* blockSize, unsigned char refreshCapabilities) {
  KQStringBuffer line(0, "ClusterCloud::updateClusterInfo(%s)", clusterIdText(cluster));
  try {
    CloudRetryLoop loop("Getpoolinfo", KQLogging::CORE);
    try {
      for (;;) {
        try {
          cluster->updateClusterInfo(registerApplication, wantBlockSize, blockSize, 0, 1, refreshCapabilities);
          return;
        } catch (KQOutOfMemException&) {
          throw;
        } catch (KQException& e) {
          loop.failed(e);
        }
      }
    } catch (KQOutOfMemException&) {
      throw;
    } catch (KQException& e) {
      loop.addTrace(e, line.toStringConst());
      throw;
    }
  } catch (KQSDKInternalException& e) {
    e.addTrace("%s", line.toStringConst());
    throw;
  }
}

void ClusterCloud::getClusterInfo(int index, ClusterInformation& info, UpdateFlag flag,
                                  unsigned char registerApplication, unsigned char wantBlockSize, int* blockSize,
                                  unsigned char refreshCapabilities) {
  try {
    ClusterInterface* cluster;
    {
      StCriticalSection guard(&mMutex);
      cluster = index == -1 ? getPrimaryCluster(index) : selectClusterByIndexLocked(index);
    }
    bool available;
    bool initialized = true;
    {
      StClusterLock guard(cluster, 1);
      available = cluster->getAvailability();
      if (flag == kUpdateIfNotInitialized) {
        initialized = cluster->isInitialized();
      }
    }
    if (available && (flag == kAlwaysUpdate || (flag == kUpdateIfNotInitialized && !initialized))) {
      updateClusterInfo(cluster, cluster == mPrimaryCluster.load() ? registerApplication : 0, wantBlockSize,
                        blockSize, refreshCapabilities);
    }
    cluster->getClusterInfo(info);
  } catch (KQException& e) {
    e.addTrace("ClusterCloud::getClusterInfo(%s,ClusterInformation&,%s)", KQStringConversion::toString(index),
               KQStringConversion::toString(static_cast<int>(flag)));
    throw;
  }
}

void ClusterCloud::getClusterInfo(ClusterInformation& info) { getClusterInfo(-1, info, kAlwaysUpdate, 0, 0, nullptr, 0); }

void ClusterCloud::GetPoolIDForWrite(KQBasicStringBuffer& poolId, KQTransactionContext& context) {
  try {
    ClusterInterface* cluster = selectClusterForWrite(0, context);
    bool refresh;
    {
      StClusterLock guard(cluster, 1);
      refresh = cluster->getAvailability() && !cluster->isInitialized();
    }
    if (refresh) {
      updateClusterInfo(cluster, 0, 0, nullptr, 0);
    }
    StClusterLock guard(cluster, 1);
    cluster->getPoolID(poolId);
  } catch (KQException& e) {
    e.addTrace("ClusterCloud::GetPoolIDForWrite(KQStringBuffer&)");
    throw;
  }
}
