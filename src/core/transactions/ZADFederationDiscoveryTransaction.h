/*
 * ZADFederationDiscoveryTransaction: discovers the federation the cluster
 * belongs to. Made by TransactionFactory; see ClusterTransaction for
 * ownership.
 *
 * Thread-safety: used by one thread at a time.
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
  ZADFederationDiscoveryTransaction(Cluster* cluster, KQTransactionContext&, KQBasicStringBuffer* transactionId,
                                    AccessNode* node);
  ~ZADFederationDiscoveryTransaction() override;

  void run() override;
};

#endif
