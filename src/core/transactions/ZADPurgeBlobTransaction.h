/*
 * ZADPurgeBlobTransaction: purges one blob of a clip (purge flag 1) or
 * deletes a clip with an audit reason (purge flag 0, an empty blob id) on one
 * cluster, on a pooled authenticated stream connection. The result is the
 * count the cluster reports. Made by TransactionFactory; see
 * ClusterTransaction for ownership.
 *
 * A reply without its count fails the transaction before the cluster or the
 * context take anything from it.
 *
 * Thread-safety: used by one thread at a time; the cluster is updated under
 * its mutex.
 */
#ifndef ZADPURGEBLOBTRANSACTION_H
#define ZADPURGEBLOBTRANSACTION_H

#include "ClusterTransaction.h"
#include "KQBlobGuid.h"
#include "KQClipGuid.h"
#include "KQCoreExport.h"
#include "KQStringBuffer.h"
#include "ZADObjectRequest.h"

class AccessNode;
class Cluster;
class KQBasicStringBuffer;
class KQTransactionContext;

// The purge request: after the common fields 101 = 3, 111 = "MD5", 124 (1:
// the clip itself), 102 (the blob id, or the clip id for the clip), 105 (the
// clip id), 110 (the reference id, when given and not empty), 138 (1 purge,
// 0 delete), 150 (options, 64 bits), 149 (the reason, when given and not
// empty), 155 = 1 (for a federation member), 165 and 163 (the context's clip
// and blob round-trip packets, when not empty).
class KQCORE_API ZADPurgeRequest : public ZADObjectRequest {
public:
  static constexpr short kReferenceIdCode = 110;
  static constexpr short kPurgeCode = 138;
  static constexpr short kOptionsCode = 150;
  static constexpr short kReasonCode = 149;

  ZADPurgeRequest(const KQBasicStringBuffer* transactionId, const KQClipGuid& clipId, const KQBlobGuid& blobId,
                  const KQBasicStringBuffer* refId, const KQBasicStringBuffer* reason, unsigned char purge,
                  long options, KQTransactionContext& context, unsigned char federationMember);
  ~ZADPurgeRequest() override;
};

class KQCORE_API ZADPurgeBlobTransaction : public ClusterTransaction {
public:
  // The reply's count of what was purged or deleted.
  static constexpr short kCountCode = 109;

  ZADPurgeBlobTransaction(Cluster* cluster, KQTransactionContext& context, KQBasicStringBuffer* transactionId,
                          AccessNode* node);
  ~ZADPurgeBlobTransaction() override;

  // Copies the ids and the texts that are given (null leaves them empty) and
  // clears the result. purge 1 purges the blob, 0 deletes the clip.
  void init(KQClipGuid& clipId, KQBlobGuid& blobId, KQBasicStringBuffer* refId, KQBasicStringBuffer* reason,
            unsigned char purge, long options);
  // KQFederationVersionException when the reply reports a new federation
  // version; the result is stored first and added to the context's cached
  // count, since the operation asks again after the refresh and the
  // cluster no longer holds what it removed.
  void run() override;
  // The count of the last run; 0 before one.
  int getResult() const { return mResult; }

private:
  KQTransactionContext* mContext;
  unsigned char mPurge;
  long mOptions;
  int mResult;
  KQClipGuid mClipId;
  KQBlobGuid mBlobId;
  KQStringBuffer mRefId;
  KQStringBuffer mReason;
};

#endif
