/*
 * ClusterTransaction: the base of every request/reply exchange with a
 * cluster. It binds the transaction to its cluster and access node (or to the
 * connection it runs on) and keeps its own copy of the transaction id; run()
 * sends the requests and reads the replies. Transactions are made by
 * TransactionFactory and owned by the caller, who deletes them through the
 * virtual destructor.
 *
 * Ownership: the cluster, the access node and a given connection are not
 * owned.
 *
 * Thread-safety: a transaction is used by one thread at a time.
 */
#ifndef CLUSTERTRANSACTION_H
#define CLUSTERTRANSACTION_H

#include "KQCoreExport.h"
#include "KQStringBuffer.h"

class AccessNode;
class Cluster;
class KQConnection;

class KQCORE_API ClusterTransaction {
public:
  // The kind of operation; it decides how the transaction obtains its
  // connection.
  enum OpTypeEnum {
    kOpWrite = 0,
    kOpRead = 1,
    kOpUnused = 2,        // used by no transaction
    kOpSmallRequest = 3,  // exists and the other small requests
    kOpPurge = 4,
    kOpQuery = 5,
    kOpMonitor = 6,
    kOpProbe = 7,
    kOpAuthentication = 8,  // runs on the connection it is given
    kOpClipCreate = 9
  };

  // A transaction on an access node of the cluster; the id is copied (null
  // leaves it empty).
  ClusterTransaction(OpTypeEnum op, Cluster* cluster, KQBasicStringBuffer* transactionId, AccessNode* node,
                     unsigned char lockCluster);
  // A transaction on an existing connection.
  ClusterTransaction(OpTypeEnum op, Cluster* cluster, KQConnection* connection, KQBasicStringBuffer* transactionId);

  virtual void run() = 0;
  virtual ~ClusterTransaction();

  OpTypeEnum getOpType() const { return mOpType; }
  Cluster* getCluster() const { return mCluster; }
  AccessNode* getAccessNode() const { return mAccessNode; }
  KQConnection* getConnection() const { return mConnection; }
  const KQStringBuffer& getTransactionID() const { return mTransactionID; }

  ClusterTransaction(const ClusterTransaction&) = delete;
  ClusterTransaction& operator=(const ClusterTransaction&) = delete;

protected:
  OpTypeEnum mOpType;
  KQConnection* mConnection;
  Cluster* mCluster;
  KQStringBuffer mTransactionID;
  AccessNode* mAccessNode;
  unsigned char mLockCluster;
};

#endif
