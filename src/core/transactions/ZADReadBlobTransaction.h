/*
 * ZADReadBlobTransaction: reads a blob, or a part of one, from the cluster.
 * Made by TransactionFactory; see ClusterTransaction for ownership.
 *
 * Thread-safety: used by one thread at a time.
 */
#ifndef ZADREADBLOBTRANSACTION_H
#define ZADREADBLOBTRANSACTION_H

#include <atomic>

#include "ClusterTransaction.h"
#include "KQCoreExport.h"

class AccessNode;
class Cluster;
class KQBasicStringBuffer;
class KQClipContext;
class KQTagContext;

class KQCORE_API ZADReadBlobTransaction : public ClusterTransaction {
public:
  ZADReadBlobTransaction(Cluster* cluster, KQClipContext&, KQTagContext&, KQBasicStringBuffer* transactionId,
                         AccessNode* node);
  ~ZADReadBlobTransaction() override;

  void run() override;

  // Set: the cluster computes the content address of what it reads.
  static void SetReadingCalcMode(unsigned char mode);

  // Process-wide setting, read by every read.
  static std::atomic<unsigned char> sReadingCalcMode;
};

#endif
