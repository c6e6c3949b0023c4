#include "ZADGetRetentionClassesTransaction.h"

#include "KQException.h"

ZADGetRetentionClassesTransaction::ZADGetRetentionClassesTransaction(Cluster* cluster, KQTransactionContext&,
                                                                     KQBasicStringBuffer* transactionId,
                                                                     AccessNode* node)
    : ClusterTransaction(kOpSmallRequest, cluster, transactionId, node, 1) {}

ZADGetRetentionClassesTransaction::~ZADGetRetentionClassesTransaction() {}

void ZADGetRetentionClassesTransaction::run() {
  KQSDKInternalException::Throw(__FILE__, __LINE__, "ZADGetRetentionClassesTransaction::run() NOT IMPLEMENTED");
}
