/*
 * ZADClipCreateTransaction: asks a cluster to register a new clip before the
 * application fills it. The cluster answers with the clip's round-trip
 * packet, its creation time as the cluster sees it (milliseconds since 1970
 * as decimal text) and its reference id, which the clip context keeps for
 * every later request about the clip; or it redirects the clip to another
 * cluster of its federation (KQRedirectedException, the redirect kept in the
 * clip context). Runs on a pooled authenticated stream connection. Made by
 * TransactionFactory; see ClusterTransaction for ownership.
 *
 * A reply is applied only when it is whole: without its round-trip packet,
 * creation time or reference id it fails with the context as it was.
 *
 * Thread-safety: used by one thread at a time.
 */
#ifndef ZADCLIPCREATETRANSACTION_H
#define ZADCLIPCREATETRANSACTION_H

#include "ClusterTransaction.h"
#include "KQCoreExport.h"
#include "ZADPacket.h"

class AccessNode;
class Cluster;
class KQBasicStringBuffer;
class KQClipContext;

// The clip create request: after the common fields only 101 = 12.
class KQCORE_API ZADClipCreateRequest : public ZADPacket {
public:
  ZADClipCreateRequest(const KQBasicStringBuffer* transactionId, KQClipContext& context);
  ~ZADClipCreateRequest() override;
};

// A packet to receive the clip create reply into.
class KQCORE_API ZADClipCreateReply : public ZADPacket {
public:
  static constexpr short kCreateTimeCode = 144;
  static constexpr short kReferenceIdCode = 110;

  ZADClipCreateReply(const KQBasicStringBuffer* transactionId, KQClipContext& context);
  ~ZADClipCreateReply() override;
};

class KQCORE_API ZADClipCreateTransaction : public ClusterTransaction {
public:
  ZADClipCreateTransaction(Cluster* cluster, KQClipContext& context, KQBasicStringBuffer* transactionId,
                           AccessNode* node);
  ~ZADClipCreateTransaction() override;

  void run() override;

private:
  KQClipContext* mContext;
};

#endif
