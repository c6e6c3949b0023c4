/*
 * ZADGetPoolInfoTransaction: reads the pool information and registers the
 * application. Made by TransactionFactory; see ClusterTransaction for
 * ownership.
 *
 * Thread-safety: used by one thread at a time.
 */
#ifndef ZADGETPOOLINFOTRANSACTION_H
#define ZADGETPOOLINFOTRANSACTION_H

#include "ClusterTransaction.h"
#include "KQCoreExport.h"

class AccessNode;
class Cluster;
class KQBasicStringBuffer;
class KQTransactionContext;

class KQCORE_API ZADGetPoolInfoTransaction : public ClusterTransaction {
public:
  ZADGetPoolInfoTransaction(Cluster* cluster, KQTransactionContext&, KQBasicStringBuffer* transactionId,
                            unsigned char wantBlockSize, unsigned char lockCluster, AccessNode* node,
                            unsigned char refreshCapabilities);
  ~ZADGetPoolInfoTransaction() override;

  void run() override;
};

#endif
