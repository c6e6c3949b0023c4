/*
 * ZADGetRetentionClassesTransaction: reads the retention classes of the
 * cluster. Made by TransactionFactory; see ClusterTransaction for ownership.
 *
 * Thread-safety: used by one thread at a time.
 */
#ifndef ZADGETRETENTIONCLASSESTRANSACTION_H
#define ZADGETRETENTIONCLASSESTRANSACTION_H

#include "ClusterTransaction.h"
#include "KQCoreExport.h"

class AccessNode;
class Cluster;
class KQBasicStringBuffer;
class KQTransactionContext;

class KQCORE_API ZADGetRetentionClassesTransaction : public ClusterTransaction {
public:
  ZADGetRetentionClassesTransaction(Cluster* cluster, KQTransactionContext&, KQBasicStringBuffer* transactionId,
                                    AccessNode* node);
  ~ZADGetRetentionClassesTransaction() override;

  void run() override;
};

#endif
