/*
 * ZADSetProfileClipTransaction: replaces the id of the profile's clip. Made by
 * TransactionFactory; see ClusterTransaction for ownership.
 *
 * Thread-safety: used by one thread at a time.
 */
#ifndef ZADSETPROFILECLIPTRANSACTION_H
#define ZADSETPROFILECLIPTRANSACTION_H

#include "ClusterTransaction.h"
#include "KQClipGuid.h"
#include "KQCoreExport.h"

class AccessNode;
class Cluster;
class KQBasicStringBuffer;
class KQTransactionContext;

class KQCORE_API ZADSetProfileClipTransaction : public ClusterTransaction {
public:
  ZADSetProfileClipTransaction(Cluster* cluster, const KQClipGuid&, KQTransactionContext&,
                               KQBasicStringBuffer* transactionId, AccessNode* node);
  ~ZADSetProfileClipTransaction() override;

  void run() override;
};

#endif
