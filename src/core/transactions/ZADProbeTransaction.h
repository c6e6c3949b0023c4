/*
 * ZADProbeTransaction: one UDP probe of an access node. The reply refreshes
 * the cluster's nodes, loads, time, identity and federation data (through
 * the transaction base), its replica addresses, segment size and clip-create
 * capability, the connection manager's idle time and the operation's
 * access-node affinity level. Probe replies are unauthenticated: only a
 * datagram from the probed node (the socket is connected to it) that echoes
 * the request's transaction id, or carries none, is taken. Made by
 * TransactionFactory; see ClusterTransaction for ownership.
 *
 * Thread-safety: used by one thread at a time; the cluster is updated under
 * its mutex when the lock flag is set.
 */
#ifndef ZADPROBETRANSACTION_H
#define ZADPROBETRANSACTION_H

#include "ClusterTransaction.h"
#include "KQCoreExport.h"
#include "KQLong.h"

class AccessNode;
class Cluster;
class KQAddressArray;
class KQBasicStringBuffer;
class KQTransactionContext;
class ZADProbeReply;

class KQCORE_API ZADProbeTransaction : public ClusterTransaction {
public:
  // Reply fields read here besides those of the packet family.
  static constexpr short kClipCreateCode = 145;
  static constexpr short kAffinityLevelCode = 104;

  ZADProbeTransaction(Cluster* cluster, KQTransactionContext& context, KQBasicStringBuffer* transactionId,
                      AccessNode* node, unsigned char lockCluster);
  ~ZADProbeTransaction() override;

  void run() override;
  // The reply's replicas, cluster id (while none is known), segment size
  // and clip-create capability into the cluster, under its mutex when the
  // lock flag is set.
  void setReplicaArray(ZADProbeReply& reply);
  void setReplicaArrayHelper(ZADProbeReply& reply);

  // The connection manager's idle time for an idle time-out the cluster
  // reported: three quarters of it in whole seconds, kept within 0 and the
  // largest int whatever the peer sent.
  static int idleCloseSecondsFor(KQLong idleTimeoutMillis);

private:
  // Caller holds the cluster mutex when the lock flag is set.
  void applyToCluster(ZADProbeReply& reply, KQAddressArray& replicas);

  KQTransactionContext* mContext;
  unsigned char mLock;
};

#endif
