#include "ZADGetPoolInfoTransaction.h"

#include "KQException.h"

ZADGetPoolInfoTransaction::ZADGetPoolInfoTransaction(Cluster* cluster, KQTransactionContext&,
                                                     KQBasicStringBuffer* transactionId, unsigned char,
                                                     unsigned char lockCluster, AccessNode* node, unsigned char)
    : ClusterTransaction(kOpSmallRequest, cluster, transactionId, node, lockCluster) {}

ZADGetPoolInfoTransaction::~ZADGetPoolInfoTransaction() {}

void ZADGetPoolInfoTransaction::run() {
  KQSDKInternalException::Throw(__FILE__, __LINE__, "ZADGetPoolInfoTransaction::run() NOT IMPLEMENTED");
}
