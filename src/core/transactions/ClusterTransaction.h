/*
 * ClusterTransaction: the base of every request/reply exchange with a
 * cluster. It binds the transaction to its cluster and access node, keeps
 * that node's load raised while the transaction lives, obtains the connection
 * that fits the kind of operation (pooled stream, new stream, monitoring
 * stream or datagram), gives it the cluster's time-out and authenticates it,
 * and hands it back to the connection manager when the transaction ends. It
 * also holds what every transaction does with a reply: the update of the
 * cluster from the reply's control fields, the recording of a redirect, the
 * round-trip packets and the residency time. Transactions are made by
 * TransactionFactory and owned by the caller, who deletes them through the
 * virtual destructor.
 *
 * A constructor that fails (no connection, authentication refused) still
 * gives back the load and the connection it took.
 *
 * Ownership: the cluster and the access node are not owned; a connection
 * taken from the connection manager is returned to it, one given to the
 * constructor stays the caller's.
 *
 * Thread-safety: a transaction is used by one thread at a time. It changes
 * shared cluster state only under the cluster mutex (when its lock flag says
 * so) or through the cluster's own operations, and connects to a copy of its
 * node's address taken under that mutex (replies to other transactions
 * change the node's load), not holding it while it connects.
 */
#ifndef CLUSTERTRANSACTION_H
#define CLUSTERTRANSACTION_H

#include "ConnectionManager.h"
#include "KQCoreExport.h"
#include "KQException.h"
#include "KQStringBuffer.h"

class AccessNode;
class Cluster;
class ClusterInterface;
class KQAddress;
class KQAddressArray;
class KQConnection;
class KQTransactionContext;
class NetworkPacket;
class ZADPacket;

// Raises an access node's local load by one for its scope, under the cluster
// mutex when the lock flag is set. Without a node or a cluster it does
// nothing.
class KQCORE_API StAccessNodeLoad {
public:
  StAccessNodeLoad(Cluster* cluster, AccessNode* node, unsigned char lock);
  ~StAccessNodeLoad();
  AccessNode* getNode() const { return mNode; }

  StAccessNodeLoad(const StAccessNodeLoad&) = delete;
  StAccessNodeLoad& operator=(const StAccessNodeLoad&) = delete;

private:
  AccessNode* mNode;
  Cluster* mCluster;
  unsigned char mLock;
};

class KQCORE_API ClusterTransaction {
public:
  // The kind of operation; it decides how the transaction obtains its
  // connection.
  enum OpTypeEnum {
    kOpWrite = 0,
    kOpRead = 1,
    kOpUnused = 2,        // used by no transaction
    kOpSmallRequest = 3,  // exists and the other small requests
    kOpPurge = 4,
    kOpQuery = 5,
    kOpMonitor = 6,
    kOpProbe = 7,
    kOpAuthentication = 8,  // runs on the connection it is given
    kOpClipCreate = 9
  };
  // Which round-trip packets a reply updates.
  enum CookieTypeEnum { kCookieNone = 0, kCookieClip = 1, kCookieBlob = 2, kCookieBoth = 3 };

  // Reply fields the base reads.
  static constexpr short kFedMembersCode = 159;
  static constexpr short kFederationVersionCode = 160;
  static constexpr short kBlobRoundTripCode = 163;
  static constexpr short kClipRoundTripCode = 165;
  static constexpr short kField186Code = 186;
  static constexpr short kPoolIdCode = 140;
  static constexpr short kClusterIdCode = 126;
  static constexpr short kResidencyTimeCode = 132;
  static constexpr short kNumProbeIPCode = 353;
  static constexpr short kClusterTimeCode = 339;
  // The latest cluster time a reply may set: the last millisecond of the
  // year 9999, the last that a time text shows. A later one is no clock
  // reading (carried forward by the local clock it would leave the range of
  // a long) and is passed over like a missing field.
  static constexpr KQLong kLatestClusterTimeMillis = 253402300799999LL;
  static constexpr short kMMetaVersionCode = 375;
  // Least-loaded entries read from one reply at most (fields 354 onward).
  static constexpr int kMaxLeastLoadedEntries = 64;

