/*
 * MonitorInfoTransaction: copies a cluster's discovery or statistics document
 * into a stream. Made by TransactionFactory; see ClusterTransaction for
 * ownership.
 *
 * Thread-safety: used by one thread at a time.
 */
#ifndef MONITORINFOTRANSACTION_H
#define MONITORINFOTRANSACTION_H

#include "ClusterTransaction.h"
#include "KQCoreExport.h"

class AccessNode;
class Cluster;
class KQBasicStringBuffer;
class KQTransactionContext;

class KQCORE_API MonitorInfoTransaction : public ClusterTransaction {
public:
  MonitorInfoTransaction(Cluster* cluster, KQTransactionContext&, KQBasicStringBuffer* transactionId, AccessNode* node);
  ~MonitorInfoTransaction() override;

  void run() override;
};

#endif
