/*
 * ZADExistsBlobTransaction: tests whether a clip or blob exists on the
 * cluster. Made by TransactionFactory; see ClusterTransaction for ownership.
 *
 * Thread-safety: used by one thread at a time.
 */
#ifndef ZADEXISTSBLOBTRANSACTION_H
#define ZADEXISTSBLOBTRANSACTION_H

#include "ClusterTransaction.h"
#include "KQCoreExport.h"

class AccessNode;
class Cluster;
class KQBasicStringBuffer;
class KQTransactionContext;

class KQCORE_API ZADExistsBlobTransaction : public ClusterTransaction {
public:
  ZADExistsBlobTransaction(Cluster* cluster, KQTransactionContext&, KQBasicStringBuffer* transactionId,
                           AccessNode* node);
  ~ZADExistsBlobTransaction() override;

  void run() override;
};

#endif
