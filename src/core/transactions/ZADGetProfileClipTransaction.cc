#include "ZADGetProfileClipTransaction.h"

#include "KQException.h"

ZADGetProfileClipTransaction::ZADGetProfileClipTransaction(Cluster* cluster, KQTransactionContext&,
                                                           KQBasicStringBuffer* transactionId, AccessNode* node)
    : ClusterTransaction(kOpSmallRequest, cluster, transactionId, node, 1) {}

ZADGetProfileClipTransaction::~ZADGetProfileClipTransaction() {}

void ZADGetProfileClipTransaction::run() {
  KQSDKInternalException::Throw(__FILE__, __LINE__, "ZADGetProfileClipTransaction::run() NOT IMPLEMENTED");
}
