#include "ZADExistsBlobTransaction.h"

#include "KQException.h"

ZADExistsBlobTransaction::ZADExistsBlobTransaction(Cluster* cluster, KQTransactionContext&,
                                                   KQBasicStringBuffer* transactionId, AccessNode* node)
    : ClusterTransaction(kOpSmallRequest, cluster, transactionId, node, 1) {}

ZADExistsBlobTransaction::~ZADExistsBlobTransaction() {}

void ZADExistsBlobTransaction::run() {
  KQSDKInternalException::Throw(__FILE__, __LINE__, "ZADExistsBlobTransaction::run() NOT IMPLEMENTED");
}
