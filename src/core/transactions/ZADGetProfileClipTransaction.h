/*
 * ZADGetProfileClipTransaction: reads the id of the profile clip the cluster
 * keeps for the authenticated application profile, on a new authenticated
 * stream connection. A cluster without one answers status 2
 * (KQProfileClipIDNotFoundException); only status 0 is a success. Made by
 * TransactionFactory; see ClusterTransaction for ownership.
 *
 * Thread-safety: used by one thread at a time.
 */
#ifndef ZADGETPROFILECLIPTRANSACTION_H
#define ZADGETPROFILECLIPTRANSACTION_H

#include "ClusterTransaction.h"
#include "KQClipGuid.h"
#include "KQCoreExport.h"

class AccessNode;
class Cluster;
class KQBasicStringBuffer;
class KQTransactionContext;

class KQCORE_API ZADGetProfileClipTransaction : public ClusterTransaction {
public:
  ZADGetProfileClipTransaction(Cluster* cluster, KQTransactionContext& context, KQBasicStringBuffer* transactionId,
                               AccessNode* node);
  ~ZADGetProfileClipTransaction() override;

  void run() override;
  // Copies the id the last run read (empty before one).
  void getClip(KQClipGuid& out) const { out = mClipId; }

private:
  KQClipGuid mClipId;
};

#endif
