/*
 * Fetches pool information and applies it. run sends the request with whichever registration
 * strings initApplicationRegistration filled, then runs UpdateCluster, then optionally stores the
 * block size in the context. It then looks up the replicas and applies them with the rest of the
 * cluster information while StClusterLock holds the cluster. updateClusterInfo applies a reply the
 * same way without taking the lock, for callers that already hold it. mLock governs both
 * UpdateCluster and the guard.
 */
#include "ZADGetPoolInfoTransaction.h"

#include "Cluster.h"
#include "KQAddressArray.h"
#include "KQCore.h"
#include "KQException.h"
#include "KQTransactionContext.h"
#include "NetworkPacket.h"
#include "PoolClientPacket.h"
#include "StClusterLock.h"

ZADGetPoolInfoTransaction::ZADGetPoolInfoTransaction(Cluster* cluster, KQTransactionContext& context,
                                                     KQBasicStringBuffer* transactionId, unsigned char wantBlockSize,
                                                     unsigned char lockCluster, AccessNode* node,
                                                     unsigned char refreshCapabilities)
    : ClusterTransaction(kOpSmallRequest, cluster, transactionId, node, lockCluster),
      mContext(&context),
      mWantBlockSize(wantBlockSize),
      mLock(lockCluster),
      mRefreshCapabilities(refreshCapabilities) {}

ZADGetPoolInfoTransaction::~ZADGetPoolInfoTransaction() {}

// run sends only the fields that are non-empty, so only what is filled here can reach the cluster.
void ZADGetPoolInfoTransaction::initApplicationRegistration() {
  mHostName.strcpy(NetworkPacket::GetHostName());
  mOperatingSystem.strcpy(kOperatingSystem);
  mSDKVersion.strcpy(KQCore::kSDKVersion);
  KQCore::GetApplicationName(mApplicationName);
  KQCore::GetApplicationVersion(mApplicationVersion);
}

void ZADGetPoolInfoTransaction::run() {
  try {
    ZADGetPoolInfoRequest request(&mTransactionID);
    const struct {
      short code;
      KQStringBuffer* value;
    } registration[] = {{kHostNameCode, &mHostName},
                        {kOperatingSystemCode, &mOperatingSystem},
                        {kSDKVersionCode, &mSDKVersion},
                        {kApplicationNameCode, &mApplicationName},
                        {kApplicationVersionCode, &mApplicationVersion}};
    // Empty values are left out of the request. For example, with no application name set, field
    // 184 is not stored.
    for (const auto& field : registration) {
      if (!field.value->isEmpty()) {
        request.store(field.code, field.value);
      }
    }
    request.send(*mConnection);
    ZADGetPoolInfoReply reply(&mTransactionID);
    reply.receive(*mConnection);
    reply.checkControl();
    UpdateCluster(reply, *mContext, nullptr, mLock);
    // Thrown before the block size and cluster information are touched, so neither is applied from
    // this reply.
    if (mContext->isFedUpdateRequired()) {
      KQFederationVersionException failure(0);
      KQThrowLogged(failure, __FILE__, __LINE__);
    }
    // The flag is cleared once the size is taken, so a later run of this object does not read it
    // again.
    if (mWantBlockSize && reply.GetExists(kBlockSizeCode)) {
      mContext->setServerBlockSize(reply.GetInt(kBlockSizeCode));
      mWantBlockSize = 0;
    }
    // The replicas are read (their hosts looked up) before the lock is taken.
    KQAddressArray replicas;
    readReplicas(reply, replicas);
    // The guard lasts until the end of the try block and is released on an exception too. This
    // keeps host lookups outside the locked section.
    StClusterLock guard(mCluster, mLock);
    applyToCluster(reply, replicas);
  } catch (KQException& e) {
    traceRun(e, "ZADGetPoolInfoTransaction");
    throw;
  }
}

void ZADGetPoolInfoTransaction::updateClusterInfo(ZADGetPoolInfoReply& reply) {
  KQAddressArray replicas;
  readReplicas(reply, replicas);
  applyToCluster(reply, replicas);
}

void ZADGetPoolInfoTransaction::applyToCluster(ZADGetPoolInfoReply& reply, KQAddressArray& replicas) {
  ClusterInformation* information = mCluster->getClusterInfo();
  information->setCapacity(reply.GetCapacity());
  information->setFreeSpace(reply.GetBytesFree());
  // Identity texts are filled only while empty, so the first values received stay in place.
  if (information->getClusterID().isEmpty() && reply.GetExists(PoolClientPacket::kClusterIdCode)) {
    reply.GetClusterID(information->getClusterID());
  }
  if (information->getClusterName().isEmpty() && reply.GetExists(PoolClientPacket::kClusterNameCode)) {
    reply.GetClusterName(information->getClusterName());
  }
  if (information->getPoolVersion().isEmpty() && reply.GetExists(PoolClientPacket::kPoolVersionCode)) {
    reply.GetPoolVersion(information->getPoolVersion());
  }
  // The replica list is replaced as a whole, not merged.
  information->getReplicaAddresses() = replicas;
  // A capability document is read only when a refresh is asked for or none is held. A zero-length
  // document is ignored.
  if ((mRefreshCapabilities || !information->hasCapabilityDocument()) &&
      reply.GetExists(PoolClientPacket::kCapabilitiesCode)) {
    int length = reply.GetDataLen(PoolClientPacket::kCapabilitiesCode);
    if (length >= 1) {
      information->UpdateCapabilities(reinterpret_cast<const char*>(reply.GetData(PoolClientPacket::kCapabilitiesCode)),
                                      length);
    }
  }
}
