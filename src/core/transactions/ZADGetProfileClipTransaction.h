/*
 * ZADGetProfileClipTransaction: reads the id of the profile's clip. Made by
 * TransactionFactory; see ClusterTransaction for ownership.
 *
 * Thread-safety: used by one thread at a time.
 */
#ifndef ZADGETPROFILECLIPTRANSACTION_H
#define ZADGETPROFILECLIPTRANSACTION_H

#include "ClusterTransaction.h"
#include "KQCoreExport.h"

class AccessNode;
class Cluster;
class KQBasicStringBuffer;
class KQTransactionContext;

class KQCORE_API ZADGetProfileClipTransaction : public ClusterTransaction {
public:
  ZADGetProfileClipTransaction(Cluster* cluster, KQTransactionContext&, KQBasicStringBuffer* transactionId,
                               AccessNode* node);
  ~ZADGetProfileClipTransaction() override;

  void run() override;
};

#endif