  // A transaction on an access node of the cluster; the id is copied (null
  // leaves it empty). A null node is an internal error.
  ClusterTransaction(OpTypeEnum op, Cluster* cluster, KQBasicStringBuffer* transactionId, AccessNode* node,
                     unsigned char lockCluster);
  // A transaction on an existing connection, which it never hands back. A
  // null connection is an internal error.
  ClusterTransaction(OpTypeEnum op, Cluster* cluster, KQConnection* connection, KQBasicStringBuffer* transactionId);

  virtual void run() = 0;
  virtual ~ClusterTransaction();

  // Applies a reply's control fields to cluster (this transaction's own when
  // null): node list or least-loaded nodes, field 186, cluster time and pool
  // id (unless the context asks for federation data only), cluster id and
  // mutable-metadata version, and the federation version and members
  // (unless the cluster overrides them). A missing field skips its step.
  // lock: take the cluster mutex (else the caller holds it).
  void UpdateCluster(NetworkPacket& reply, KQTransactionContext& context, ClusterInterface* cluster,
                     unsigned char lock);
  // Copies field 192 (the cluster to go to) or else 193 (its addresses)
  // into the context's redirect packet; false when the reply has neither.
  static bool wasRedirected(ZADPacket& reply, KQTransactionContext& context);
  // Field 165 replaces the clip context's round-trip packet (cookie types
  // clip and both), field 163 the blob context's (blob and both).
  static void updateClipBlobRTPackets(ZADPacket& reply, KQTransactionContext& clipContext,
                                      KQTransactionContext& blobContext, CookieTypeEnum cookie);
  // Stores nothing (cookie type none).
  static void updateClipBlobRTPackets(ZADPacket& reply, KQTransactionContext& context);
  // Field 132, when present, becomes the context's residency time.
  static void updateResidencyTime(ZADPacket& reply, KQTransactionContext& context);
  // Reopens the connection in hand and authenticates it again.
  void resetActiveConnection();
  // Adds the replica addresses a probe or pool-information reply lists to
  // replicas; a reply with no replica field lists none.
  template <class PoolReply>
  static void readReplicas(PoolReply& reply, KQAddressArray& replicas) {
    try {
      reply.GetReplica(replicas);
    } catch (KQRequiredPacketFieldMissingException&) {
      // A cluster without replicas may send neither replica field.
    }
  }

  OpTypeEnum getOpType() const { return mOpType; }
  Cluster* getCluster() const { return mCluster; }
  AccessNode* getAccessNode() const { return mNodeLoad.getNode(); }
  KQConnection* getConnection() const { return mConnection; }
  const KQStringBuffer& getTransactionID() const { return mTransactionID; }

  ClusterTransaction(const ClusterTransaction&) = delete;
  ClusterTransaction& operator=(const ClusterTransaction&) = delete;

protected:
  // What a failure leaving run() carries: the trace line "<name>.run" and
  // this transaction's id.
  void traceRun(KQException& failure, const char* name) const;
  // Chooses, opens, sets up and authenticates the connection for op.
  void init(OpTypeEnum op, Cluster* cluster, const KQAddress* address, KQBasicStringBuffer* transactionId);

  StConnectionReturner mReturner;
  StAccessNodeLoad mNodeLoad;
  KQConnection* mConnection;
  Cluster* mCluster;
  KQStringBuffer mTransactionID;
  OpTypeEnum mOpType;
  // Set: the transaction takes the cluster mutex around its updates; clear:
  // its creator holds it.
  unsigned char mLockCluster;

private:
  // The node steps of UpdateCluster.
  static void updateNodes(NetworkPacket& reply, ClusterInterface* target, unsigned char lock);
};

// Fills the context's clip round-trip packet from field 165 while it is
// still empty.
KQCORE_API void updateClipBlobRTPackets(ZADPacket& reply, KQTransactionContext& context);

#endif
