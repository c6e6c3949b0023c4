// The cloud's storage operations, each on the cluster its strategy chooses
// and under the retry loop: exists, delete and purge, clip create and the
// profile clip.
#include <memory>

#include "CloudRetryLoop.h"
#include "ClusterCloud.h"
#include "ClusterInterface.h"
#include "KQBlobGuid.h"
#include "KQClipContext.h"
#include "KQClipGuid.h"
#include "KQError.h"
#include "KQException.h"
#include "KQLogging.h"
#include "KQStringBuffer.h"
#include "KQStringConversion.h"
#include "KQTransactionContext.h"

namespace {

const char* longText(long value) { return KQStringConversion::toString(static_cast<KQLong>(value)); }
}  // namespace

// A refresh the last attempt asked for runs at the start of the next, so
// that its own failure is that attempt's.
void ClusterCloud::refreshFederation(ClusterInterface*& pending, KQTransactionContext& context) {
  if (pending != nullptr) {
    ClusterInterface* changed = pending;
    pending = nullptr;
    updateFederationVersion(changed, context);
  }
}

// ---- Exists -----------------------------------------------------------------------------

bool ClusterCloud::blobExists(KQClipGuid& clipId, KQBlobGuid& blobId) {
  const auto traceLine = [&] {
    return KQStringBuffer(0, "ClusterCloud::blobExists(%s,%s)", KQStringConversion::toString(clipId.toString()),
                          KQStringConversion::toString(blobId.toString()));
  };
  KQTransactionContext context("blobExists-UpdatedLater");
  const bool askEach = GetMulticlusterFailover() != 0 && GetMulticlusterExistsStrategy() == kReplicationStrategy;
  return runRetried("blobexists", KQLogging::RETRY, traceLine, [&](CloudRetryLoop& loop) {
    int position = 0;
    ClusterInterface* refresh = nullptr;
    for (;;) {
      ClusterInterface* cluster = nullptr;
      try {
        refreshFederation(refresh, context);
        cluster = selectClusterForExists(position);
        // The positions end with the list, where choosing fails.
        while (!cluster->blobExists(clipId, blobId, context)) {
          if (!askEach) {
            return false;
          }
          ++position;
          try {
            cluster = selectClusterForExists(position);
          } catch (KQOutOfMemException&) {
            throw;
          } catch (KQException&) {
            return false;
          }
        }
        return true;
      } catch (KQOutOfMemException&) {
        throw;
      } catch (KQException& e) {
        if (cluster != nullptr && loop.refreshesFederation(e)) {
          refresh = cluster;
          continue;
        }
        loop.failedRedirectAfterPause(e, context);
      }
    }
  });
}

bool ClusterCloud::blobExists(KQClipGuid& clipId) {
  KQBlobGuid clipItself;
  return blobExists(clipId, clipItself);
}

// ---- Delete and purge -----------------------------------------------------------------

int ClusterCloud::deleteBlob(KQClipGuid& clipId, KQBasicStringBuffer& reason, long options) {
  KQStringBuffer line(0, "ClusterCloud::DeleteBlob(%s,%s,%s)", KQStringConversion::toString(clipId.toString()),
                      KQStringConversion::toString(&reason), longText(options));
  KQBlobGuid clipItself;
  return removeFromClusters(kDeleteRemoval, clipId, clipItself, nullptr, &reason, options, line.toStringConst());
}

int ClusterCloud::purgeBlob(KQClipGuid& clipId, KQBlobGuid& blobId, KQBasicStringBuffer* refId,
                            KQBasicStringBuffer* reason, long options) {
  KQStringBuffer line(0, "ClusterCloud::purgeBlob(%s,%s,%s,%s,%s)", KQStringConversion::toString(clipId.toString()),
                      KQStringConversion::toString(blobId.toString()), KQStringConversion::toString(refId),
                      KQStringConversion::toString(reason), longText(options));
  return removeFromClusters(kPurgeRemoval, clipId, blobId, refId, reason, options, line.toStringConst());
}

int ClusterCloud::purgeBlob(KQClipGuid& clipId) {
  KQBlobGuid clipItself;
  return purgeBlob(clipId, clipItself, nullptr, nullptr, 0);
}

