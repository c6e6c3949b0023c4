/*
 * ZADWriteBlobTransaction: writes one blob to the cluster. Made by
 * TransactionFactory; see ClusterTransaction for ownership.
 *
 * Thread-safety: used by one thread at a time.
 */
#ifndef ZADWRITEBLOBTRANSACTION_H
#define ZADWRITEBLOBTRANSACTION_H

#include <atomic>

#include "ClusterTransaction.h"
#include "KQCoreExport.h"

class AccessNode;
class Cluster;
class KQBasicGenericStream;
class KQBasicStringBuffer;
class KQClipContext;
class KQHashMap;
class KQObjectGuid;
class KQTagContext;

class KQCORE_API ZADWriteBlobTransaction : public ClusterTransaction {
public:
  ZADWriteBlobTransaction(Cluster* cluster, KQClipContext&, KQTagContext&, KQBasicStringBuffer* transactionId,
                          AccessNode* node);
  ~ZADWriteBlobTransaction() override;

  void run() override;

  // The three phases of run(); a non-null context replaces the
  // transaction's context of that kind first.
  void startTransaction(KQClipContext* clipContext, KQTagContext* tagContext);
  void continueTransaction(KQClipContext* clipContext, KQTagContext* tagContext);
  void finalizeTransaction(KQClipContext* clipContext, KQTagContext* tagContext);

  // The caller's id until the acknowledgement; then the blob id the cluster
  // returned.
  const KQObjectGuid& getObjectID() const;

  // Bytes of one export data packet at load; the global option
  // "writepacketsize" changes it.
  static constexpr int kDefaultWritePacketSize = 16384;

  // Takes the stream and the arguments of the write.
  void init(KQBasicGenericStream* stream, KQBasicStringBuffer* refId, KQBasicStringBuffer* discriminator, int size,
            long options, KQObjectGuid& id, long createTime, const KQHashMap* map1, const KQHashMap* map2,
            const KQHashMap* map3);

  // Set: the cluster computes the content address of every write.
  static void SetStreamingMode(unsigned char disabled);

  // Process-wide settings, read by every write; atomic so that a setting
  // changed while writes run is seen whole.
  static std::atomic<int> sWritePacketSize;
  static std::atomic<unsigned char> sClientCalcModeDisabled;
};

#endif
