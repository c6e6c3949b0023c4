/*
 * ZADPurgeBlobTransaction: deletes a clip or purges a blob on the cluster.
 * Made by TransactionFactory; see ClusterTransaction for ownership.
 *
 * Thread-safety: used by one thread at a time.
 */
#ifndef ZADPURGEBLOBTRANSACTION_H
#define ZADPURGEBLOBTRANSACTION_H

#include "ClusterTransaction.h"
#include "KQCoreExport.h"

class AccessNode;
class Cluster;
class KQBasicStringBuffer;
class KQTransactionContext;

class KQCORE_API ZADPurgeBlobTransaction : public ClusterTransaction {
public:
  ZADPurgeBlobTransaction(Cluster* cluster, KQTransactionContext&, KQBasicStringBuffer* transactionId,
                          AccessNode* node);
  ~ZADPurgeBlobTransaction() override;

  void run() override;
};

#endif