// Each position gets a loop of its own. A cluster that does not hold the
// object is passed over; any other failure that outlasts the retries ends
// the operation, also after other clusters did their part: a replicating
// delete that left the object on one cluster has not succeeded.
int ClusterCloud::removeFromClusters(RemovalKind kind, KQClipGuid& clipId, KQBlobGuid& blobId,
                                     KQBasicStringBuffer* refId, KQBasicStringBuffer* reason, long options,
                                     const char* traceLine) {
  KQTransactionContext context(kind == kDeleteRemoval ? "deleteBlob-UpdatedLater" : "purgeBlob-UpdatedLater");
  const char* logName = kind == kDeleteRemoval ? "DeleteBlob" : "purgeBlob";
  std::unique_ptr<CloudRetryLoop> loop;
  try {
    int positions = 1;
    if (GetMulticlusterDeleteStrategy() == kReplicationStrategy) {
      const int clusters = GetMulticlusterDeleteClusters();
      loadClusters(clusters);
      positions = getNumClusters(clusters);
    }
    int total = 0;
    bool done = false;
    for (int position = 0; position < positions; ++position) {
      loop.reset(new CloudRetryLoop(logName, KQLogging::RETRY));
      ClusterInterface* refresh = nullptr;
      for (;;) {
        ClusterInterface* cluster = nullptr;
        bool selected = false;
        try {
          refreshFederation(refresh, context);
          cluster = selectClusterForDelete(position);
          selected = true;
          const int listed = getClusterIndex(cluster, 1);
          if (listed > position) {
            position = listed;
          }
          const int count = kind == kDeleteRemoval
                                ? cluster->deleteBlob(clipId, reason, options, context)
                                : cluster->purgeBlob(clipId, blobId, refId, reason, options, context);
          total = count + context.getNumCachedClipsDelOrPurged();
          done = true;
          break;
        } catch (KQOutOfMemException&) {
          throw;
        } catch (KQException& e) {
          const int code = e.getErrorCode();
          if (!selected) {
            // The clusters that qualify ended before the count did: what
            // was done is the result.
            if (done && dynamic_cast<KQNoPoolException*>(&e) != nullptr) {
              return total;
            }
          } else if (code == KQ_FEDERATED_VER_ERR) {
            // The cluster removed it; its answer told of a new federation.
            done = true;
            if (loop->refreshesFederation(e)) {
              refresh = cluster;
              continue;
            }
          } else if (code == KQ_FILE_NOT_STORED_ERR) {
            break;
          }
          loop->failedRedirectAfterPause(e, context);
        }
      }
    }
    if (!done) {
      KQClipNotFoundException notFound(0);
      KQ_THROW_LOGGED(notFound);
    }
    return total;
  } catch (KQException& e) {
    if (loop) {
      loop->addTrace(e, traceLine);
    } else {
      e.addTrace("%s", traceLine);
    }
    throw;
  }
}

// ---- Clip create and the profile clip ---------------------------------------------

void ClusterCloud::performClipCreateTransaction(KQClipContext& clipContext) {
  const auto traceLine = [] { return KQStringBuffer("ClusterCloud::performClipCreateTransaction(-)"); };
  runRetried("ClusterCloud::performClipCreateTransaction", KQLogging::RETRY, traceLine, [&](CloudRetryLoop& loop) {
    for (;;) {
      try {
        selectClusterForWrite(0, clipContext)->performClipCreateTransaction(clipContext);
        return;
      } catch (KQOutOfMemException&) {
        throw;
      } catch (KQException& e) {
        loop.keep(e);
        if (!e.isRetryable()) {
          loop.throwHeld();
        }
        if (e.getErrorCode() == KQ_REDIRECTED_ERR) {
          if (clipContext.hasRedirectData()) {
            // The caller follows the redirect the context holds.
            return;
          }
          throw;
        }
        loop.retry(e);
      }
    }
  });
}

// Every failure of the profile clip counts as one, out-of-memory included.
void ClusterCloud::getClip(KQClipGuid& clipId) {
  const auto traceLine = [] { return KQStringBuffer("ClusterCloud.getClip(-)"); };
  runRetried("getClip", KQLogging::RETRY, traceLine, [&](CloudRetryLoop& loop) {
    for (;;) {
      try {
        selectClusterForInfo(0)->getClip(clipId);
        return;
      } catch (KQException& e) {
        loop.failed(e);
      }
    }
  });
}

void ClusterCloud::setClip(const KQClipGuid& newClipId, const KQClipGuid& previousClipId) {
  const auto traceLine = [&] {
    return KQStringBuffer(0, "ClusterCloud.setClip(%s,%s)", KQStringConversion::toString(newClipId.toString()),
                          KQStringConversion::toString(previousClipId.toString()));
  };
  runRetried("setClip", KQLogging::RETRY, traceLine, [&](CloudRetryLoop& loop) {
    for (;;) {
      try {
        selectClusterForInfo(0)->setClip(newClipId, previousClipId);
        return;
      } catch (KQException& e) {
        loop.failed(e);
      }
    }
  });
}
