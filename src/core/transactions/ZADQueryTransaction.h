/*
 * ZADQueryTransaction: sends a time-range query (run) and then reads its
 * results one reply at a time (fetchResult). Made by TransactionFactory on a
 * new stream connection of its own; see ClusterTransaction for ownership.
 * The transaction, its connection and its hold on the access node last as
 * long as the query cursor (QueryState) that owns it.
 *
 * Thread-safety: used by one thread at a time (the cursor's mutex).
 */
#ifndef ZADQUERYTRANSACTION_H
#define ZADQUERYTRANSACTION_H

#include "ClusterTransaction.h"
#include "KQCoreExport.h"
#include "KQStringBuffer.h"

class AccessNode;
class Cluster;
class KQBasicStringBuffer;
class KQClipGuid;
class KQTransactionContext;

class KQCORE_API ZADQueryTransaction : public ClusterTransaction {
public:
  // Result code of a reply that carries no result (no result code, or the
  // reply's op code kNoResultOpcode): the cursor is to be asked again.
  static constexpr int kNoResult = 99;
  static constexpr int kNoResultOpcode = 3;
  // Reply fields read.
  static constexpr short kOpcodeCode = 101;
  static constexpr short kResultClipIdCode = 105;
  static constexpr short kResultTimestampCode = 106;
  static constexpr short kResultCodeCode = 107;
  static constexpr short kResultTextCode = 113;
  // Bytes of a result's clip id text that are taken.
  static constexpr int kMaxClipIdLength = 255;

  ZADQueryTransaction(Cluster* cluster, KQBasicStringBuffer* transactionId, AccessNode* node);
  ~ZADQueryTransaction() override;

  // The range to send and the query text (copied; null leaves it empty);
  // the fetch time-out goes back to the cluster's.
  void init(long start, long stop, KQBasicStringBuffer* queryString);
  // Sends the query. Failures carry "ZADQueryTransaction.run" and the id.
  void run() override;
  // Reads the next reply into clip id, timestamp (0 and empty when the
  // reply has none) and result text, applies its control fields to the
  // cluster (federation data only, so that the context learns of a
  // federation change) and returns its result code: kNoResult when it has
  // none. Failures carry "ZADQueryTransaction.fetchResult" and the id.
  int fetchResult(KQClipGuid& clipId, long& timestamp, KQBasicStringBuffer& output, KQTransactionContext& context);

  // Milliseconds a fetch waits for its reply; 0 or less: the cluster's
  // time-out.
  void setFetchTimeout(int millis) { mFetchTimeout = millis; }

private:
  long mStart;
  long mStop;
  KQStringBuffer mQueryString;
  int mFetchTimeout;
};

#endif
