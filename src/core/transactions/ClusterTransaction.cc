#include "ClusterTransaction.h"

ClusterTransaction::ClusterTransaction(OpTypeEnum op, Cluster* cluster, KQBasicStringBuffer* transactionId,
                                       AccessNode* node, unsigned char lockCluster)
    : mOpType(op), mConnection(nullptr), mCluster(cluster), mAccessNode(node), mLockCluster(lockCluster) {
  if (transactionId != nullptr) {
    mTransactionID.strcpy(*transactionId);
  }
}

ClusterTransaction::ClusterTransaction(OpTypeEnum op, Cluster* cluster, KQConnection* connection,
                                       KQBasicStringBuffer* transactionId)
    : mOpType(op), mConnection(connection), mCluster(cluster), mAccessNode(nullptr), mLockCluster(0) {
  if (transactionId != nullptr) {
    mTransactionID.strcpy(*transactionId);
  }
}

ClusterTransaction::~ClusterTransaction() {}
