/*
 * ZADQueryTransaction: sends a time-range query and fetches its results. Made
 * by TransactionFactory; see ClusterTransaction for ownership.
 *
 * Thread-safety: used by one thread at a time.
 */
#ifndef ZADQUERYTRANSACTION_H
#define ZADQUERYTRANSACTION_H

#include "ClusterTransaction.h"
#include "KQCoreExport.h"

class AccessNode;
class Cluster;
class KQBasicStringBuffer;

class KQCORE_API ZADQueryTransaction : public ClusterTransaction {
public:
  ZADQueryTransaction(Cluster* cluster, KQBasicStringBuffer* transactionId, AccessNode* node);
  ~ZADQueryTransaction() override;

  void run() override;
};

#endif
