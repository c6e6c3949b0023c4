/*
 * MonitorEventTransaction: registers for a cluster's events and delivers them
 * on a dispatcher thread. Made by TransactionFactory; see ClusterTransaction
 * for ownership.
 *
 * Thread-safety: used by one thread at a time.
 */
#ifndef MONITOREVENTTRANSACTION_H
#define MONITOREVENTTRANSACTION_H

#include "ClusterTransaction.h"
#include "KQCoreExport.h"

class AccessNode;
class Cluster;
class KQBasicStringBuffer;
class KQTransactionContext;

class KQCORE_API MonitorEventTransaction : public ClusterTransaction {
public:
  MonitorEventTransaction(Cluster* cluster, KQTransactionContext&, KQBasicStringBuffer* transactionId,
                          AccessNode* node);
  ~MonitorEventTransaction() override;

  void run() override;
};

#endif
