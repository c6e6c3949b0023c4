#include "ZADSetProfileClipTransaction.h"

#include "KQException.h"

ZADSetProfileClipTransaction::ZADSetProfileClipTransaction(Cluster* cluster, const KQClipGuid&, KQTransactionContext&,
                                                           KQBasicStringBuffer* transactionId, AccessNode* node)
    : ClusterTransaction(kOpSmallRequest, cluster, transactionId, node, 1) {}

ZADSetProfileClipTransaction::~ZADSetProfileClipTransaction() {}

void ZADSetProfileClipTransaction::run() {
  KQSDKInternalException::Throw(__FILE__, __LINE__, "ZADSetProfileClipTransaction::run() NOT IMPLEMENTED");
}
