/*
 * ZADProbeTransaction: probes a cluster over UDP for its access nodes, loads
 * and settings. Made by TransactionFactory; see ClusterTransaction for
 * ownership.
 *
 * Thread-safety: used by one thread at a time.
 */
#ifndef ZADPROBETRANSACTION_H
#define ZADPROBETRANSACTION_H

#include "ClusterTransaction.h"
#include "KQCoreExport.h"

class AccessNode;
class Cluster;
class KQBasicStringBuffer;
class KQTransactionContext;

class KQCORE_API ZADProbeTransaction : public ClusterTransaction {
public:
  ZADProbeTransaction(Cluster* cluster, KQTransactionContext&, KQBasicStringBuffer* transactionId, AccessNode* node,
                      unsigned char lockCluster);
  ~ZADProbeTransaction() override;

  void run() override;
};

#endif
