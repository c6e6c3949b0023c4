/*
 * Runs one probe exchange and spreads its reply over the cluster, the connection manager and the
 * operation's context. run sends the request and reads a reply tied to the same transaction id,
 * lets the base UpdateCluster take its control fields, then hands it to setReplicaArray.
 * setReplicaArray reads the replica addresses before taking StClusterLock and applies them, with
 * the cluster id, segment size and clip-create flag, while the lock is held. setReplicaArrayHelper
 * applies the same fields but takes no lock, so its caller must hold the mutex when the lock flag
 * is set. The idle time and affinity level follow, each only when the reply carries its field.
 */
#include "ZADProbeTransaction.h"

#include <climits>

#include "Cluster.h"
#include "ConnectionManager.h"
#include "KQAddressArray.h"
#include "KQException.h"
#include "KQTransactionContext.h"
#include "PoolServerPacket.h"
#include "StClusterLock.h"

namespace {

const KQLong kMillisPerSecond = 1000;

}  // namespace

// mLock keeps the lock flag so that UpdateCluster and StClusterLock decide the same way whether to
// take the cluster mutex.
ZADProbeTransaction::ZADProbeTransaction(Cluster* cluster, KQTransactionContext& context,
                                         KQBasicStringBuffer* transactionId, AccessNode* node,
                                         unsigned char lockCluster)
    : ClusterTransaction(kOpProbe, cluster, transactionId, node, lockCluster), mContext(&context), mLock(lockCluster) {}

ZADProbeTransaction::~ZADProbeTransaction() {}

void ZADProbeTransaction::run() {
  try {
    ZADProbeRequest request(&mTransactionID);
    request.send(*mConnection);
    // Built with the request's id, the reply drops datagrams that answer
    // another probe.
    ZADProbeReply reply(&mTransactionID);
    reply.receive(*mConnection);
    UpdateCluster(reply, *mContext, nullptr, mLock);
    setReplicaArray(reply);
    try {
      // Only a missing-field failure is swallowed here, so a reply without a readable idle
      // time-out still completes the probe.
      if (reply.GetExists(PoolServerPacket::kIdleTimeoutCode)) {
        ConnectionManager::GetInstance()->setIdleCloseSeconds(idleCloseSecondsFor(reply.GetIdleTimeout()));
      }
    } catch (KQRequiredPacketFieldMissingException&) {
    }
    if (reply.GetExists(kAffinityLevelCode)) {
      mContext->setAccessNodeAffinityLevel(reply.GetInt(kAffinityLevelCode));
    }
  } catch (KQException& e) {
    traceRun(e, "ZADProbeTransaction");
    throw;
  }
}

// The replica addresses are read (and their hosts looked up) before the
// cluster's lock is taken.
void ZADProbeTransaction::setReplicaArray(ZADProbeReply& reply) {
  KQAddressArray replicas;
  readReplicas(reply, replicas);
  // The guard holds the mutex until the end of this scope, which covers all of applyToCluster.
  StClusterLock guard(mCluster, mLock);
  applyToCluster(reply, replicas);
}

void ZADProbeTransaction::setReplicaArrayHelper(ZADProbeReply& reply) {
  KQAddressArray replicas;
  readReplicas(reply, replicas);
  applyToCluster(reply, replicas);
}

void ZADProbeTransaction::applyToCluster(ZADProbeReply& reply, KQAddressArray& replicas) {
  ClusterInformation* information = mCluster->getClusterInfo();
  information->getReplicaAddresses() = replicas;
  // A known cluster id is kept; a probe only fills one in while the id is still empty.
  if (information->getClusterID().isEmpty() && reply.GetExists(PoolServerPacket::kClusterIdCode)) {
    reply.GetClusterID(information->getClusterID());
  }
  try {
    if (reply.GetExists(PoolServerPacket::kSegmentSizeCode)) {
      information->setSegmentSize(reply.GetSegmentSize());
    }
  } catch (KQRequiredPacketFieldMissingException&) {
  }
  // The capability is only ever switched on here; a reply reporting false leaves an earlier
  // setting as it was.
  if (reply.GetExists(kClipCreateCode) && reply.GetBool(kClipCreateCode)) {
    mCluster->setClipCreateSupported();
  }
}

// Computed in 64 bits: a peer's value must not wrap into a negative or
// arbitrary idle time.
int ZADProbeTransaction::idleCloseSecondsFor(KQLong idleTimeoutMillis) {
  // Dividing first keeps the multiplication far from overflow: 60000 ms gives 60 * 3 / 4 = 45
  // seconds, 1999 ms gives 1 * 3 / 4 = 0, and -4000 ms gives -3, which is clamped to 0.
  KQLong seconds = (idleTimeoutMillis / kMillisPerSecond) * 3 / 4;
  if (seconds < 0) {
    return 0;
  }
  return seconds > INT_MAX ? INT_MAX : static_cast<int>(seconds);
}
