#include "ZADPurgeBlobTransaction.h"

#include "KQException.h"

ZADPurgeBlobTransaction::ZADPurgeBlobTransaction(Cluster* cluster, KQTransactionContext&,
                                                 KQBasicStringBuffer* transactionId, AccessNode* node)
    : ClusterTransaction(kOpPurge, cluster, transactionId, node, 1) {}

ZADPurgeBlobTransaction::~ZADPurgeBlobTransaction() {}

void ZADPurgeBlobTransaction::run() {
  KQSDKInternalException::Throw(__FILE__, __LINE__, "ZADPurgeBlobTransaction::run() NOT IMPLEMENTED");
}
