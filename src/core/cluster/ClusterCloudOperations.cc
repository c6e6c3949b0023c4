// The cloud's storage operations, each on the cluster its strategy chooses
// and under the retry loop: write (rewound for each retry, fanned out under
// the replicating strategy), read (resumed where a failed attempt stopped,
// failing over between clusters), exists, delete and purge, clip create and
// the profile clip.
#include <memory>

#include "CloudRetryLoop.h"
#include "ClusterCloud.h"
#include "ClusterInterface.h"
#include "KQBasicGenericStream.h"
#include "KQBlobGuid.h"
#include "KQClipContext.h"
#include "KQClipGuid.h"
#include "KQError.h"
#include "KQException.h"
#include "KQHashMap.h"
#include "KQLogging.h"
#include "KQObjectGuid.h"
#include "KQPipedReadWriteStream.h"
#include "KQStringBuffer.h"
#include "KQStringConversion.h"
#include "KQTagContext.h"
#include "KQTransactionContext.h"
#include "StCriticalSection.h"
#include "ZADReadBlobTransaction.h"

namespace {

// A read restarted this often in a row on one cluster ends with the kept
// failure.
const int kMaxRestartsInARow = 3;
// The round-trip data reason of a read asked again.
const short kRetriedReadReason = 1;
// Code of a migration failure met by a fan-out stream: a redirect at a
// target, which a retry here cannot follow.
const int kPipedWriteRedirected = -100001;
// Read options of a fan-out's read-back: none, so that the read digests the
// blob from its start and checks it. A write's options mean other things
// by the same bits (0x10 is the write's client-id flag and the read's
// "no digest from the start").
const long kWholeBlobDigested = 0;

const char* longText(long value) { return KQStringConversion::toString(static_cast<KQLong>(value)); }

// Back at the write's start: rewound to the mark, or never moved.
bool rewound(KQBasicGenericStream* stream, bool marked, KQLong start) {
  if (marked) {
    try {
      stream->resetMark();
      return true;
    } catch (KQMarkRequiredException&) {
      // Fall through to the position test.
    }
  }
  return stream->GetStreamPos() == start;
}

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

// ---- Write ------------------------------------------------------------------------------

long ClusterCloud::writeBlob(KQBasicGenericStream* stream, KQBasicStringBuffer* refId,
                             KQBasicStringBuffer* discriminator, int size, long options, KQObjectGuid& id,
                             long createTime, KQClipContext& clipContext, KQTagContext& tagContext,
                             const KQHashMap* map1, const KQHashMap* map2, const KQHashMap* map3) {
  const auto traceLine = [&] {
    return KQStringBuffer(0, "ClusterCloud::writeBlob(stream,%s,%s,%s,%s,%s,%s,-,-,-,-)",
                          KQStringConversion::toString(refId), KQStringConversion::toString(discriminator),
                          KQStringConversion::toString(size), longText(options),
                          KQStringConversion::toString(id.toString()), longText(createTime));
  };
  clipContext.clearSPOFRoundTripPacket();
  tagContext.clearSPOFRoundTripPacket();
  tagContext.clearDigestContext();
  const int strategy = GetMulticlusterWriteStrategy();
  const int writeClusters = GetMulticlusterWriteClusters();
  return runRetried("writeblob", KQLogging::RETRY, traceLine, [&](CloudRetryLoop& loop) {
    if (strategy == kReplicationStrategy) {
      loadClusters(writeClusters);
    }
    bool marked = true;
    try {
      stream->SetMark();
    } catch (KQException&) {
      marked = false;
    }
    const KQLong start = stream->GetStreamPos();
    long written = -1;
    bool firstWritten = false;
    ClusterInterface* refresh = nullptr;
    for (;;) {
      ClusterInterface* cluster = nullptr;
      try {
        refreshFederation(refresh, tagContext);
        cluster = selectClusterForWrite(0, clipContext);
        const KQHashMap* metadata = map1;
        if (id.isClipID()) {
          const KQHashMap* current = updateMMDIfNeeded(cluster, map1, clipContext);
          if (current != nullptr) {
            metadata = current;
          }
        }
        if (!firstWritten) {
          // The cloud migrates the clip's tags when the cluster must
          // collocate them first.
          written = cluster->writeBlob(stream, refId, discriminator, size, options, id, createTime, clipContext,
                                       tagContext, this, metadata, map2, map3);
          firstWritten = true;
        }
        if (strategy == kReplicationStrategy) {
          // The copies take the byte count the first write stored, not the
          // caller's size argument, which may say "unknown" or a segment
          // mode and holds 32 bits only.
          fanOut(cluster, id, refId, written, clipContext, tagContext, metadata, map2);
        }
        return written;
      } catch (KQOutOfMemException&) {
        throw;
      } catch (KQException& e) {
        if (cluster != nullptr && loop.refreshesFederation(e)) {
          if (!firstWritten && !rewound(stream, marked, start)) {
            throw;
          }
          refresh = cluster;
          continue;
        }
        loop.keep(e);
        if (!e.isRetryable()) {
          loop.throwHeld();
        }
        // The next attempt sends the data again from its start.
        if (!firstWritten && !rewound(stream, marked, start)) {
          loop.throwHeld();
        }
        if (!loop.followRedirect(e, tagContext)) {
          loop.retry(e);
        }
      }
    }
  });
}

void ClusterCloud::fanOut(ClusterInterface* source, KQObjectGuid& id, KQBasicStringBuffer* refId, KQLong size,
                          KQClipContext& clipContext, KQTagContext& tagContext, const KQHashMap* map1,
                          const KQHashMap* map2) {
  ArrayTemplate<ClusterInterface> targets(0);
  {
    StCriticalSection guard(&mMutex);
    int count = mClusters.size();
    getClusterList(targets, count, GetMulticlusterWriteClusters(), 1);
  }
  if (targets.size() == 0) {
    return;
  }
  KQClipGuid clipId;
  KQBlobGuid blobId;
  if (id.isBlobID()) {
    blobId = KQBlobGuid(id.toString());
  } else {
    clipId = KQClipGuid(id.toString());
  }
  KQStringBuffer reference(refId != nullptr ? refId->toStringConst() : "");
  const KQHashMap none;
  KQPipedReadWriteStream* pipe =
      new KQPipedReadWriteStream(KQPipedReadWriteStream::kCloudBufferSize, targets, id, reference, size, clipContext,
                                 tagContext, map1 != nullptr ? *map1 : none, map2 != nullptr ? *map2 : none);
  try {
    source->readBlob(pipe, clipId, blobId, 0, -1, size, kWholeBlobDigested, clipContext, tagContext);
    pipe->requireCopied();
  } catch (KQException&) {
    try {
      pipe->close();
    } catch (KQException&) {
      // The read's failure is the one reported.
    }
    throw;
  }
  pipe->close();
}

const KQHashMap* ClusterCloud::updateMMDIfNeeded(const ClusterInterface* target, const KQHashMap* map,
                                                 const KQClipContext& clipContext) {
  const ClusterInterface* origin = clipContext.getOrigClusterPtr();
  if (map != nullptr || origin == nullptr || origin == target) {
    return nullptr;
  }
  return clipContext.getCurrentMutableMetadata();
}

// ---- Read -------------------------------------------------------------------------------

void ClusterCloud::readBlob(KQBasicGenericStream* out, KQClipGuid& clipId, KQBlobGuid& blobId,
                            KQClipContext& clipContext, KQTagContext& tagContext, long offset, long length,
                            long blobSize, long options) {
  const auto traceLine = [&] {
    return KQStringBuffer(0, "ClusterCloud::readBlob(KQBasicGenericStream*,%s,%s,%s,%s,%s,%s)",
                          KQStringConversion::toString(clipId.toString()),
                          KQStringConversion::toString(blobId.toString()), longText(offset), longText(length),
                          longText(blobSize), longText(options));
  };
  // A window over the whole blob is a whole read, also for the attempts
  // that resume a broken one: each is checked against the blob's address.
  if (ZADReadBlobTransaction::coversWholeBlob(offset, length, blobSize)) {
    options &= ~ZADReadBlobTransaction::kNoDigestFromStartOption;
  }
  clipContext.clearSPOFRoundTripPacket();
  tagContext.clearSPOFRoundTripPacket();
  tagContext.clearDigestContext();
  const bool failOver = GetMulticlusterFailover() != 0 && GetMulticlusterReadStrategy() == kReplicationStrategy;
  runRetried("readblob", KQLogging::RETRY, traceLine, [&](CloudRetryLoop& loop) {
    long from = offset;
    long remaining = length;
    int position = 0;
    bool originTaken = false;
    bool originLast = false;
    ClusterInterface* refresh = nullptr;
    ClusterInterface* restartedOn = nullptr;
    int restartsInARow = 0;
    for (;;) {
      const KQLong before = out->GetStreamPos();
      ClusterInterface* cluster = nullptr;
      try {
        refreshFederation(refresh, tagContext);
        if (originLast) {
          position = 0;
          originLast = false;
        }
        cluster = selectClusterForRead(position);
        ClusterInterface* origin = clipContext.getOrigClusterPtr();
        if (origin != nullptr && origin != cluster && !originTaken) {
          cluster = origin;
          originTaken = true;
          originLast = true;
        }
        cluster->readBlob(out, clipId, blobId, from, remaining, blobSize, options, clipContext, tagContext);
        return;
      } catch (KQOutOfMemException&) {
        throw;
      } catch (KQException& e) {
        const int code = e.getErrorCode();
        // What the failed attempt delivered stays delivered: the next one
        // asks for the rest. A read of a given length that got all of it
        // is complete; asking for the 0 bytes left would read to the end.
        const long delivered = static_cast<long>(out->GetStreamPos() - before);
        from += delivered;
        bool complete = false;
        if (remaining >= 1) {
          remaining -= delivered;
          complete = remaining <= 0;
        }
        auto restart = [&] {
          loop.freeRetry();
          if (cluster == restartedOn) {
            if (++restartsInARow >= kMaxRestartsInARow) {
              loop.throwHeld();
            }
          } else {
            restartedOn = cluster;
            restartsInARow = 1;
          }
          tagContext.clearDigestContext();
          try {
            out->resetMark();
          } catch (KQMarkRequiredException&) {
            loop.throwHeld();
          }
          if (clipContext.isGStreamKQTempStreamType()) {
            out->GetInfo()->mStreamLen = 0;
          }
          clipContext.setRoundTripDataReason(kRetriedReadReason);
          tagContext.setRoundTripDataReason(kRetriedReadReason);
          from = offset;
          remaining = length;
        };
        if (cluster != nullptr && loop.refreshesFederation(e)) {
          if (complete) {
            return;
          }
          refresh = cluster;
          continue;
        }
        if (code == KQ_FILE_NOT_STORED_ERR) {
          if (!failOver) {
            throw;
          }
          // Not stored there: the next cluster, without using an attempt.
          // The positions end with the list, where choosing fails.
          loop.keep(e, true);
          ++position;
          continue;
        }
        const bool heldApart = loop.holds(KQ_FILE_NOT_STORED_ERR) || loop.holds(KQ_BLOBIDMISMATCH_ERR);
        const bool replaces = (code == KQ_BLOBIDMISMATCH_ERR && !loop.holds(KQ_FILE_NOT_STORED_ERR)) ||
                              (e.getErrorClass() == KQException::kErrorClassServer && !e.isRetryable() && !heldApart) ||
                              code == KQ_INVALID_FEDERATION_ERR || code == KQ_FEDERATED_VER_ERR;
        loop.keep(e, replaces);
        if (code == KQ_BLOBIDMISMATCH_ERR || (code == KQ_MIGRATION_ERR && e.isRetryable())) {
          restart();
          continue;
        }
        if (!e.isRetryable()) {
          if (code == kPipedWriteRedirected) {
            throw;
          }
          loop.throwHeld();
        }
        if (complete) {
          return;
        }
        if (!loop.followRedirect(e, tagContext)) {
          loop.retry(e);
        }
      }
    }
  });
}

void ClusterCloud::readBlob(KQBasicGenericStream* out, KQClipGuid& clipId, KQClipContext& clipContext,
                            KQTagContext& tagContext) {
  KQBlobGuid descriptor;
  readBlob(out, clipId, descriptor, clipContext, tagContext, 0, -1, -1, 0);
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
      const int cachedBefore = context.getNumCachedClipsDelOrPurged();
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
            // Asked again after a federation change, a cluster that removed
            // the object before it told of the change holds it no more.
            if (context.getNumCachedClipsDelOrPurged() > cachedBefore) {
              total = context.getNumCachedClipsDelOrPurged();
              done = true;
            }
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
