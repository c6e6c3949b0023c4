/*
 * ZADGetRetentionClassesTransaction: reads the retention classes of the
 * cluster on a new authenticated stream connection: one request, then the
 * replies that answer it until one with status kLastReplyStatus; every
 * other status the reply check lets through means that more follow. Each
 * reply lists class names and periods (seconds) in two arrays of equal
 * length. A cluster that keeps announcing more replies is cut off after
 * kMaxReplies with KQPacketDataException. The classes are kept only from
 * a whole exchange. Made by TransactionFactory; see ClusterTransaction for
 * ownership.
 *
 * Thread-safety: used by one thread at a time.
 */
#ifndef ZADGETRETENTIONCLASSESTRANSACTION_H
#define ZADGETRETENTIONCLASSESTRANSACTION_H

#include "ClusterTransaction.h"
#include "KQCoreExport.h"
#include "KQHashMap.h"

class AccessNode;
class Cluster;
class KQBasicStringBuffer;
class KQTransactionContext;
class NetworkPacket;

class KQCORE_API ZADGetRetentionClassesTransaction : public ClusterTransaction {
public:
  // The status of the reply that ends the exchange.
  static constexpr int kLastReplyStatus = 7;
  // Most replies one exchange reads: far more than any cluster's list of
  // classes needs.
  static constexpr int kMaxReplies = 1000;

  ZADGetRetentionClassesTransaction(Cluster* cluster, KQTransactionContext& context, KQBasicStringBuffer* transactionId,
                                    AccessNode* node);
  ~ZADGetRetentionClassesTransaction() override;

  void run() override;
  // Replaces out by the classes the last run received (name to period in
  // seconds as decimal text), in the order received; empty before a run
  // and after a failed one.
  void getClasses(KQHashMap& out) const { out = mClasses; }

private:
  // Adds the classes of one reply to received.
  static void readClasses(NetworkPacket& reply, KQHashMap& received);

  KQHashMap mClasses;
};

#endif
