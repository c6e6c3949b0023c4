/*
 * ZADExistsBlobTransaction: asks one cluster whether a clip (an empty blob
 * id) or one blob of a clip is stored there, on a new authenticated stream
 * connection of its own. A "not found" answer may hand back exists round-trip
 * data, which the context keeps and the next exists request of the operation
 * sends back; a federation repeats the question on the same member while the
 * context holds such data. Made by TransactionFactory; see ClusterTransaction
 * for ownership.
 *
 * A reply is applied only when it is whole: a missing count, or round-trip
 * data announced (157) but absent (158), fails the transaction before the
 * context or the cluster take anything from it.
 *
 * Thread-safety: used by one thread at a time; the cluster is updated under
 * its mutex.
 */
#ifndef ZADEXISTSBLOBTRANSACTION_H
#define ZADEXISTSBLOBTRANSACTION_H

#include "ClusterTransaction.h"
#include "KQBlobGuid.h"
#include "KQClipGuid.h"
#include "KQCoreExport.h"
#include "ZADObjectRequest.h"

class AccessNode;
class Cluster;
class KQBasicStringBuffer;
class KQSmartPacket;
class KQTransactionContext;

// The exists request: after the common fields 101 = 2, 111 = "MD5", 124
// (1: the clip itself is tested), 102 (the blob id, or the clip id for the
// clip), 105 (the clip id), 157 = 1, then 158 (existsData, when not empty),
// 155 = 1 (for a federation member) and 165 (the context's clip round-trip
// packet, when not empty).
class KQCORE_API ZADExistsRequest : public ZADObjectRequest {
public:
  static constexpr short kRoundTripAcceptedCode = 157;
  static constexpr short kRoundTripDataCode = 158;

  ZADExistsRequest(const KQBasicStringBuffer* transactionId, const KQClipGuid& clipId, const KQBlobGuid& blobId,
                   KQSmartPacket& existsData, KQTransactionContext& context, unsigned char federationMember);
  ~ZADExistsRequest() override;
};

class KQCORE_API ZADExistsBlobTransaction : public ClusterTransaction {
public:
  // The reply's count of the stored copies found (0: not found).
  static constexpr short kCountCode = 109;

  ZADExistsBlobTransaction(Cluster* cluster, KQTransactionContext& context, KQBasicStringBuffer* transactionId,
                           AccessNode* node);
  ~ZADExistsBlobTransaction() override;

  // The clip and blob to test (copied); an empty blob id tests the clip.
  void init(KQClipGuid& clipId, KQBlobGuid& blobId);
  // KQFederationVersionException when the reply reports a new federation
  // version (the cluster is updated, the answer is not taken).
  void run() override;
  // The answer of the last run; false before one.
  bool exists() const { return mExists; }

private:
  bool mExists;
  KQClipGuid mClipId;
  KQBlobGuid mBlobId;
  KQTransactionContext* mContext;
  KQSmartPacket* mExistsData;
};

#endif
