/*
 * ZADSetProfileClipTransaction: tells the cluster the new profile clip id of
 * the authenticated application profile, naming the one it replaces, on a
 * new authenticated stream connection. Only status 0 is a success. Made by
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
  ZADSetProfileClipTransaction(Cluster* cluster, const KQClipGuid& newClipId, KQTransactionContext& context,
                               KQBasicStringBuffer* transactionId, AccessNode* node);
  ~ZADSetProfileClipTransaction() override;

  // The profile clip being replaced (empty until set).
  void setPreviousClip(const KQClipGuid& previousClipId) { mPreviousClipId = previousClipId; }
  void run() override;

private:
  KQTransactionContext* mContext;
  KQClipGuid mNewClipId;
  KQClipGuid mPreviousClipId;
};

#endif
