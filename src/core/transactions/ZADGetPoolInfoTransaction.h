/*
 * ZADGetPoolInfoTransaction: fetches a cluster's pool information (capacity,
 * free space, identity, pool version, replicas, capability document, block
 * size) on a new, authenticated stream connection, and can register the
 * application with the cluster (host, operating system, SDK version,
 * application name and version). Made by TransactionFactory; see
 * ClusterTransaction for ownership.
 *
 * Thread-safety: used by one thread at a time; the cluster is updated under
 * its mutex when the lock flag is set.
 */
#ifndef ZADGETPOOLINFOTRANSACTION_H
#define ZADGETPOOLINFOTRANSACTION_H

#include "ClusterTransaction.h"
#include "KQCoreExport.h"
#include "KQStringBuffer.h"

class AccessNode;
class Cluster;
class KQAddressArray;
class KQBasicStringBuffer;
class KQTransactionContext;
class ZADGetPoolInfoReply;

class KQCORE_API ZADGetPoolInfoTransaction : public ClusterTransaction {
public:
  // Registration fields of the request, and reply fields read here besides
  // those of the packet family.
  static constexpr short kHostNameCode = 181;
  static constexpr short kOperatingSystemCode = 182;
  static constexpr short kSDKVersionCode = 183;
  static constexpr short kApplicationNameCode = 184;
  static constexpr short kApplicationVersionCode = 185;
  static constexpr short kBlockSizeCode = 190;
  static constexpr const char* kOperatingSystem = "Linux";

  ZADGetPoolInfoTransaction(Cluster* cluster, KQTransactionContext& context, KQBasicStringBuffer* transactionId,
                            unsigned char wantBlockSize, unsigned char lockCluster, AccessNode* node,
                            unsigned char refreshCapabilities);
  ~ZADGetPoolInfoTransaction() override;

  // Fills the registration fields the request will carry.
  void initApplicationRegistration();
  // Sends the request and applies the reply. KQFederationVersionException
  // when the reply reported a new federation version (the cluster is
  // updated, its information is not).
  void run() override;
  // Capacity and free space, the identity texts while they are empty, the
  // replicas, and the capability document when asked to refresh it or none
  // is held. Caller holds the cluster mutex when the lock flag is set.
  void updateClusterInfo(ZADGetPoolInfoReply& reply);

private:
  // Caller holds the cluster mutex when the lock flag is set.
  void applyToCluster(ZADGetPoolInfoReply& reply, KQAddressArray& replicas);

  KQStringBuffer mHostName;
  KQStringBuffer mOperatingSystem;
  KQStringBuffer mSDKVersion;
  KQStringBuffer mApplicationName;
  KQStringBuffer mApplicationVersion;
  KQTransactionContext* mContext;
  unsigned char mWantBlockSize;
  unsigned char mLock;
  unsigned char mRefreshCapabilities;
};

#endif
