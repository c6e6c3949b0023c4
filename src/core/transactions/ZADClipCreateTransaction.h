/*
 * ZADClipCreateTransaction: has the cluster create a clip and returns its
 * reference id. Made by TransactionFactory; see ClusterTransaction for
 * ownership.
 *
 * Thread-safety: used by one thread at a time.
 */
#ifndef ZADCLIPCREATETRANSACTION_H
#define ZADCLIPCREATETRANSACTION_H

#include "ClusterTransaction.h"
#include "KQCoreExport.h"

class AccessNode;
class Cluster;
class KQBasicStringBuffer;
class KQClipContext;

class KQCORE_API ZADClipCreateTransaction : public ClusterTransaction {
public:
  ZADClipCreateTransaction(Cluster* cluster, KQClipContext&, KQBasicStringBuffer* transactionId, AccessNode* node);
  ~ZADClipCreateTransaction() override;

  void run() override;
};

#endif
