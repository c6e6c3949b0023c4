/*
 * BasicQueryState: one cluster's cursor of a query: the last result it
 * delivered (for KQQuery), whether it must be asked again at the next
 * fetch, the time delta the cloud gave it and the cluster that answers
 * for it (the cluster or the federation to refresh when the cluster reports
 * a federation change). The base class has no cluster behind it: its fetch
 * answers -1 without touching its outputs.
 *
 * QueryState is the cursor of one cluster: it owns the query transaction
 * that already sent its request, and with it the transaction's connection
 * and its hold on the access node, until close() or its destruction.
 *
 * Ownership: a cursor is owned by the query that received it from the cloud;
 * the origin cluster is not owned.
 *
 * Thread-safety: fetch runs under the cursor's own mutex; the other members
 * need external synchronization (the query's mutex).
 */
#ifndef QUERYSTATE_H
#define QUERYSTATE_H

#include "KQClipGuid.h"
#include "KQCoreExport.h"
#include "KQMutex.h"
#include "KQStringBuffer.h"

class ClusterInterface;
class ConnectionManager;
class KQTransactionContext;
class ZADQueryTransaction;

class KQCORE_API BasicQueryState {
public:
  BasicQueryState();

  virtual void SetTimeout(int millis);
  // Clip id, timestamp and result text of the next result; returns its
  // result code.
  virtual int fetch(KQClipGuid& clipId, long& timestamp, KQBasicStringBuffer& output, KQTransactionContext& context);
  virtual void close();
  virtual ~BasicQueryState();

  virtual long getTimeDelta() { return mTimeDelta; }
  virtual int getResult() { return mResult; }
  virtual long getTimeStamp() { return mTimeStamp; }
  virtual KQClipGuid& getClipID() { return mClipID; }
  virtual KQStringBuffer& getOutputResult() { return mOutputResult; }
  virtual void setTimeDelta(long delta) { mTimeDelta = delta; }
  virtual void setResult(int result) { mResult = result; }
  virtual void setTimeStamp(long timestamp) { mTimeStamp = timestamp; }
  virtual void setClipID(KQClipGuid& clipId);
  virtual void setOutputResult(KQStringBuffer& output) { mOutputResult.strcpy(output); }

  void setNeedsUpdate(unsigned char needsUpdate) { mNeedsUpdate = needsUpdate; }
  unsigned char needsUpdate() const { return mNeedsUpdate; }
  void setQStateOrigin(const ClusterInterface* origin) { mOrigin = const_cast<ClusterInterface*>(origin); }
  ClusterInterface* getQStateOrigin() const { return mOrigin; }

  BasicQueryState(const BasicQueryState&) = delete;
  BasicQueryState& operator=(const BasicQueryState&) = delete;

protected:
  KQMutex mMutex;  // serialises fetches on this cursor

private:
  long mTimeDelta;
  int mResult;
  long mTimeStamp;
  KQClipGuid mClipID;
  KQStringBuffer mOutputResult;
  unsigned char mNeedsUpdate;
  ClusterInterface* mOrigin;
};

class KQCORE_API QueryState : public BasicQueryState {
public:
  // The result code of a cursor whose cluster has no more results.
  static constexpr int kEndOfResults = 3;

  // Takes ownership of transaction, which has sent its request.
  QueryState(ConnectionManager* manager, ZADQueryTransaction* transaction);
  ~QueryState() override;

  // Stores the fetch time-out of the transaction (ms; 0 or less: the
  // cluster's time-out).
  void SetTimeout(int millis) override;
  // One reply of the cluster; once it answered kEndOfResults, that again
  // without a word to the cluster. Failures carry "QueryTransaction.fetch".
  // A closed cursor: KQSDKInternalException "mTransaction != NULL".
  int fetch(KQClipGuid& clipId, long& timestamp, KQBasicStringBuffer& output, KQTransactionContext& context) override;
  // Deletes the transaction: its connection goes back to the manager and
  // the access node's load falls.
  void close() override;

private:
  ZADQueryTransaction* mTransaction;
  unsigned char mEnded;
};

#endif
