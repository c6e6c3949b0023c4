/*
 * ZADFederationDiscoveryTransaction: asks an access node for the federation
 * data of its cluster, on a new authenticated stream connection. The reply's
 * federation version and member access-node lists reach the context (and
 * the version the cluster) through the cluster update. Made by
 * TransactionFactory; see ClusterTransaction for ownership.
 *
 * Thread-safety: used by one thread at a time; the cluster is updated under
 * its mutex.
 */
#ifndef ZADFEDERATIONDISCOVERYTRANSACTION_H
#define ZADFEDERATIONDISCOVERYTRANSACTION_H

#include "ClusterTransaction.h"
#include "KQCoreExport.h"

class AccessNode;
class Cluster;
class KQBasicStringBuffer;
class KQTransactionContext;

class KQCORE_API ZADFederationDiscoveryTransaction : public ClusterTransaction {
public:
  ZADFederationDiscoveryTransaction(Cluster* cluster, KQTransactionContext& context, KQBasicStringBuffer* transactionId,
                                    AccessNode* node);
  ~ZADFederationDiscoveryTransaction() override;

  void run() override;

private:
  KQTransactionContext* mContext;
};

#endif
