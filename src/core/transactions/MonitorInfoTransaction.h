/*
 * MonitorInfoTransaction: copies a cluster's discovery or statistics
 * document into a stream. It opens the monitoring channel on its own DoDE
 * connection, asks for the document under a new registration id, copies
 * each part's XML text (from "<?xml" up to "</poolnode>") into the stream's
 * buffers and unregisters. Made by TransactionFactory; see
 * ClusterTransaction for ownership. The stream and the context stay the
 * caller's.
 *
 * Parts and silences are read at most kMaxPackets times in all, so that a
 * cluster that never ends its document cannot hold the caller for ever;
 * one silence may be answered by a keep-alive before it counts as failure.
 *
 * Thread-safety: used by one thread at a time.
 */
#ifndef MONITORINFOTRANSACTION_H
#define MONITORINFOTRANSACTION_H

#include "Cluster.h"
#include "ClusterTransaction.h"
#include "KQCoreExport.h"

class AccessNode;
class Cluster;
class KQBasicGenericStream;
class KQBasicStringBuffer;
class KQTransactionContext;
class MonitorImportData;

class KQCORE_API MonitorInfoTransaction : public ClusterTransaction {
public:
  // Packets read for one document at most, parts and ignored ones alike.
  static constexpr int kMaxPackets = 1 << 20;

  MonitorInfoTransaction(Cluster* cluster, KQTransactionContext&, KQBasicStringBuffer* transactionId, AccessNode* node);
  ~MonitorInfoTransaction() override;

  // The stream (a sink, not owned) and the document to fetch.
  void init(KQBasicGenericStream* stream, TClusterInfo kind);
  void run() override;
  // Reads the next part into packet: false when a part was read, true at
  // the end of the document. Opcode 5 or -5: KQNotAllowedException; an
  // unknown opcode: KQServerErrorException (the opcode as system error).
  bool ReadBytes(MonitorImportData& packet);
  // Sends a keep-alive (the flag says one is outstanding); false when the
  // send failed.
  bool CheckPingPong();

private:
  // Copies the parts into the stream until the end of the document.
  void copyDocument();

  KQBasicGenericStream* mStream;
  TClusterInfo mKind;
  bool mKeepAliveOutstanding;
  int mPacketsRead;
};

#endif
